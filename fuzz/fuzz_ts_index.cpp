// The transport-stream index over arbitrary bytes. The index refuses files below
// TSIndex::kMinimumSize, so the input is repeated until the file reaches that size: head and tail
// then both hold the fuzzed packets. Every query the player makes is asked afterwards.
#include "core/ts_index.h"
#include "fuzz_support.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const QString path = fuzz::setUp() + "/stream.ts";
  if (size == 0) return 0;
  const size_t copies = (size_t(TSIndex::kMinimumSize) + size - 1) / size;
  std::vector<uint8_t> whole(copies * size);
  for (size_t c = 0; c < copies; ++c) std::memcpy(whole.data() + c * size, data, size);
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
    if (file.write(reinterpret_cast<const char *>(whole.data()), qint64(whole.size())) != qint64(whole.size()))
      abort();
  }
  std::unique_ptr<TSIndex> index = TSIndex::indexForURL(path);
  if (!index) return 0;
  const qint64 length = index->duration();
  if (length <= 0 || index->size() != qint64(whole.size())) abort();
  const qint64 targets[] = {0, 1, length / 3, length / 2, length - 1, length, length + 20000, -5000,
                            std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()};
  for (const qint64 target : targets) {
    qint64 offset = -1, time = -1;
    if (index->keyframeNear(target, -1, -1, &offset, &time)) {
      if (offset < 0 || offset >= index->size() || offset % TSIndex::kPacket != 0) abort();
      const float f = index->positionForOffset(offset);
      if (f < 0 || f > 1 || (offset >= TSIndex::kPacket && double(f) * double(index->size()) >= double(offset)))
        abort();
      index->timeAt(offset);
    }
    // A window around the target, kept clear of overflow at the extremes.
    const qint64 near = std::clamp<qint64>(target, -(qint64(1) << 60), qint64(1) << 60);
    index->keyframeNear(target, near - 1000, near + 1000, &offset, &time);
  }
  for (const qint64 at : {qint64(0), qint64(187), index->size() / 2, index->size() - 1, index->size(), qint64(-1)}) {
    index->timeAt(at);
    index->positionForOffset(at);
  }
  return 0;
}
