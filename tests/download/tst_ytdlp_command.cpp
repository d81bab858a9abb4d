// The yt-dlp command line: the argument list with and without a JavaScript runtime and with
// refused options left out, where yt-dlp and the runtime are found, which addresses are accepted,
// and when a usage error makes the same item run once more.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "download/ytdlp_command.h"
#include "support/test_env.h"

using download::AddressList;

namespace {

// The fixed part of the list up to the output template, with the progress interval in place.
QStringList head(const QString &parts, bool progressDelta = true) {
  // The list is spelled out literally instead of being taken from the command code, so any option
  // added, removed or moved there shows up as a mismatch in arguments(). Order counts, because
  // QStringList comparison is element by element.
  QStringList args = {"--ignore-config", "--no-playlist", "--no-cache-dir", "--no-warnings",
                      "--newline", "--progress"};
  // Option and value are two separate elements and go together; leaving "1" behind alone would
  // turn it into a positional argument. Passing false therefore makes the list two elements
  // shorter.
  if (progressDelta) args << "--progress-delta" << "1";
  // "-P ." saves relative to the working directory, while "temp:" sends intermediate files to the
  // folder named by parts. The "j" conversion prints the path as JSON, so a line break in it stays
  // escaped and the FILE: report remains one line. --print makes yt-dlp quiet, which is why
  // --progress has to be given as well. ".120B" cuts the title at 120 bytes, not characters, so a
  // Hangul title at three bytes a syllable keeps about 40.
  args << "--progress-template" << "download:%(progress._percent_str)s" << "--print"
       << "after_move:FILE:%(filepath)j" << "--no-simulate" << "--no-overwrites"
       << "--socket-timeout" << "20" << "-f" << "best/bestaudio" << "-P" << "." << "-P" << "temp:" + parts << "-o"
       << "%(title).120B [%(id)s].%(ext)s";
  return args;
}

bool writeFile(const QString &path, bool executable) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write("#!/bin/sh\nexit 0\n");
  f.close();
  QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  if (executable) p |= QFileDevice::ExeOwner;
  return f.setPermissions(p);
}

}  // namespace

// Qt Test calls each "_data" slot first to fill a table, then runs the slot of the same name once
// per row, fetching columns by name. A column renamed or retyped in one of the pair must be
// changed in the other too.
class TestYtDlpCommand : public QObject {
  Q_OBJECT
 private slots:
  void arguments_data();
  void arguments();
  void addressIsOneArgumentAfterDoubleDash_data();
  void addressIsOneArgumentAfterDoubleDash();
  void findRuntime();
  void findYtDlp();
  void addresses_data();
  void addresses();
  void retryRule_data();
  void retryRule();
  void savedInFolder_data();
  void savedInFolder();
};

// An empty runtime stands for none found, and dropped holds the options an earlier start refused.
// Whatever is left out, "--" and the address have to close the list.
void TestYtDlpCommand::arguments_data() {
  QTest::addColumn<QString>("runtime");
  QTest::addColumn<QStringList>("dropped");
  QTest::addColumn<QStringList>("expected");
  const QString folder = ".navelta-download-1";
  const QString url = "https://example.com/watch?v=abc";
  QTest::newRow("no runtime") << QString() << QStringList()
                              << (head(folder) << "--" << url);
  QTest::newRow("runtime") << "/usr/bin/node" << QStringList()
                           << (head(folder) << "--js-runtimes" << "node:/usr/bin/node" << "--" << url);
  QTest::newRow("progress interval refused") << "/usr/local/bin/node" << QStringList{"--progress-delta"}
      << (head(folder, false) << "--js-runtimes" << "node:/usr/local/bin/node" << "--" << url);
  QTest::newRow("runtime option refused") << "/usr/bin/node" << QStringList{"--js-runtimes"}
                                          << (head(folder) << "--" << url);
  // Named in the opposite order to the command line on purpose or not, the row's result is the
  // same: arguments() turns the list into a set, so order carries no meaning.
  QTest::newRow("both refused") << "/usr/bin/node" << QStringList{"--js-runtimes", "--progress-delta"}
                                << (head(folder, false) << "--" << url);
}

void TestYtDlpCommand::arguments() {
  QFETCH(QString, runtime);
  QFETCH(QStringList, dropped);
  QFETCH(QStringList, expected);
  // The table carries a QStringList, while ytDlpArguments() takes the dropped options as a set.
  const QSet<QString> droppedSet(dropped.begin(), dropped.end());
  QCOMPARE(download::ytDlpArguments(".navelta-download-1", QUrl("https://example.com/watch?v=abc"),
                                    runtime, droppedSet),
           expected);
}

void TestYtDlpCommand::addressIsOneArgumentAfterDoubleDash_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("passed");
  // Only "|" and the backtick get percent-encoded here; ";", "&", "$", parentheses and single
  // quotes stay as typed. The address is expected as one plain list element, with no shell quoting
  // added.
  QTest::newRow("shell characters") << "https://example.com/a;b&c|d$(e)`f`'g'"
                                    << "https://example.com/a;b&c%7Cd$(e)%60f%60'g'";
  QTest::newRow("quotes") << "https://example.com/\"quoted\"" << "https://example.com/%22quoted%22";
  // The %20 must come through unchanged: encoding it a second time would give %2520 and a
  // different address.
  QTest::newRow("option-like path") << "https://example.com/--exec=rm%20-rf"
                                    << "https://example.com/--exec=rm%20-rf";
  QTest::newRow("non-ASCII") << "https://example.com/영상" << "https://example.com/%EC%98%81%EC%83%81";
  QTest::newRow("upper-case scheme and host") << "HTTPS://Example.COM/x" << "https://example.com/x";
}

void TestYtDlpCommand::addressIsOneArgumentAfterDoubleDash() {
  QFETCH(QString, typed);
  QFETCH(QString, passed);
  const AddressList list = download::parseAddresses(typed);
  QCOMPARE(list.problem, AddressList::Problem::None);
  QCOMPARE(list.addresses.size(), 1);
  const QStringList args = download::ytDlpArguments("/tmp", list.addresses.first(), "/usr/bin/node");
  // The four extra elements are "--js-runtimes", its "node:" value, "--" and the address. An
  // address split in two, or an option slipped in, changes this count.
  QCOMPARE(args.size(), head("/tmp").size() + 4);
  QCOMPARE(args.at(args.size() - 2), QString("--"));
  QCOMPARE(args.last(), passed);
  // count() matches whole elements, so the "--" at the start of other options does not add to it.
  QCOMPARE(args.count("--"), 1);
}

void TestYtDlpCommand::findRuntime() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString plain = dir.filePath("plain"), exe = dir.filePath("exe"), other = dir.filePath("other");
  QVERIFY(writeFile(plain, false));
  QVERIFY(writeFile(exe, true));
  QVERIFY(writeFile(other, true));
  // Directories normally carry the execute bit, so a check of that bit alone would accept this one
  // as a runtime.
  QVERIFY(QDir(dir.path()).mkdir("folder"));
  // The three unusable candidates come first and must be skipped; exe is then chosen over other
  // because it is earlier in the list.
  QCOMPARE(download::findRuntime({dir.filePath("missing"), plain, dir.filePath("folder"), exe, other}), exe);
  QCOMPARE(download::findRuntime({dir.filePath("missing"), plain}), QString());
  // Pins the default search order: /usr/bin is tried before /usr/local/bin.
  QCOMPARE(download::runtimeCandidates(), (QStringList{"/usr/bin/node", "/usr/local/bin/node"}));
}

// The steps build on each other: each check relies on the files left by the ones before it, so
// they cannot be reordered.
void TestYtDlpCommand::findYtDlp() {
  QTemporaryDir beside, onPath, empty;
  QVERIFY(beside.isValid() && onPath.isValid() && empty.isValid());
  const QByteArray oldPath = qgetenv("PATH");
  // A failing QVERIFY or QCOMPARE returns from the function at once; the guard still puts PATH
  // back, so later tests do not inherit the temporary one.
  auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
  // PATH is replaced, not extended, so a yt-dlp installed on the machine cannot be found. The
  // empty folder comes first to show that the search goes on to the next entry.
  qputenv("PATH", (empty.path() + ":" + onPath.path()).toUtf8());

  // Nothing anywhere: the path beside the executable, so the launch error names it.
  QCOMPARE(download::findYtDlp(beside.path()), beside.filePath("yt-dlp"));
  // On PATH only.
  QVERIFY(writeFile(onPath.filePath("yt-dlp"), true));
  QCOMPARE(download::findYtDlp(beside.path()), onPath.filePath("yt-dlp"));
  // A file beside the executable that cannot run does not count.
  QVERIFY(writeFile(beside.filePath("yt-dlp"), false));
  QCOMPARE(download::findYtDlp(beside.path()), onPath.filePath("yt-dlp"));
  // Beside the executable wins over PATH.
  QVERIFY(QFile::setPermissions(beside.filePath("yt-dlp"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  QCOMPARE(download::findYtDlp(beside.path()), beside.filePath("yt-dlp"));
}

void TestYtDlpCommand::addresses_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("problem");
  QTest::addColumn<QStringList>("expected");
  // The enumerators travel as int to match the column type and the int(list.problem) comparison in
  // addresses().
  const int none = int(AddressList::Problem::None), empty = int(AddressList::Problem::Empty),
            invalid = int(AddressList::Problem::Invalid);
  QTest::newRow("one") << "https://example.com/v/1" << none << QStringList{"https://example.com/v/1"};
  QTest::newRow("line break") << "https://a.example/1\nhttp://b.example/2" << none
                              << QStringList{"https://a.example/1", "http://b.example/2"};
  // The no-break space U+00A0 and the line separator U+2028 separate addresses just like ASCII
  // white space, and runs of separators yield no empty entries: three addresses come out.
  QTest::newRow("mixed white space") << "  https://a.example/1 \t\r\n\n http://b.example/2\u00a0https://c.example/3\u2028 "
                                     << none
                                     << QStringList{"https://a.example/1", "http://b.example/2", "https://c.example/3"};
  QTest::newRow("scheme in capitals") << "HTTP://a.example/1 HtTpS://b.example/2" << none
                                      << QStringList{"http://a.example/1", "https://b.example/2"};
  QTest::newRow("loopback with port") << "http://127.0.0.1:8123/clip.mp4" << none
                                      << QStringList{"http://127.0.0.1:8123/clip.mp4"};
  QTest::newRow("nothing") << "" << empty << QStringList();
  QTest::newRow("only white space") << " \n\t " << empty << QStringList();
  // One bad word rejects the whole text: the expected list is empty although two of the three
  // addresses are valid.
  QTest::newRow("ftp among valid") << "https://a.example/1 ftp://b.example/2 https://c.example/3" << invalid
                                   << QStringList();
  QTest::newRow("bare word among valid") << "https://a.example/1 video" << invalid << QStringList();
  QTest::newRow("host without scheme") << "example.com/watch" << invalid << QStringList();
  QTest::newRow("scheme without host") << "https://" << invalid << QStringList();
  // This parses as a URL with a scheme and a path but no host, so checking the scheme alone would
  // not reject it.
  QTest::newRow("http without slashes") << "http:example.com" << invalid << QStringList();
  QTest::newRow("option word") << "https://a.example/1 --exec=touch" << invalid << QStringList();
  QTest::newRow("file address") << "file:///etc/passwd" << invalid << QStringList();
  QTest::newRow("javascript") << "javascript:alert(1)" << invalid << QStringList();
  // Ports end at 65535, so QUrl treats this address as invalid.
  QTest::newRow("port out of range") << "https://a.example:99999/x" << invalid << QStringList();
}

void TestYtDlpCommand::addresses() {
  QFETCH(QString, text);
  QFETCH(int, problem);
  QFETCH(QStringList, expected);
  const AddressList list = download::parseAddresses(text);
  QCOMPARE(int(list.problem), problem);
  QStringList got;
  for (const QUrl &u : list.addresses) got << u.toString(QUrl::FullyEncoded);
  QCOMPARE(got, expected);
}

// The usage column is the answer of isUsageError(), the option column that of optionToDrop(). An
// empty option means there is nothing to leave out, hence no reason to run the item again.
void TestYtDlpCommand::retryRule_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QStringList>("dropped");
  QTest::addColumn<bool>("usage");
  QTest::addColumn<QString>("option");
  QTest::newRow("old yt-dlp, progress interval") << "yt-dlp: error: no such option: --progress-delta"
                                                 << QStringList() << true << "--progress-delta";
  // The second step of a retry chain: the progress interval is already gone and the next start
  // complains about the runtime option.
  QTest::newRow("old yt-dlp, runtime") << "yt-dlp: error: no such option: --js-runtimes"
                                       << QStringList{"--progress-delta"} << true << "--js-runtimes";
  // Leaving out the same option twice would repeat the identical command, so an empty answer here
  // is what keeps retries from going on forever.
  QTest::newRow("already left out") << "yt-dlp: error: no such option: --progress-delta"
                                    << QStringList{"--progress-delta"} << true << QString();
  QTest::newRow("other unknown option") << "yt-dlp: error: no such option: --no-simulate" << QStringList()
                                        << true << QString();
  // Naming a droppable option is not enough; the message must say that the option is unknown.
  QTest::newRow("bad value of a known option") << "yt-dlp: error: option --progress-delta: invalid integer value: 'x'"
                                               << QStringList() << true << QString();
  // The program name before ": error:" varies with how yt-dlp is started, so the match must not
  // depend on it.
  QTest::newRow("run as a module") << "__main__.py: error: no such option: --js-runtimes" << QStringList()
                                   << true << "--js-runtimes";
  QTest::newRow("download error naming the option") << "ERROR: no such option: --progress-delta"
                                                    << QStringList() << false << QString();
  QTest::newRow("usage line") << "Usage: yt-dlp [OPTIONS] URL [URL...]" << QStringList() << false << QString();
  QTest::newRow("empty") << "" << QStringList() << false << QString();
}

void TestYtDlpCommand::retryRule() {
  QFETCH(QString, line);
  QFETCH(QStringList, dropped);
  QFETCH(bool, usage);
  QFETCH(QString, option);
  QCOMPARE(download::isUsageError(line), usage);
  QCOMPARE(download::optionToDrop(line, QSet<QString>(dropped.begin(), dropped.end())), option);
}

// Folders made in a temporary folder: "받은 영상", "받은 영상 " (with a trailing space), its
// subfolder "sub", and "link" (a link to "받은 영상").
void TestYtDlpCommand::savedInFolder_data() {
  // Both paths are relative to the temporary folder made in savedInFolder(). The .mp4 files
  // themselves are never created, so the answer has to come from the folder part of the path.
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("folder");
  QTest::addColumn<bool>("inside");
  QTest::newRow("in the folder") << "받은 영상/a.mp4" << "받은 영상" << true;
  QTest::newRow("folder given with a slash") << "받은 영상/a.mp4" << "받은 영상/" << true;
  QTest::newRow("path with dot segments") << "받은 영상/sub/../a.mp4" << "받은 영상" << true;
  QTest::newRow("through a link") << "link/a.mp4" << "받은 영상" << true;
  QTest::newRow("folder through a link") << "받은 영상/a.mp4" << "link" << true;
  // Both folders exist and differ only in the trailing space, so a comparison that trims names
  // would wrongly answer true.
  QTest::newRow("trimmed name") << "받은 영상/a.mp4" << "받은 영상 " << false;
  // Only the file's immediate folder counts; a path prefix match would accept this one.
  QTest::newRow("in a subfolder") << "받은 영상/sub/a.mp4" << "받은 영상" << false;
  QTest::newRow("beside the folder") << "a.mp4" << "받은 영상" << false;
  // The two names agree as text, but the folder is never made, and a folder that does not exist
  // contains nothing.
  QTest::newRow("folder that is not there") << "gone/a.mp4" << "gone" << false;
}

void TestYtDlpCommand::savedInFolder() {
  QFETCH(QString, file);
  QFETCH(QString, folder);
  QFETCH(bool, inside);
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath("받은 영상/sub") && QDir(dir.path()).mkpath("받은 영상 "));
  // The first argument is the target and the second the link's own path; the link rows need it to
  // resolve to the real folder.
  QVERIFY(QFile::link(dir.filePath("받은 영상"), dir.filePath("link")));
  QCOMPARE(download::savedInFolder(dir.filePath(file), dir.filePath(folder)), inside);
}

NAVELTA_TEST_GUILESS_MAIN(TestYtDlpCommand)
#include "tst_ytdlp_command.moc"
