#include "segments/export_session.h"

#include "segments/export_texts.h"
#include "segments/output_check.h"
#include "segments/segment_exporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The start of every temporary output's name (see PendingOutput).
const char *const kTemporaryPrefix = "navelta-cut-";

// Moves from onto to unless to exists (errno EEXIST then). Filesystems without an atomic
// no-replace rename get a hard link and an unlink instead; those without hard links either
// (FAT) a check and a plain rename.
bool moveNoReplace(const QByteArray &from, const QByteArray &to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::link(from.constData(), to.constData()) == 0) {
    ::unlink(from.constData());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
  struct stat st;
  if (::lstat(to.constData(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.constData(), to.constData()) == 0;
}

// Makes a rename in the folder survive a power loss.
void syncFolder(const QString &folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

}  // namespace

QString PendingOutput::temporaryPathIn(const QString &folder) {
  return QDir(folder).filePath(kTemporaryPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".part");
}

PendingOutput::PendingOutput(const QString &wantedPath)
    : wanted(wantedPath), temp(temporaryPathIn(QFileInfo(wantedPath).absolutePath())) {
  fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    openError = errno;
    return;
  }
  ::flock(fd, LOCK_EX);
}

PendingOutput::~PendingOutput() {
  if (fd < 0) return;
  if (!published) ::unlink(QFile::encodeName(temp).constData());
  ::close(fd);  // releases the lock, after the name is gone
}

QString PendingOutput::publish(const QString &baseName) {
  if (fd < 0 || published) return {};
  // Another writer (the engine, FFmpeg) filled the file through its own descriptor: the data
  // of the inode is flushed whichever descriptor asks.
  if (::fsync(fd) != 0) return {};
  const QFileInfo info(wanted);
  const QByteArray from = QFile::encodeName(temp);
  QString target = wanted;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (moveNoReplace(from, QFile::encodeName(target))) {
      published = true;
      syncFolder(info.absolutePath());
      return target;
    }
    if (errno != EEXIST) return {};
    target = uniqueURL(info.absolutePath(), baseName, info.suffix());
  }
  return {};
}

int PendingOutput::removeAbandoned(const QString &folder) {
  static const QRegularExpression name(QString("^") + kTemporaryPrefix +
                                       R"([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.part$)");
  const QDir dir(folder);
  int removed = 0;
  for (const QString &entry : dir.entryList({"*.part"}, QDir::Files | QDir::Hidden | QDir::System)) {
    if (!name.match(entry).hasMatch()) continue;
    const QByteArray path = QFile::encodeName(dir.filePath(entry));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // A lock we can take means the cut that wrote the file is gone; the name is checked again
    // under the lock, since a cut that finished meanwhile renamed this very file.
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev && ::unlink(path.constData()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

QList<TimeRange> composition(const QList<TimeRange> &segments, qint64 durationMs) {
  QList<TimeRange> out;
  for (const TimeRange &r : segments) {
    const qint64 end = durationMs >= 0 ? std::min(r.end, durationMs) : r.end;
    if (end > r.start) out.append({r.start, end});
  }
  return out;
}

std::unique_ptr<MediaAsset> MediaAsset::load(const QString &path) {
  AVFormatContext *raw = nullptr;
  if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return nullptr;
  ff::Input in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return nullptr;
  return std::unique_ptr<MediaAsset>(new MediaAsset(std::move(in)));
}

qint64 MediaAsset::durationMs() const {
  if (input->duration == AV_NOPTS_VALUE || input->duration < 0) return -1;
  return av_rescale_rnd(input->duration, 1000, AV_TIME_BASE, AV_ROUND_NEAR_INF);
}

ExportSession::ExportSession(std::unique_ptr<MediaAsset> a, QList<TimeRange> r, ExportPreset p)
    : asset(std::move(a)), ranges(std::move(r)), preset(p) {
  for (const TimeRange &t : ranges) totalMs += t.end - t.start;
}

ExportSession::~ExportSession() = default;

static bool isCover(const AVStream *st) {
  const AVCodecID id = st->codecpar->codec_id;
  return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
         (id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_BMP);
}

std::unique_ptr<ExportSession> ExportSession::create(std::unique_ptr<MediaAsset> asset, QList<TimeRange> ranges,
                                                     ExportPreset preset) {
  AVFormatContext *ic = asset->context();
  if (preset == ExportPreset::AppleM4A) {
    const AVCodec *decoder = nullptr;
    if (av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0) < 0 || !decoder) return nullptr;
    if (!avcodec_find_encoder(AV_CODEC_ID_AAC)) return nullptr;
  } else {
    bool any = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVMediaType type = ic->streams[i]->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_VIDEO && !(ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
          type == AVMEDIA_TYPE_AUDIO)
        any = true;
    }
    if (!any) return nullptr;
  }
  return std::unique_ptr<ExportSession>(new ExportSession(std::move(asset), std::move(ranges), preset));
}

std::vector<ExportSession::Track> ExportSession::tracksFor(const AVOutputFormat *format) const {
  std::vector<Track> tracks;
  AVFormatContext *ic = asset->context();
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream *st = ic->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    Track t;
    t.source = int(i);
    if (isCover(st)) {
      t.cover = true;  // cover art goes into the file's metadata, whatever its codec tag
    } else if (preset == ExportPreset::AppleM4A) {
      continue;  // the encoder writes the one audio stream itself
    } else if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      continue;
    } else if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
      t.video = type == AVMEDIA_TYPE_VIDEO;
      t.audio = !t.video;
      if (avformat_query_codec(format, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) return {};
    } else if (type == AVMEDIA_TYPE_SUBTITLE) {
      // Subtitles the container cannot hold are left out rather than failing the cut.
      if (avformat_query_codec(format, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) continue;
    } else {
      continue;  // data streams (time codes and the like) are not copied
    }
    tracks.push_back(t);
  }
  return tracks;
}

bool ExportSession::supportsFileType(const QString &type) const {
  const AVOutputFormat *format = av_guess_format(type.toUtf8().constData(), nullptr, nullptr);
  if (!format) return false;
  if (preset == ExportPreset::AppleM4A)
    return avformat_query_codec(format, AV_CODEC_ID_AAC, FF_COMPLIANCE_NORMAL) == 1;
  const std::vector<Track> tracks = tracksFor(format);
  return std::any_of(tracks.begin(), tracks.end(), [](const Track &t) { return t.video || t.audio; });
}

void ExportSession::setOutput(const QString &path, const QString &type, const QString &base) {
  output = path;
  fileType = type;
  baseName = base.isEmpty() ? QFileInfo(path).completeBaseName() : base;
}

void ExportSession::report(qint64 doneMs) {
  const double f = totalMs > 0 ? std::clamp(double(doneMs) / double(totalMs), 0.0, 1.0) : 0.0;
  fraction.store(f, std::memory_order_relaxed);
}

ExportSession::Outcome ExportSession::run() {
  if (cancelled()) return {Status::Cancelled, {}};
  // Nothing of the source falls inside the segments: an empty file would be no cut at all.
  if (ranges.isEmpty()) return {Status::Failed, {}};
  // A file that took the chosen name before the copy began is never overwritten (or removed).
  const QFileInfo wanted(output);
  if (wanted.exists() || wanted.isSymLink()) return {Status::Failed, errnoText(EEXIST)};
  PendingOutput::removeAbandoned(wanted.absolutePath());
  PendingOutput pending(output);
  if (!pending.isOpen()) return {Status::Failed, errnoText(pending.error())};

  Outcome outcome;
  AVFormatContext *raw = nullptr;
  const QByteArray path = QFile::encodeName(pending.path());
  if (avformat_alloc_output_context2(&raw, nullptr, fileType.toUtf8().constData(), path.constData()) < 0 || !raw) {
    outcome = {Status::Failed, {}};
  } else {
    ff::Output out(raw);
    const int opened = avio_open(&out->pb, path.constData(), AVIO_FLAG_WRITE);
    if (opened < 0) outcome = {Status::Failed, ff::errorText(opened)};
    else outcome = preset == ExportPreset::AppleM4A ? transcode(out.get()) : remux(out.get());
    if (outcome.status == Status::Completed && cancelled()) outcome = {Status::Cancelled, {}};
  }  // the file is closed here
  if (outcome.status != Status::Completed) return outcome;  // pending removes the temporary file
  if (!cutOutputIsWhole(pending.path(), totalMs)) return {Status::Failed, QString::fromUtf8(exporttext::kExportFailed)};
  const QString published = pending.publish(baseName);
  if (published.isEmpty()) return {Status::Failed, errnoText(errno)};
  output = published;
  fraction.store(1.0);
  return outcome;
}
