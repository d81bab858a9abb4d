#pragma once
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <memory>

// Keyframe index of an MPEG transport stream of 188-byte packets, answered by reading the file
// itself. Creation locks onto the first video PES stream, learns the first PTS and the stream's
// length; queries then find the byte offset of the keyframe nearest a time with positioned reads
// through one 1 MiB buffer. Nothing is cached between queries. Not thread-safe: one owner thread.
class TSIndex {
 public:
  // One video PES start found by a scan.
  struct Sample {
    qint64 offset;  // byte offset of the TS packet in the file
    qint64 pts;     // 90 kHz ticks; relative to first() once that is known
    bool key;       // the packet starts a keyframe
  };
  // Answers true to continue, false to end the whole scan.
  using Visitor = std::function<bool(const Sample &)>;

  static constexpr qint64 kPacket = 188;
  static constexpr qint64 kMinimumSize = 4194304;  // smaller files get no index
  static constexpr qint64 kBufferSize = 1048576;

  // A new index for the local file at `path`, or nullptr when it is not a usable transport
  // stream. Only the content decides, never the extension.
  static std::unique_ptr<TSIndex> indexForURL(const QString &path);

  ~TSIndex();
  TSIndex(const TSIndex &) = delete;
  TSIndex &operator=(const TSIndex &) = delete;

  qint64 duration() const { return length; }  // ms
  qint64 size() const { return bytes; }       // file size at creation
  qint64 first() const { return start; }      // first PTS, 90 kHz ticks
  int pid() const { return videoPid; }

  // Calls `each` for every video PES start with a PTS in the packets of [from, to).
  void scanFrom(qint64 from, qint64 to, const Visitor &each);
  // `pts` relative to first(), with the 33-bit clock's wrap after the start undone.
  qint64 relative(qint64 pts) const;
  // Time in ms of the first sample at or after `offset` (within 8 MiB), or -1.
  qint64 timeAt(qint64 offset);
  // The keyframe nearest `target` (ms) with a time above `after` and, when `before` >= 0, below
  // `before`; true with its offset and time when one lies within 30 s of the target.
  bool keyframeNear(qint64 target, qint64 after, qint64 before, qint64 *offset, qint64 *time);
  // File fraction for the engine's byte-position seek: half a packet before `offset`, and its
  // byte position (truncated fraction × size) always below `offset`. 0 below one packet.
  float positionForOffset(qint64 offset) const;

 private:
  TSIndex(int fd, qint64 size, std::unique_ptr<uint8_t[]> buffer);
  bool learnBounds();

  int fd = -1;
  qint64 bytes = 0;
  qint64 start = -1;
  int videoPid = -1;
  std::unique_ptr<uint8_t[]> buffer;
  qint64 length = 0;
};
