/*
 * Builds MPEG transport streams with ffmpeg, reads their video packets with ffprobe and holds the
 * answers of TSIndex against that reading. The first slot, initTestCase(), writes the shared clips
 * into a temporary folder and stores one probed Truth per file; the later tests and their data
 * tables read both, so nothing works before it has run. Further files are cut, patched or filled
 * with seeded noise to test refusals, odd ranges, the PTS wrap and float rounding. Times are in
 * milliseconds from the earliest PTS, and offsets are byte positions of 188-byte packets.
 */
#include "core/ts_index.h"
#include "support/test_env.h"
#include "support/test_media.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "child_process.h"
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

constexpr qint64 kMiB = 1048576;
constexpr qint64 kClock = qint64(1) << 33;                    // the 33-bit PTS clock
constexpr qint64 kNone = std::numeric_limits<qint64>::min();  // table entry: no bound / no answer

struct Packet {
  qint64 pos;
  qint64 pts;  // 90 kHz ticks relative to the earliest PTS of the stream
  bool key;
  // Whole milliseconds, with the fraction dropped: one frame at 25 fps is 3,600 ticks, so 40 ms.
  // Index times are compared with this value, so both sides have to round the same way.
  qint64 ms() const { return pts / 90; }
};

// ffprobe's view of a file's first video stream.
struct Truth {
  QList<Packet> packets;  // in file order
  QList<Packet> keys;
  qint64 first = 0;  // earliest PTS as ffprobe shows it (pre-wrap values may be negative)
  int pid = -1;
  qint64 durationMs = -1;
};

// A failed or slow ffprobe gives a default Truth with no keys, which the keyframe count check in
// initTestCase() then turns into a test failure.
Truth probeVideo(const QString &path) {
  Truth t;
  ChildProcess p;
  p.start("ffprobe", {"-v", "quiet", "-of", "json", "-select_streams", "v:0", "-show_entries",
                      "packet=pts,pos,flags:stream=id,duration", path});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return t;
  const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  t.first = std::numeric_limits<qint64>::max();
  for (const QJsonValue &v : o.value("packets").toArray()) {
    const QJsonObject po = v.toObject();
    // ffprobe writes pos as a JSON string but pts as a number, hence the two conversions. A
    // keyframe's flags begin with K.
    const Packet k{po.value("pos").toString().toLongLong(), po.value("pts").toInteger(),
                   po.value("flags").toString().startsWith('K')};
    t.packets.append(k);
    t.first = std::min(t.first, k.pts);
  }
  // scanFrom() reports packets by rising offset, so the list is put in that order to be compared
  // entry by entry. With B-frames the PTS values then go up and down.
  std::sort(t.packets.begin(), t.packets.end(), [](const Packet &a, const Packet &b) { return a.pos < b.pos; });
  // The earliest PTS is known only after the whole list has been read, so rebasing takes a second
  // pass. Keys are copied after the subtraction and carry relative times too.
  for (Packet &k : t.packets) {
    k.pts -= t.first;
    if (k.key) t.keys.append(k);
  }
  const QJsonObject stream = o.value("streams").toArray().first().toObject();
  // The id is hexadecimal text; base 16 accepts the 0x prefix, so "0x100" becomes 256.
  t.pid = stream.value("id").toString().toInt(nullptr, 16);
  t.durationMs = qRound64(stream.value("duration").toString().toDouble() * 1000.0);
  return t;
}

// An unreadable file gives an empty array, the same as an empty file; callers notice through the
// checks they make on the data.
QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Calls fn on every 188-byte packet of `data` that starts with the sync byte.
template <typename F>
int forEachPacket(QByteArray &data, F fn) {
  int changed = 0;
  // A partial packet at the end is left out, so fn may touch bytes 0 to 187 of what it is given.
  // The count covers the packets for which fn returned true.
  for (qsizetype p = 0; p + 188 <= data.size(); p += 188) {
    auto *b = reinterpret_cast<uint8_t *>(data.data() + p);
    if (b[0] == 0x47 && fn(b)) ++changed;
  }
  return changed;
}

// Clears the random-access indicator of every adaptation field; answers how many were set.
int clearRandomAccess(QByteArray &data) {
  return forEachPacket(data, [](uint8_t *b) {
    // Bit 0x20 of byte 3 says that an adaptation field follows, and byte 4 is its length. With
    // length 0 there is no flags byte, and byte 5 would already be payload, so such packets must
    // be left alone.
    if (!(b[3] & 0x20) || b[4] == 0 || !(b[5] & 0x40)) return false;
    b[5] &= ~0x40;
    return true;
  });
}

// Clears the PTS/DTS flags of every PES header that starts in a packet; answers how many.
int clearPtsFlags(QByteArray &data) {
  return forEachPacket(data, [](uint8_t *b) {
    // The payload starts after the 4-byte header or, with an adaptation field, after its length
    // byte and content as well: a field of length 7 puts it at 4 + 1 + 7 = 12.
    const int h = (b[3] & 0x20) ? b[4] + 5 : 4;
    // The flags sit 7 bytes into the PES header, so h may be at most 180 for b[h + 7] to stay
    // within the packet (180 + 7 = 187). No PID is compared, so audio headers lose their flags as
    // well.
    if (!(b[1] & 0x40) || h > 180 || b[h] != 0 || b[h + 1] != 0 || b[h + 2] != 1 || !(b[h + 7] & 0xC0))
      return false;
    // Just the two flag bits change. The timestamp bytes and the header length stay, so the
    // elementary stream data keeps its place.
    b[h + 7] &= 0x3F;
    return true;
  });
}

// Linux only. QDir::System is needed because descriptors for pipes and sockets show up as links
// without a target. The listing can include the descriptor it reads the folder with, so compare
// two counts instead of relying on one.
int openDescriptors() {
  return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

QStringList noisyVideo(int seconds) {
  return {"-f", "lavfi", "-i", QString("testsrc2=size=320x240:rate=25:duration=%1").arg(seconds)};
}

// Noise keeps the bit rate up, so a few seconds pass 4 MiB. Keyframes every 25 frames (1 s at
// 25 fps) and nowhere else.
const QStringList kH264{"-vf", "noise=alls=40:allf=t", "-c:v", "libx264", "-preset", "ultrafast",
                        "-b:v", "1600k", "-maxrate", "1600k", "-bufsize", "800k",
                        "-x264-params", "keyint=25:min-keyint=25:scenecut=0"};
// x265 uses open GOPs by default; open-gop=0 turns that off, so no frame refers back across a
// keyframe. The keyframe spacing matches kH264, which lets one table of expectations serve both
// codecs.
const QStringList kH265{"-vf", "noise=alls=40:allf=t", "-c:v", "libx265", "-preset", "ultrafast", "-b:v", "1600k",
                        "-x265-params", "keyint=25:min-keyint=25:scenecut=0:open-gop=0:log-level=error"};

// ffmpeg with its error text in the test log when it fails.
bool ffmpeg(const QStringList &args) {
  QString err;
  if (testmedia::ffmpeg(args, &err)) return true;
  qWarning("ffmpeg failed: %s", qPrintable(err));
  return false;
}

}  // namespace

// Qt Test runs the slots in the order declared here, each _data slot just before its test. The
// temporary folder, with the clips in it, goes away with this object.
class TstTsIndex : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // Keyed by bare file name and filled in initTestCase() alone. operator[] would insert an empty
  // Truth for an unknown name, so a new clip has to be added to the probing loop before a test
  // uses it.
  QHash<QString, Truth> truth;
  QString at(const QString &name) const { return dir.filePath(name); }

 private slots:
  void initTestCase();
  void samplesMatchProbe_data();
  void samplesMatchProbe();
  void keysNeedFlagOrParameterSet();
  void keyframeNear_data();
  void keyframeNear();
  void timeAtMatchesProbe_data();
  void timeAtMatchesProbe();
  void scanRange_data();
  void scanRange();
  void sizeLimit_data();
  void sizeLimit();
  void syncBytes_data();
  void syncBytes();
  void badInput_data();
  void badInput();
  void garbagePesHeaders();
  void ptsWrap();
  void positionForOffset_data();
  void positionForOffset();
  void descriptorOwnership();
};

// A failed check here makes Qt Test skip the other tests, so they may take the clips and their
// Truth for granted.
void TstTsIndex::initTestCase() {
  QVERIFY(dir.isValid());
  // The audio track gives h264.ts a second elementary stream, so its tests also show that audio
  // packets are not reported as video.
  const QStringList audio{"-f", "lavfi", "-i", "sine=frequency=440:duration=60"};
  QVERIFY(ffmpeg(noisyVideo(60) + audio + kH264 +
                 QStringList{"-c:a", "aac", "-b:a", "64k", "-f", "mpegts", at("h264.ts")}));
  // At 1,600 kbit/s a second takes about 200,000 bytes, so 32 s give roughly 6.4 MB and the 24 s
  // of wrap.ts about 4.8 MB. Much shorter clips would fall below the size from which a file is
  // indexed.
  QVERIFY(ffmpeg(noisyVideo(32) + kH265 + QStringList{"-f", "mpegts", at("h265.ts")}));
  // The clock starts 4,592 ticks before its 33-bit wrap: the first PTS is 8,589,930,000.
  QVERIFY(ffmpeg(noisyVideo(24) + kH264 +
                 QStringList{"-muxdelay", "0", "-muxpreload", "0", "-output_ts_offset", "95443.666667", "-f",
                             "mpegts", at("wrap.ts")}));
  // The same H.265 stream without its parameter sets: only the random-access flags mark keyframes.
  QVERIFY(ffmpeg({"-i", at("h265.ts"), "-c", "copy", "-bsf:v", "filter_units=remove_types=32", "-f", "mpegts",
                  at("h265_novps.ts")}));
  // The copies differ from their sources in the random-access flags alone. Together with the
  // sources they cover H.265 with both keyframe marks, with either one and with none.
  for (const char *name : {"h264.ts", "h265.ts", "h265_novps.ts"}) {
    QByteArray data = readAll(at(name));
    // Without this check a clip that never had the flags would pass as a cleared copy, and the
    // _noflag rows would prove nothing.
    QVERIFY(clearRandomAccess(data) > 0);
    QVERIFY(writeAll(at(QString(name).replace(".ts", "_noflag.ts")), data));
  }
  for (const char *name : {"h264.ts", "h264_noflag.ts", "h265.ts", "h265_noflag.ts", "h265_novps.ts",
                           "h265_novps_noflag.ts", "wrap.ts"}) {
    // A smaller file would be refused for its size, and the later tests would fail for a reason
    // that has nothing to do with what they check.
    QVERIFY2(QFileInfo(at(name)).size() > TSIndex::kMinimumSize, name);
    const Truth t = probeVideo(at(name));
    // The keyframeNear table counts on this number: its 10 s step forward starts at keyframe 12
    // and expects keyframe 22. The 24 s clip has 600 frames, one keyframe in 25, so exactly 24.
    QVERIFY2(t.keys.size() >= 24, name);
    for (qsizetype i = 1; i < t.keys.size(); ++i)  // the known GOP
      QVERIFY2(t.keys[i].ms() - t.keys[i - 1].ms() == 1000, name);
    // With the first keyframe at 0 and the others 1,000 ms apart, keyframe n lies at n * 1,000 ms,
    // which the table of targets and bounds relies on.
    QCOMPARE(t.keys.first().ms(), 0);
    truth.insert(name, t);
  }
}

void TstTsIndex::samplesMatchProbe_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("H.264") << "h264.ts";
  QTest::newRow("H.264, SPS only (flags cleared)") << "h264_noflag.ts";
  QTest::newRow("H.265 with B-frames") << "h265.ts";
  QTest::newRow("H.265, VPS only (flags cleared)") << "h265_noflag.ts";
  QTest::newRow("H.265, flags only (no VPS)") << "h265_novps.ts";
  QTest::newRow("PTS wrap") << "wrap.ts";
}

// A scan over the whole file reports exactly ffprobe's video packets: offsets, relative PTS, keys.
void TstTsIndex::samplesMatchProbe() {
  QFETCH(QString, file);
  const Truth &t = truth[file];
  const auto index = TSIndex::indexForURL(at(file));
  QVERIFY(index);
  QCOMPARE(index->pid(), t.pid);
  QCOMPARE(index->size(), QFileInfo(at(file)).size());
  QList<Packet> seen;
  // The visitor returns true to go on; false would end the scan early.
  index->scanFrom(0, index->size(), [&](const TSIndex::Sample &s) {
    seen.append({s.offset, s.pts, s.key});
    return true;
  });
  // Equal counts come first because the loop below indexes both lists with the same i.
  QCOMPARE(seen.size(), t.packets.size());
  for (qsizetype i = 0; i < seen.size(); ++i) {
    QCOMPARE(seen[i].pos, t.packets[i].pos);
    QCOMPARE(seen[i].pts, t.packets[i].pts);
    QCOMPARE(seen[i].key, t.packets[i].key);
  }
  QCOMPARE(index->duration(), t.durationMs);
}

// With neither a random-access flag nor a parameter set, no packet counts as a keyframe.
void TstTsIndex::keysNeedFlagOrParameterSet() {
  const auto index = TSIndex::indexForURL(at("h265_novps_noflag.ts"));
  QVERIFY(index);
  int samples = 0, keys = 0;
  index->scanFrom(0, index->size(), [&](const TSIndex::Sample &s) {
    ++samples;
    keys += s.key;
    return true;
  });
  // The packets must still be reported, with their key mark off; an index that saw no packets at
  // all would also count zero keys.
  QCOMPARE(samples, truth["h265_novps_noflag.ts"].packets.size());
  QCOMPARE(keys, 0);
  for (const Packet &k : truth["h265_novps_noflag.ts"].keys)
    QVERIFY(!index->keyframeNear(k.ms(), -1, -1, nullptr, nullptr));
}

void TstTsIndex::keyframeNear_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("k");          // keyframe the row is built around; negative counts from the end
  QTest::addColumn<qint64>("dt");      // target = time of keyframe k + dt
  QTest::addColumn<qint64>("after");   // relative to keyframe k, or kNone for -1
  QTest::addColumn<qint64>("before");  // relative to keyframe k, or kNone for -1
  QTest::addColumn<qint64>("expect");  // answer: keyframe k + expect, or kNone for false
  // Times are relative to a keyframe, so the same rows fit clips of different lengths.
  struct Row {
    const char *name;
    int k;
    qint64 dt, after, before, expect;
  };
  // Both bounds are exclusive. For "lower bound passes over the nearest" the target is 12,300 ms
  // and the bound 12,500, so keyframe 12 at 12,000 drops out and 13,000 is the answer. In the row
  // without a keyframe in the next 15 s, the target is 4,000 and the bound 19,500; the next
  // keyframe, at 20,000, is 16,000 ms away, so the answer is false. The rows near the clip's ends
  // fix the limits: a keyframe may lie at most 15,000 ms after the target or 30,000 ms before it.
  const Row rows[] = {
      {"on a keyframe", 12, 0, kNone, kNone, 0},
      {"400 ms after", 12, 400, kNone, kNone, 0},
      {"600 ms after", 12, 600, kNone, kNone, 1},
      {"400 ms before", 12, -400, kNone, kNone, 0},
      {"tie keeps the earlier", 12, 500, kNone, kNone, 0},
      {"lower bound passes over the nearest", 12, 300, 500, kNone, 1},
      {"lower bound on a keyframe excludes it", 12, 0, 0, kNone, 1},
      {"lower bound just below a keyframe keeps it", 12, 0, -1, kNone, 0},
      {"upper bound passes over the nearest", 12, -300, kNone, -500, -1},
      {"upper bound on a keyframe excludes it", 12, 0, kNone, 0, -1},
      {"upper bound just above a keyframe keeps it", 12, 0, kNone, 1, 0},
      {"step forward 10 s", 12, 10200, 700, kNone, 10},
      {"step back 10 s", 12, -9800, kNone, -300, -10},
      {"bounds leave nothing", 12, 0, 0, 1000, kNone},
      {"nothing within 15 s after the target", 4, 0, 15500, kNone, kNone},
      {"5 s before the first keyframe", 0, -5000, kNone, kNone, 0},
      {"15,000 ms before the first keyframe", 0, -15000, kNone, kNone, 0},
      {"15,001 ms before the first keyframe", 0, -15001, kNone, kNone, kNone},
      {"30,000 ms after the last keyframe", -1, 30000, kNone, kNone, 0},
      {"30,001 ms after the last keyframe", -1, 30001, kNone, kNone, kNone},
      {"upper bound on the last keyframe", -1, 0, kNone, 0, -1},
      {"lower bound on the last keyframe", -1, 0, 0, kNone, kNone},
  };
  for (const char *file : {"h264.ts", "h265.ts", "h265_noflag.ts", "h265_novps.ts", "wrap.ts"})
    for (const Row &r : rows)
      QTest::addRow("%s: %s", file, r.name) << QString(file) << r.k << r.dt << r.after << r.before << r.expect;
}

void TstTsIndex::keyframeNear() {
  QFETCH(QString, file);
  QFETCH(int, k);
  QFETCH(qint64, dt);
  QFETCH(qint64, after);
  QFETCH(qint64, before);
  QFETCH(qint64, expect);
  const Truth &t = truth[file];
  // A negative k counts from the end: with 24 keyframes, -1 becomes index 23.
  const qsizetype ki = k < 0 ? t.keys.size() + k : k;
  const qint64 base = t.keys[ki].ms();
  const auto index = TSIndex::indexForURL(at(file));
  QVERIFY(index);
  // Far past the last keyframe the search starts within the last 2 MiB; the row needs the
  // keyframe inside the part that is always scanned.
  if (k < 0 && dt > 15000) QVERIFY(t.keys[ki].pos >= index->size() - kMiB);

  // No packet has offset or time -7, so an output that the call leaves unwritten fails the
  // comparison below.
  qint64 offset = -7, time = -7;
  // The index takes -1 for "no bound", while in the table -1 is a real distance: the row just
  // below keyframe 12 passes 11,999. That is why the table marks a missing bound with kNone.
  const bool found = index->keyframeNear(base + dt, after == kNone ? -1 : base + after,
                                         before == kNone ? -1 : base + before, &offset, &time);
  if (expect == kNone) {
    QVERIFY(!found);
    return;
  }
  QVERIFY(found);
  // Catches a row that points outside the clip before the list is indexed with it.
  QVERIFY(ki + expect >= 0 && ki + expect < t.keys.size());
  QCOMPARE(offset, t.keys[ki + expect].pos);
  QCOMPARE(time, t.keys[ki + expect].ms());
}

void TstTsIndex::timeAtMatchesProbe_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("H.264") << "h264.ts";
  QTest::newRow("H.265 with B-frames") << "h265.ts";
  QTest::newRow("PTS wrap") << "wrap.ts";
}

// timeAt() rounds the offset down to a packet start and gives the time of the first video packet
// from there on, or -1 when none follows.
void TstTsIndex::timeAtMatchesProbe() {
  QFETCH(QString, file);
  const QList<Packet> &packets = truth[file].packets;
  const auto index = TSIndex::indexForURL(at(file));
  QVERIFY(index);
  for (qsizetype i = 0; i < packets.size(); ++i) {
    // Next in file order, not in time: with B-frames the following packet can have the earlier
    // timestamp.
    const qint64 next = i + 1 < packets.size() ? packets[i + 1].ms() : -1;
    QCOMPARE(index->timeAt(packets[i].pos), packets[i].ms());
    QCOMPARE(index->timeAt(packets[i].pos + 187), packets[i].ms());  // same packet
    QCOMPARE(index->timeAt(packets[i].pos + 188), next);
  }
  // A negative offset counts as the start of the file. The largest qint64 checks that rounding or
  // adding to the offset does not overflow.
  QCOMPARE(index->timeAt(-1000), packets.first().ms());
  QCOMPARE(index->timeAt(index->size()), -1);
  QCOMPARE(index->timeAt(std::numeric_limits<qint64>::max()), -1);
}

void TstTsIndex::scanRange_data() {
  QTest::addColumn<qint64>("from");
  QTest::addColumn<qint64>("to");
  QTest::addColumn<int>("limit");  // the visitor stops after this many samples; 0: never
  // Ranges are built from probed offsets, so they hit packet edges exactly however the encoder
  // lays out the file. "start inside a packet" still expects packet 5, while "end cuts a packet"
  // stops at packet 9, because just 100 bytes of packet 10 lie in the range.
  const QList<Packet> &p = truth["h264.ts"].packets;
  const qint64 size = QFileInfo(at("h264.ts")).size();
  QTest::newRow("whole file") << qint64(0) << size << 0;
  QTest::newRow("start inside a packet") << p[5].pos + 1 << p[40].pos << 0;
  QTest::newRow("end cuts a packet") << p[5].pos << p[10].pos + 100 << 0;
  QTest::newRow("end right after a packet") << p[5].pos << p[10].pos + 188 << 0;
  QTest::newRow("more than one buffer") << p[10].pos << p[10].pos + 3 * kMiB + 17 << 0;
  QTest::newRow("negative start") << qint64(-5000) << p[3].pos + 188 << 0;
  QTest::newRow("visitor stops") << qint64(0) << size << 3;
  QTest::newRow("empty range") << p[5].pos << p[5].pos << 0;
  QTest::newRow("reversed range") << p[10].pos << p[5].pos << 0;
  QTest::newRow("past the end") << size << size + kMiB << 0;
}

// A scan sees exactly the video packets that lie whole in [from rounded down to a packet, to).
void TstTsIndex::scanRange() {
  QFETCH(qint64, from);
  QFETCH(qint64, to);
  QFETCH(int, limit);
  const auto index = TSIndex::indexForURL(at("h264.ts"));
  QVERIFY(index);
  QList<qint64> expected;
  // Works out the same rule from ffprobe's list: the start is clamped to 0 and rounded down to a
  // multiple of 188, and a packet counts if its 188 bytes end by `to`. Empty and reversed ranges
  // match nothing.
  for (const Packet &k : truth["h264.ts"].packets)
    if (k.pos >= std::max<qint64>(from, 0) / 188 * 188 && k.pos + 188 <= to && (!limit || expected.size() < limit))
      expected.append(k.pos);
  QList<qint64> seen;
  index->scanFrom(from, to, [&](const TSIndex::Sample &s) {
    seen.append(s.offset);
    // The sample is stored before the answer is given, so with a limit of 3 the third one is still
    // seen and its false ends the scan.
    return !limit || seen.size() < limit;
  });
  QCOMPARE(seen, expected);
}

void TstTsIndex::sizeLimit_data() {
  QTest::addColumn<qint64>("size");
  QTest::addColumn<bool>("indexed");
  // 4,194,304 bytes are 22,310 packets and 24 bytes over. Dropping 100 bytes from the whole clip
  // leaves 88 bytes of its last packet, and dropping 8,000 removes 42 whole packets and 104 bytes
  // of another.
  const qint64 whole = QFileInfo(at("h264.ts")).size();
  QTest::newRow("4,194,303 bytes") << qint64(4194303) << false;
  QTest::newRow("4,194,304 bytes (ends mid-packet)") << qint64(4194304) << true;
  QTest::newRow("whole file but 100 bytes (ends mid-packet)") << whole - 100 << true;
  QTest::newRow("whole file but 8,000 bytes") << whole - 8000 << true;
}

void TstTsIndex::sizeLimit() {
  QFETCH(qint64, size);
  QFETCH(bool, indexed);
  const QString path = at("cut.ts");
  // Every row overwrites the same file; the index of the row before has already been destroyed by
  // then.
  QVERIFY(writeAll(path, readAll(at("h264.ts")).left(size)));
  const auto index = TSIndex::indexForURL(path);
  QCOMPARE(bool(index), indexed);
  if (!index) return;
  // Only the packets whose first TS packet is whole in the file count.
  qint64 last = 0;
  const Packet *lastKey = nullptr;
  for (const Packet &k : truth["h264.ts"].packets) {
    // The list is sorted by offset, so no later packet can fit once one does not.
    if (k.pos + 188 > size) break;
    last = std::max(last, k.ms());
    if (k.key) lastKey = &k;
  }
  QVERIFY(lastKey);
  // The duration reaches one frame past the latest PTS: the uncut clip's last frame starts at
  // 59,960 ms, and its 40 ms make 60,000.
  QCOMPARE(index->duration(), last + 40);
  qint64 offset = -1, time = -1;
  QVERIFY(index->keyframeNear(lastKey->ms() + 300, -1, -1, &offset, &time));
  QCOMPARE(offset, lastKey->pos);
  QCOMPARE(time, lastKey->ms());
  // The lower bound is the last keyframe itself and is exclusive, so nothing is left to find in
  // the cut file.
  QVERIFY(!index->keyframeNear(lastKey->ms(), lastKey->ms(), -1, &offset, &time));
}

void TstTsIndex::syncBytes_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("indexed");
  const QByteArray ts = readAll(at("h264.ts"));
  // The copies hold the same bytes under other names, to show that the content decides and the
  // extension does not.
  QVERIFY(QFile::copy(at("h264.ts"), at("clip.mp4")));
  QVERIFY(QFile::copy(at("h264.ts"), at("clip")));
  QByteArray patched = ts;
  patched[188] = 0x00;
  QVERIFY(writeAll(at("byte188.ts"), patched));
  const QByteArray leading = ts.left(100) + ts;  // a partial packet before the first whole one
  // Byte 0 is a sync byte by chance of the cut, but byte 188 is ts[88], from inside a packet. The
  // file is thus refused for its second sync byte, not its first.
  QVERIFY(leading[0] == 0x47 && leading[188] != 0x47);
  QVERIFY(writeAll(at("leading.ts"), leading));
  QVERIFY(ffmpeg({"-i", at("h264.ts"), "-c", "copy", "-f", "mpegts", "-mpegts_m2ts_mode", "1", at("clip.m2ts")}));
  const QByteArray m2ts = readAll(at("clip.m2ts"));
  QVERIFY(m2ts.size() > 4 * kMiB && m2ts[4] == 0x47 && m2ts[196] == 0x47);  // 4-byte prefix, then the packet
  QVERIFY(ffmpeg({"-i", at("h264.ts"), "-c", "copy", "-f", "mp4", at("real.mp4")}));
  // Like the check on the m2ts file, this makes sure that the refusal cannot come from the size
  // limit.
  QVERIFY(QFileInfo(at("real.mp4")).size() > 4 * kMiB);

  QTest::newRow("transport stream") << at("h264.ts") << true;
  QTest::newRow("same bytes named .mp4") << at("clip.mp4") << true;
  QTest::newRow("same bytes without extension") << at("clip") << true;
  QTest::newRow("byte 188 is not 0x47") << at("byte188.ts") << false;
  QTest::newRow("leading partial packet") << at("leading.ts") << false;
  QTest::newRow("192-byte packets (m2ts)") << at("clip.m2ts") << false;
  QTest::newRow("MP4 container") << at("real.mp4") << false;
}

void TstTsIndex::syncBytes() {
  QFETCH(QString, path);
  QFETCH(bool, indexed);
  QCOMPARE(bool(TSIndex::indexForURL(path)), indexed);
}

void TstTsIndex::badInput_data() {
  QTest::addColumn<QString>("path");
  const QByteArray ts = readAll(at("h264.ts"));
  QVERIFY(QDir(dir.path()).mkpath("folder.ts"));
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so this
  // row would hang if the index opened the path that way.
  QVERIFY(::mkfifo(QFile::encodeName(at("fifo.ts")).constData(), 0600) == 0);
  QVERIFY(writeAll(at("empty.ts"), {}));
  QVERIFY(writeAll(at("zeros.ts"), QByteArray(5 * kMiB, '\0')));
  // The start is a valid stream, so this file and the next are refused for what their later part
  // lacks: 5 MiB without a packet here, 5,640,000 bytes of null packets there.
  QVERIFY(writeAll(at("zero_padded.ts"), ts.left(6 * kMiB) + QByteArray(5 * kMiB, '\0')));
  QByteArray null(188, char(0xFF));
  // PID 0x1FFF marks a null packet, and 0x10 says payload without an adaptation field.
  null[0] = 0x47, null[1] = 0x1F, null[2] = char(0xFF), null[3] = 0x10;
  QVERIFY(writeAll(at("null_tail.ts"), ts.left(188 * 5000) + null.repeated(30000)));
  QByteArray noise(6 * kMiB, '\0');
  QRandomGenerator rng(7);
  rng.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
  // Puts the sync bytes back over the noise, so the file gets past the sync check and the random
  // packet contents have to be rejected on their own. The fixed seed gives the same file on every
  // run.
  for (qsizetype p = 0; p < noise.size(); p += 188) noise[p] = 0x47;
  QVERIFY(writeAll(at("noise.ts"), noise));
  QByteArray noPts = ts;
  QVERIFY(clearPtsFlags(noPts) > 1000);
  QVERIFY(writeAll(at("no_pts.ts"), noPts));

  QTest::newRow("missing file") << at("missing.ts");
  QTest::newRow("empty path") << QString();
  QTest::newRow("folder") << at("folder.ts");
  QTest::newRow("FIFO") << at("fifo.ts");
  QTest::newRow("empty file") << at("empty.ts");
  QTest::newRow("zeros") << at("zeros.ts");
  QTest::newRow("transport stream padded with zeros") << at("zero_padded.ts");
  QTest::newRow("video, then only null packets") << at("null_tail.ts");
  QTest::newRow("random bytes between sync bytes") << at("noise.ts");
  QTest::newRow("PES headers without PTS") << at("no_pts.ts");
}

// No index, and nothing left open.
void TstTsIndex::badInput() {
  QFETCH(QString, path);
  // Counted before and after in the same process, so a refusal that forgets to close the file
  // shows up as one descriptor more.
  const int before = openDescriptors();
  QVERIFY(!TSIndex::indexForURL(path));
  QCOMPARE(openDescriptors(), before);
}

// Packets that all claim to start video PES packets, with random header lengths, adaptation
// fields, timestamps and start codes, some cut short at the end: every answer stays consistent.
void TstTsIndex::garbagePesHeaders() {
  // The fixed seed repeats both the file and the queries below, so a failure can be reproduced.
  QRandomGenerator rng(20240607);
  // The 77 extra bytes make 27,888 whole packets with 13 bytes left over, so the file ends in the
  // middle of a packet.
  QByteArray data(5 * kMiB + 77, '\0');
  rng.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
  qint64 clock = 90000;
  for (qsizetype p = 0; p + 188 <= data.size(); p += 188) {
    auto *b = reinterpret_cast<uint8_t *>(data.data() + p);
    b[0] = 0x47;
    if (rng.bounded(8) == 0) continue;  // left as noise
    // Nine packets in ten get the start flag and PID 0x100 (0x41 followed by 0x00). The rest keep
    // a random PID but still claim to start a PES packet.
    b[1] = rng.bounded(10) ? 0x41 : (b[1] | 0x40);
    if (b[1] == 0x41) b[2] = 0x00;
    // Drops the payload bit and sets it again in nine packets of ten, so some have a PES header
    // but deny having a payload. The adaptation bit stays random.
    b[3] = (b[3] & 0xEF) | (rng.bounded(10) ? 0x10 : 0);
    const int h = (b[3] & 0x20) ? b[4] + 5 : 4;
    // The timestamp ends at b[h + 13], so h may be at most 174 for the writes to stay within 188
    // bytes.
    if (h > 174) continue;
    b[h] = 0, b[h + 1] = 0, b[h + 2] = 1, b[h + 3] = 0xE0 | (b[h + 3] & 0x0F);
    // Usually one frame of 3,600 ticks; about one time in eight a jump of up to 2^31 ticks, more
    // than six hours. The modulo then wraps the sum to 33 bits.
    clock += rng.bounded(8) ? 3600 : qint64(rng.bounded(1u << 31));
    const qint64 pts = clock % kClock;
    // The 33 bits are spread over five bytes as 3, 15 and 15, each group closed by a marker bit of
    // 1. A PTS of 90,000 becomes 21 00 05 BF 21 in hexadecimal. The flags and header length before
    // it stay random, so a reader may still find the timestamp undeclared or cut off.
    b[h + 9] = uint8_t(0x21 | ((pts >> 29) & 0x0E)), b[h + 10] = uint8_t(pts >> 22);
    b[h + 11] = uint8_t((pts >> 14) | 1), b[h + 12] = uint8_t(pts >> 7), b[h + 13] = uint8_t((pts << 1) | 1);
  }
  QVERIFY(writeAll(at("garbage.ts"), data));
  const auto index = TSIndex::indexForURL(at("garbage.ts"));
  QVERIFY(index);
  QVERIFY(index->duration() > 0);
  int answers = 0;
  for (int i = 0; i < 400; ++i) {
    // Targets run from 20 s before the start to 20 s past the duration, so some lie outside the
    // stream. Finding nothing is a valid outcome; just the answers given are checked.
    const qint64 target = qint64(rng.bounded(index->duration() + 40000)) - 20000;
    const qint64 after = rng.bounded(2) ? -1 : target - qint64(rng.bounded(20000));
    const qint64 before = rng.bounded(2) ? -1 : target + qint64(rng.bounded(20000));
    qint64 offset = -1, time = -1;
    if (!index->keyframeNear(target, after, before, &offset, &time)) continue;
    ++answers;
    QVERIFY(offset >= 0 && offset + 188 <= index->size() && offset % 188 == 0);
    QVERIFY(std::llabs(time - target) <= 30000 && time > after && (before < 0 || time < before));
    QList<TSIndex::Sample> there;
    // A scan of exactly one packet has to report the same keyframe with the same time, and
    // timeAt() has to agree, so the three methods cannot drift apart.
    index->scanFrom(offset, offset + 188, [&](const TSIndex::Sample &s) {
      there.append(s);
      return true;
    });
    QCOMPARE(there.size(), 1);
    QVERIFY(there[0].key);
    QCOMPARE(there[0].pts / 90, time);
    QCOMPARE(index->timeAt(offset), time);
    const float f = index->positionForOffset(offset);
    // A reader that starts at the byte the fraction stands for must still have the whole keyframe
    // packet ahead of it.
    QVERIFY(f >= 0 && std::floor(double(f) * double(index->size())) < double(offset));
  }
  // Without at least one answer the loop above would have checked nothing.
  QVERIFY(answers > 0);
  // Offsets from 500 below the start to 499 past the end. The results are not compared; the calls
  // just have to return.
  for (int i = 0; i < 200; ++i) index->timeAt(qint64(rng.bounded(quint32(index->size() + 1000))) - 500);
}

void TstTsIndex::ptsWrap() {
  const Truth &t = truth["wrap.ts"];
  // ffprobe shows the pre-wrap timestamps as negative; the wrap falls among the first frames.
  QVERIFY(t.first < 0);
  // Frames are 3,600 ticks apart and the wrap comes 4,592 ticks after the first, so the third
  // frame in time order is already past it.
  QVERIFY(t.packets[3].pts + t.first >= 0);
  // Adding the clock length before the modulo keeps the operand positive, since % in C++ keeps the
  // sign of a negative left side: -4,592 becomes 8,589,930,000.
  const qint64 firstOnClock = (t.first + kClock) % kClock;
  QCOMPARE(firstOnClock, qint64(8589930000));
  const auto index = TSIndex::indexForURL(at("wrap.ts"));
  QVERIFY(index);
  QCOMPARE(index->first(), firstOnClock);
  // The clock value 90,000 lies past the wrap: 4,592 ticks up to the wrap and 90,000 after it make
  // 94,592.
  QCOMPARE(index->relative(90000), qint64(94592));  // 1,051 ms
  QCOMPARE(index->relative(90000) / 90, qint64(1051));
  QCOMPARE(index->relative(firstOnClock), qint64(0));
  QCOMPARE(index->relative(firstOnClock - 3600), qint64(-3600));  // just before the start stays before
  QCOMPARE(index->duration(), t.durationMs);
}

void TstTsIndex::positionForOffset_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("floatsAreCoarse");  // a float step of the fraction spans more than 94 bytes
  // 8 GiB, sparse: transport stream at both ends, a hole between.
  const QByteArray ts = readAll(at("h264.ts"));
  QFile big(at("big.ts"));
  QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QVERIFY(big.write(ts.left(5 * kMiB)) == 5 * kMiB);
  // Leaves out the first 30,000 packets, 5,640,000 bytes, so the tail starts on a packet edge and
  // is later video from the same clip.
  const QByteArray tail = ts.right(ts.size() / 188 * 188 - 6 * 188 * 5000);
  const qint64 tailAt = (8 * 1024 * kMiB - tail.size()) / 188 * 188;  // packets stay 188-aligned
  // Growing the file by resize() leaves the gap unwritten, so on a file system with sparse files
  // the 8 GiB take up little more than the two ends.
  QVERIFY(big.resize(tailAt));
  QVERIFY(big.seek(tailAt) && big.write(tail) == tail.size());
  big.close();
  QTest::newRow("13 MB stream") << at("h264.ts") << false;
  QTest::newRow("8 GiB stream") << at("big.ts") << true;
}

// Below one packet the answer is 0; above, the byte position the fraction stands for lies below
// the offset and no further below the half-packet point than one float step of the fraction.
void TstTsIndex::positionForOffset() {
  QFETCH(QString, path);
  QFETCH(bool, floatsAreCoarse);
  const auto index = TSIndex::indexForURL(path);
  QVERIFY(index);
  const double size = double(index->size());
  for (qint64 o = 0; o < 188; ++o) QCOMPARE(index->positionForOffset(o), 0.0f);
  int coarse = 0;
  // Two runs of 1,000,188 neighbouring offsets, one from the second packet on and one reaching 187
  // bytes past the end. Float steps are widest near the end, where the fraction comes close to 1.
  for (const qint64 start : {qint64(188), index->size() - 1000000}) {
    for (qint64 o = start; o < start + 1000188; ++o) {
      const float f = index->positionForOffset(o);
      const double byte = std::floor(double(f) * size);
      // A float has 24 significant bits, so just below 1 its step is 2^-24. That is 512 bytes in
      // the 8 GiB file and less than one byte in the 13 MB clip.
      const double step = (double(std::nextafter(f, 2.0f)) - double(f)) * size;
      // The aim is half a packet, 94 bytes, below the offset: for offset 1,000 that is byte 906.
      // The further byte of slack covers the floor.
      if (!(f > 0 && byte < double(o) && byte >= double(o - 94) - step - 1))
        QFAIL(qPrintable(QString("offset %1: fraction %2 stands for byte %3")
                             .arg(o)
                             .arg(double(f), 0, 'g', 12)
                             .arg(qint64(byte))));
      // Counts offsets where simply rounding (o - 94) / size to a float would land on the offset
      // or past it. Half a step of 512 bytes is 256, more than the 94 bytes of margin.
      coarse += std::floor(double(float(double(o - 94) / size)) * size) >= double(o);
    }
  }
  // Shows that the big file really reaches the case where plain rounding goes wrong, and that the
  // small one does not.
  QCOMPARE(coarse > 0, floatsAreCoarse);
}

// A live index holds exactly one descriptor and gives it back when destroyed. The inner block ends
// the index's life before the last count.
void TstTsIndex::descriptorOwnership() {
  const int before = openDescriptors();
  {
    const auto index = TSIndex::indexForURL(at("h264.ts"));
    QVERIFY(index);
    QCOMPARE(openDescriptors(), before + 1);
    // Also shows that a successful search accepts null for both outputs.
    QVERIFY(index->keyframeNear(20000, -1, -1, nullptr, nullptr));
  }
  QCOMPARE(openDescriptors(), before);
}

NAVELTA_TEST_GUILESS_MAIN(TstTsIndex)
#include "tst_ts_index.moc"
