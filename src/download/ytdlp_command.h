#pragma once
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

// How the external yt-dlp program is found and started, and which web addresses it is given.
namespace download {

// The JavaScript runtimes yt-dlp may use, tried in this order.
QStringList runtimeCandidates();

// The first candidate that is an executable file, or an empty string.
QString findRuntime(const QStringList &candidates = runtimeCandidates());

// "yt-dlp" beside the program's own executable (besideFolder) when that file is executable, else
// the one found on PATH; when neither exists, the path beside the executable, so that starting it
// fails with the system's own launch error.
QString findYtDlp(const QString &besideFolder);

// The options of the argument list that yt-dlp may not know (older releases); each is left out
// together with its value once yt-dlp has refused it.
inline const QString kProgressDeltaOption = QStringLiteral("--progress-delta");
inline const QString kJsRuntimesOption = QStringLiteral("--js-runtimes");

// The argument list for downloading one address into yt-dlp's working directory, which is the
// chosen folder: yt-dlp trims the folder given with -P and expands "~" and environment variables in
// it, and it prints the saved file's path on a line of its own, so the chosen folder's name never
// reaches it ("-P ." instead). The "FILE:" path is printed as a JSON string ("%(filepath)j"), so
// that line breaks in it cannot split its line; a relative one is relative to that folder. Its intermediate
// files (".part", ".ytdl", fragments) go into partsFolder, a name relative to the working
// directory that belongs to this one download alone ("-P temp:…"). runtime is a JavaScript
// runtime's path or empty; options named in dropped are left out with their values. The address
// always comes last, after "--", so that it can never be read as an option.
QStringList ytDlpArguments(const QString &partsFolder, const QUrl &address, const QString &runtime,
                           const QSet<QString> &dropped = {});

// A fresh name for one download's folder of intermediate files: hidden, ".navelta-download-<UUID>".
QString newPartsFolderName();

// Whether file lies directly in folder: the folder its path names and folder are the same folder
// (compared as canonical paths, so links to it count). yt-dlp trims the folder given with -P and
// expands "~" and environment variables in it, so a folder name with such characters can make it
// save somewhere else, and the reported file is then no file of the chosen folder.
bool savedInFolder(const QString &file, const QString &folder);

// True for a command-line usage error of yt-dlp ("yt-dlp: error: …"), as opposed to the
// "ERROR:" lines it prints about a download.
bool isUsageError(const QString &line);

// The option to leave out before trying the same address once more: the one that a usage error
// says yt-dlp does not know, when it is one of the optional options above and not yet in dropped.
// Empty otherwise (the error then stands as the item's failure).
QString optionToDrop(const QString &usageError, const QSet<QString> &dropped);

// The addresses of the download field: pieces separated by any white space or line breaks.
struct AddressList {
  enum class Problem { None, Empty, Invalid };
  QList<QUrl> addresses;  // all of them, in order, only when problem is None
  Problem problem = Problem::None;
};

// Every piece must be an address with a host and the scheme http or https (any case); one piece
// that is not makes the whole list Invalid. No pieces at all is Empty.
AddressList parseAddresses(const QString &text);

}  // namespace download
