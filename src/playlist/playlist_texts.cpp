/*
 * Builds the strings a playlist row and the count label show, using only the paths and media
 * records handed in, with no file access and no stored state. Title and extension share one rule
 * for where the extension starts.
 */
#include "playlist/playlist_texts.h"

#include "core/formats.h"

#include <QStringList>

namespace playlist {

namespace {

// Position of the dot that starts the extension of the last path component, -1 without one.
qsizetype extensionDot(const QString &path, qsizetype *nameStart) {
  // Without a slash lastIndexOf gives -1, so the name starts at 0. Comparing the dot with that
  // start keeps dots in folder names out: in "/a.b/clip" the dot is at 2 and the name starts at 5,
  // so there is no extension.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype start = slash + 1;
  if (nameStart) *nameStart = start;
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot <= start || dot == path.size() - 1) return -1;
  return dot;
}

}  // namespace

QString titleText(const QString &path) {
  qsizetype start = 0;
  const qsizetype dot = extensionDot(path, &start);
  return dot < 0 ? path.mid(start) : path.mid(start, dot - start);
}

QString extensionText(const QString &path) {
  const qsizetype dot = extensionDot(path, nullptr);
  return dot < 0 ? QString() : path.mid(dot + 1).toUpper();
}

QString metaText(const MediaInfo &info) {
  QStringList parts;
  // A video with an unknown side gets no first part, and the line then begins with the codec.
  if (!info.hasVideo)
    parts << QStringLiteral("오디오");
  else if (info.width > 0 && info.height > 0)
    parts << QStringLiteral("%1×%2").arg(info.width).arg(info.height);
  if (!info.codec.isEmpty()) parts << info.codec;
  if (info.bytes > 0) parts << sizeText(info.bytes);
  return parts.join(QStringLiteral(" · "));
}

QString metaText(const MediaInfo *info, const QString &path) {
  return info ? metaText(*info) : extensionText(path);
}

QString durationText(const MediaInfo *info) {
  return info && info->duration >= 1 ? timeText(info->duration) : QString();
}

QString countText(qsizetype count, std::optional<qint64> totalMs) {
  if (count <= 0) return QStringLiteral("비어 있음");
  if (totalMs && *totalMs > 0) return QStringLiteral("%1개 항목 · %2").arg(count).arg(timeText(*totalMs));
  return QStringLiteral("%1개 항목").arg(count);
}

QString countText(const QList<QUrl> &files, const QHash<QString, MediaInfo> &infos) {
  qint64 total = 0;
  bool known = true;
  // One file without a usable duration ends the sum, because a partial total would read as the
  // whole playing time.
  for (const QUrl &url : files) {
    const auto it = infos.constFind(url.toLocalFile());
    if (it == infos.constEnd() || it->duration < 1) {
      known = false;
      break;
    }
    total += it->duration;
  }
  return countText(files.size(), known ? std::optional<qint64>(total) : std::nullopt);
}

}  // namespace playlist
