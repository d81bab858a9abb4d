/*
 * Matches subtitle files to a media file by name, and holds two helpers for track titles and
 * transport stream detection. subtitleFilesBeside lists the folder and passes plain names to
 * subtitleFilesFor, which does the matching without touching the disk; the results then become
 * absolute paths.
 */
#include "core/subtitle_files.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

bool isSubtitleName(const QString &fileName) {
  static const QStringList extensions{"srt", "vtt", "ass", "ssa", "sub"};
  const qsizetype dot = fileName.lastIndexOf('.');
  // Requiring a position above 0 rejects a bare ".srt", which has no name before the dot.
  return dot > 0 && extensions.contains(fileName.mid(dot + 1).toLower());
}

bool isLanguagePart(const QString &part) {
  // ISO 639-1/-2 codes, with a region or script as BCP 47 writes them.
  static const QRegularExpression language(QStringLiteral("^[A-Za-z]{2,3}([-_]([A-Za-z]{2}|[A-Za-z]{4}|[0-9]{3}))?$"));
  return language.match(part).hasMatch();
}

QStringList subtitleFilesFor(const QString &mediaName, const QStringList &folderNames) {
  const QString base = QFileInfo(mediaName).completeBaseName();
  if (base.isEmpty()) return {};
  QString plain;
  QStringList tagged;
  for (const QString &name : folderNames) {
    if (name == mediaName || !isSubtitleName(name)) continue;
    const QString stem = name.left(name.lastIndexOf('.'));
    if (stem == base) {
      // Only the first untagged match in folder order is kept, so "a.ass" and "a.srt" do not both
      // appear.
      if (plain.isEmpty()) plain = name;
    } else if (stem.startsWith(base + '.') && isLanguagePart(stem.mid(base.size() + 1))) {
      tagged << name;
    }
  }
  QCollator order;
  // Digits compare as numbers, so a 2 sorts before a 10.
  order.setNumericMode(true);
  std::sort(tagged.begin(), tagged.end(), [&](const QString &a, const QString &b) { return order.compare(a, b) < 0; });
  if (!plain.isEmpty()) tagged.prepend(plain);
  return tagged;
}

QStringList subtitleFilesBeside(const QString &mediaPath) {
  const QFileInfo media(mediaPath);
  const QDir folder = media.absoluteDir();
  QStringList found;
  for (const QString &name : subtitleFilesFor(media.fileName(), folder.entryList(QDir::Files | QDir::Hidden)))
    found << folder.absoluteFilePath(name);
  return found;
}

QString trackTitle(const QString &engineName, bool audio) {
  static const QRegularExpression made(QStringLiteral("^Track (\\d+)(.*)$"));
  const QRegularExpressionMatch m = made.match(engineName);
  if (!m.hasMatch()) return engineName;
  return (audio ? QStringLiteral("오디오 ") : QStringLiteral("자막 ")) + m.captured(1) + m.captured(2);
}

bool looksLikeTransportStream(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(4 * 192);
  const auto syncedEvery = [&](qsizetype first, qsizetype step) {
    // Checks three sync bytes, at 0, 188 and 376 or at 4, 196 and 388. A file too short to reach
    // the third is refused.
    for (qsizetype at = first; at < first + 3 * step; at += step)
      if (at >= head.size() || head.at(at) != 0x47) return false;
    return true;
  };
  return syncedEvery(0, 188) || syncedEvery(4, 192);
}
