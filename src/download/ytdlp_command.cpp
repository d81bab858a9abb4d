/*
 * Turns the text of the download field into checked web addresses, locates the yt-dlp program and
 * a JavaScript runtime, and builds the argument list for one address. After a run, the same code
 * judges whether the reported file landed in the chosen folder and whether a refused option
 * justifies another try. The functions keep no state between calls: the caller carries the set of
 * dropped options from one attempt to the next.
 */
#include "download/ytdlp_command.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

namespace download {

QStringList runtimeCandidates() {
  return {QStringLiteral("/usr/bin/node"), QStringLiteral("/usr/local/bin/node")};
}

// The file test matters because directories usually carry the execute bit too; symbolic links are
// followed.
static bool isExecutableFile(const QString &path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

QString findRuntime(const QStringList &candidates) {
  for (const QString &path : candidates)
    if (isExecutableFile(path)) return path;
  return {};
}

QString findYtDlp(const QString &besideFolder) {
  const QString beside = QDir(besideFolder).filePath(QStringLiteral("yt-dlp"));
  if (isExecutableFile(beside)) return beside;
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  return onPath.isEmpty() ? beside : onPath;
}

QStringList ytDlpArguments(const QString &partsFolder, const QUrl &address, const QString &runtime,
                           const QSet<QString> &dropped) {
  QStringList args = {"--ignore-config", "--no-playlist", "--no-cache-dir", "--no-warnings",
                      "--newline", "--progress"};
  if (!dropped.contains(kProgressDeltaOption)) args << kProgressDeltaOption << "1";
  // Printing makes yt-dlp quiet and may make it only simulate, so --progress and --no-simulate
  // restore the reports and the download.
  args << "--progress-template" << "download:%(progress._percent_str)s"
       << "--print" << "after_move:FILE:%(filepath)j"
       << "--no-simulate" << "--no-overwrites"
       << "--socket-timeout" << "20"
       << "-f" << "best/bestaudio"
       << "-P" << "." << "-P" << QStringLiteral("temp:") + partsFolder
       << "-o" << "%(title).120B [%(id)s].%(ext)s";
  if (!runtime.isEmpty() && !dropped.contains(kJsRuntimesOption))
    args << kJsRuntimesOption << QStringLiteral("node:") + runtime;
  args << "--" << address.toString(QUrl::FullyEncoded);
  return args;
}

QString newPartsFolderName() {
  return QStringLiteral(".navelta-download-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A path that does not exist has an empty canonical form, so without the empty check two missing
// folders would compare equal. A relative file is resolved against this program's current
// directory.
bool savedInFolder(const QString &file, const QString &folder) {
  const QString parent = QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();
  return !parent.isEmpty() && parent == QFileInfo(folder).canonicalFilePath();
}

// optparse's form: "<program>: error: <message>".
static const QRegularExpression &usageErrorPattern() {
  static const QRegularExpression re(QStringLiteral("^[^\\s:]+: error: (.*)$"));
  return re;
}

bool isUsageError(const QString &line) { return usageErrorPattern().match(line).hasMatch(); }

// For "yt-dlp: error: no such option: --js-runtimes" the first match captures "no such option:
// --js-runtimes" and the second the option itself. An option already in dropped yields empty,
// which keeps retries from repeating endlessly.
QString optionToDrop(const QString &usageError, const QSet<QString> &dropped) {
  const QRegularExpressionMatch usage = usageErrorPattern().match(usageError);
  if (!usage.hasMatch()) return {};
  static const QRegularExpression unknown(QStringLiteral("^no such option: (\\S+)$"));
  const QRegularExpressionMatch m = unknown.match(usage.captured(1).trimmed());
  if (!m.hasMatch()) return {};
  const QString option = m.captured(1);
  if (option != kProgressDeltaOption && option != kJsRuntimesOption) return {};
  return dropped.contains(option) ? QString() : option;
}

AddressList parseAddresses(const QString &text) {
  // With Unicode properties, \s also splits at no-break and ideographic spaces.
  static const QRegularExpression space(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  AddressList list;
  for (const QString &piece : text.split(space, Qt::SkipEmptyParts)) {
    const QUrl url(piece);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
      // Addresses accepted before the bad piece are discarded, so a partial list never reaches the
      // caller.
      list.addresses.clear();
      list.problem = AddressList::Problem::Invalid;
      return list;
    }
    list.addresses << url;
  }
  if (list.addresses.isEmpty()) list.problem = AddressList::Problem::Empty;
  return list;
}

}  // namespace download
