#include "core/ts_index.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kReadSpan = 5577 * TSIndex::kPacket;  // whole packets that fit the buffer
constexpr qint64 kHeadBytes = 4 * TSIndex::kPacket;    // four sync bytes checked before anything
constexpr int kHeadSamples = 60;                       // samples looked at for the first PTS
constexpr qint64 kProbeSpan = 8388608;                 // how far timeAt looks for a sample
constexpr qint64 kSearchSpan = 167772160;              // how far a keyframe search scans
constexpr qint64 kBisectStop = 2097152;
constexpr int kBisectSteps = 48;
constexpr qint64 kWindow = 15000;  // ms: search starts this far before the target, ends this far after
constexpr qint64 kAccept = 30000;  // ms: the farthest keyframe still taken
constexpr qint64 kWrap = qint64(1) << 33;
constexpr qint64 kHalfWrap = qint64(1) << 32;
constexpr qint64 kTargetLimit = qint64(1) << 53;  // keeps target ± window far from overflow

// True when the 33-bit timestamp `a` lies before `b` on the wrapping clock. For timestamps that
// do not straddle a wrap this is a < b; across a wrap the pre-wrap value stays the earlier one.
bool earlierOnClock(qint64 a, qint64 b) { return ((a - b) & (kWrap - 1)) > kHalfWrap; }

ssize_t readAt(int fd, uint8_t *into, qint64 count, qint64 offset) {
  ssize_t got;
  do {
    got = ::pread(fd, into, size_t(count), off_t(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

// Looks at one 188-byte packet. True when it starts a PES packet of a video stream with a PTS
// (and belongs to `lockedPid` when that is known); then fills PID, raw PTS and whether it starts
// a keyframe (random-access flag, or an H.264 SPS / H.265 VPS start code in the packet).
// Every index stays below 188: h <= 174 bounds the PES header, k <= 183 the start code.
bool videoPesStart(const uint8_t *b, int lockedPid, int *pid, qint64 *pts, bool *key) {
  if (b[0] != 0x47 || !(b[1] & 0x40)) return false;
  const int packetPid = (b[1] & 0x1F) * 256 + b[2];
  if (lockedPid >= 0 && packetPid != lockedPid) return false;
  int h = 4;
  bool randomAccess = false;
  if (b[3] & 0x20) {
    const int l = b[4];
    randomAccess = l > 0 && (b[5] & 0x40);
    h = l + 5;
  }
  if (!(b[3] & 0x10) || h > 174) return false;
  if (b[h] != 0 || b[h + 1] != 0 || b[h + 2] != 1 || (b[h + 3] & 0xF0) != 0xE0 || !(b[h + 7] & 0x80))
    return false;
  bool startCode = false;
  for (int k = h + 9 + b[h + 8]; k <= 183 && !startCode; ++k)
    startCode = b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1 && ((b[k + 3] & 0x1F) == 7 || b[k + 3] == 0x40);
  *key = randomAccess || startCode;
  *pts = (qint64((b[h + 9] >> 1) & 7) << 30) | (qint64(b[h + 10]) << 22) | (qint64(b[h + 11] >> 1) << 15) |
         (qint64(b[h + 12]) << 7) | qint64(b[h + 13] >> 1);
  *pid = packetPid;
  return true;
}

}  // namespace

TSIndex::TSIndex(int fd, qint64 size, std::unique_ptr<uint8_t[]> buffer)
    : fd(fd), bytes(size), buffer(std::move(buffer)) {}

TSIndex::~TSIndex() {
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<TSIndex> TSIndex::indexForURL(const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  if (name.isEmpty()) return nullptr;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  uint8_t head[kHeadBytes];
  const bool looksLikeTs = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kMinimumSize &&
                           readAt(fd, head, kHeadBytes, 0) == kHeadBytes && head[0] == 0x47 &&
                           head[188] == 0x47 && head[376] == 0x47 && head[564] == 0x47;
  std::unique_ptr<uint8_t[]> buffer(looksLikeTs ? new (std::nothrow) uint8_t[kBufferSize] : nullptr);
  if (!buffer) {
    ::close(fd);
    return nullptr;
  }
  // From here the index owns the descriptor and the buffer; dropping it releases both.
  std::unique_ptr<TSIndex> index(new TSIndex(fd, st.st_size, std::move(buffer)));
  if (!index->learnBounds()) return nullptr;
  return index;
}

bool TSIndex::learnBounds() {
  // The first PTS: the earliest of the first samples (B-frames put later pictures first). The
  // comparison follows the wrapping clock so that a wrap among these samples keeps the true start.
  qint64 earliest = -1;
  int seen = 0;
  scanFrom(0, kMinimumSize, [&](const Sample &s) {
    if (earliest < 0 || earlierOnClock(s.pts, earliest)) earliest = s.pts;
    return ++seen < kHeadSamples;
  });
  if (videoPid < 0 || earliest < 0) return false;
  start = earliest;

  qint64 largest = 0;
  scanFrom(bytes - kMinimumSize, bytes, [&](const Sample &s) {
    largest = std::max(largest, s.pts);
    return true;
  });
  if (largest <= 0) return false;
  length = largest / 90 + 40;  // the 40 ms stand for the last frame
  return true;
}

void TSIndex::scanFrom(qint64 from, qint64 to, const Visitor &each) {
  qint64 o = std::max<qint64>(from, 0) / kPacket * kPacket;
  while (o < to) {
    const ssize_t got = readAt(fd, buffer.get(), std::min(to - o, kReadSpan), o);
    if (got < kPacket) return;
    const qint64 packets = got / kPacket;
    for (qint64 n = 0; n < packets; ++n) {
      int packetPid = -1;
      qint64 pts = 0;
      bool key = false;
      if (!videoPesStart(buffer.get() + n * kPacket, videoPid, &packetPid, &pts, &key)) continue;
      if (videoPid < 0) videoPid = packetPid;
      if (start >= 0) pts = relative(pts);
      if (!each(Sample{o + n * kPacket, pts, key})) return;
    }
    o += packets * kPacket;
  }
}

qint64 TSIndex::relative(qint64 pts) const {
  qint64 d = pts - start;
  if (d < -kHalfWrap) d += kWrap;
  return d;
}

qint64 TSIndex::timeAt(qint64 offset) {
  if (offset >= bytes) return -1;
  qint64 time = -1;
  scanFrom(offset, std::min(bytes, offset + kProbeSpan), [&](const Sample &s) {
    time = s.pts / 90;
    return false;
  });
  return time;
}

bool TSIndex::keyframeNear(qint64 target, qint64 after, qint64 before, qint64 *offset, qint64 *time) {
  const qint64 t = std::clamp(target, -kTargetLimit, kTargetLimit);
  // Bisection to a packet boundary whose time lies more than the window before the target.
  qint64 lo = 0;
  if (bytes > kBisectStop) {
    qint64 hi = bytes;
    for (int step = 0; step < kBisectSteps && hi - lo > kBisectStop; ++step) {
      const qint64 mid = (lo + (hi - lo) / 2) / kPacket * kPacket;
      const qint64 m = timeAt(mid);
      if (m >= 0 && m < t - kWindow)
        lo = mid;
      else
        hi = mid;
    }
  }
  bool found = false;
  qint64 bestOffset = 0, bestTime = 0;
  scanFrom(lo, std::min(bytes, lo + kSearchSpan), [&](const Sample &s) {
    const qint64 ms = s.pts / 90;
    if (ms > t + kWindow) return false;
    if (!s.key || ms <= after || (before >= 0 && ms >= before)) return true;
    if (!found || std::llabs(ms - t) < std::llabs(bestTime - t)) {
      found = true;
      bestOffset = s.offset;
      bestTime = ms;
    }
    return true;
  });
  if (!found || std::llabs(bestTime - t) > kAccept) return false;
  if (offset) *offset = bestOffset;
  if (time) *time = bestTime;
  return true;
}

float TSIndex::positionForOffset(qint64 offset) const {
  if (offset < kPacket) return 0.0f;
  const double size = double(bytes);
  float f = float(double(offset - kPacket / 2) / size);
  while (f > 0 && std::floor(double(f) * size) >= double(offset)) f = std::nextafter(f, 0.0f);
  return f;
}
