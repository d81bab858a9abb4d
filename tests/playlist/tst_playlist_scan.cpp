/*
 * Checks how files, folders and command-line arguments become playlist entries, and how the stored
 * playback records are keyed and read back. A small tree of empty media files is built once under
 * a temporary root, and the scan tests read it; tests that need odd entries such as FIFOs, sockets
 * or looping links add folders of their own, so the lists expected from the shared folders stay
 * the same. Results are compared as paths relative to that root, in order. The later tests need no
 * tree: they cover the choice of the next row after a removal, the hashed setting keys, and the
 * rule for storing a position near the end.
 */
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "playlist/playlist_scan.h"
#include "child_process.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Creates an empty file, with its folders, and empties one that is already there. A failing
// QVERIFY returns from this helper alone: the failure is recorded, but the calling test runs on.
void touch(const QString &path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
}
// The order of the URLs is kept, so comparing the result with a list checks the sorting as well as
// the contents.
QStringList names(const QList<QUrl> &urls, const QString &root) {
  QStringList out;
  for (const QUrl &u : urls) out << QDir(root).relativeFilePath(u.toLocalFile());
  return out;
}
// SHA-256 computed by coreutils, independently of the code under test.
QString sha256sum(const QByteArray &bytes) {
  QTemporaryDir dir;
  QFile input(dir.filePath("bytes"));
  // An empty result stands for failure; mediaKeys() catches it by checking for 64 digits before it
  // compares keys.
  if (!input.open(QIODevice::WriteOnly) || input.write(bytes) != bytes.size()) return {};
  // Closing flushes the buffered bytes, which must be on disk before another process opens the
  // file by name.
  input.close();
  ChildProcess p;
  p.start("sha256sum", {input.fileName()});
  p.waitForFinished();
  // The tool prints the digest and then the file name; the first 64 characters are the hex digest.
  return QString::fromLatin1(p.readAllStandardOutput().left(64));
}
}  // namespace

class TestPlaylistScan : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // Set in initTestCase(), which Qt Test runs before the data functions too, so their rows can
  // build paths from it. It has no trailing slash, hence the "/" joined on everywhere.
  QString root;

 private slots:
  void initTestCase() {
    root = dir.path();
    // Besides plain clips the tree has a text file, a hidden file, a visible name in a hidden
    // folder, upper-case extensions and numbered episodes, each there for a scan to leave out,
    // accept or sort.
    for (const char *f : {"m/a.mp4", "m/b.mp4", "m/c.txt", "m/sub/d.mp4", "m/.hidden.mp4", "up/CLIP.MKV", "up/x.Mp3",
                          "series/ep10.mkv", "series/ep2.mkv", "series/Ep1.mkv", "series/s2/ep1.mkv", "series/.h/e.mkv",
                          "empty/readme.txt"})
      touch(root + "/" + f);
  }

  void twentyTwoExtensions() {
    // The size together with the full list below pins the set: a format added to the program must
    // be added here as well.
    QCOMPARE(supportedExtensions().size(), 22);
    for (const char *e : {"mp4", "m4v", "mkv", "avi", "mov", "wmv", "webm", "mpg", "mpeg", "ts", "mts", "m2ts", "flv",
                          "ogv", "mp3", "m4a", "wav", "flac", "ogg", "aac", "opus", "aiff"})
      QVERIFY2(isSupportedMediaPath(QString("/x/file.") + e), e);
    QVERIFY(!isSupportedMediaPath("/x/file.txt"));
    // A name that equals an extension but has no dot does not count.
    QVERIFY(!isSupportedMediaPath("/x/mp4"));
    QVERIFY(isSupportedMediaPath("/x/FILE.MP4"));
  }

  void singleFileTakesItsFolder() {
    // The dot segments must be gone from the result. The neighbours listed are those directly in
    // m: neither sub/d.mp4 nor the hidden file appears.
    const ScanResult r = scanURLs({QUrl::fromLocalFile(root + "/m/./sub/../b.mp4")});
    QVERIFY(r.singleFile);
    QCOMPARE(r.single, QUrl::fromLocalFile(root + "/m/b.mp4"));
    QCOMPARE(names(r.found, root), (QStringList{"m/a.mp4", "m/b.mp4"}));
  }

  void upperCaseSingleFile() {
    const ScanResult r = scanURLs({QUrl::fromLocalFile(root + "/up/CLIP.MKV")});
    QVERIFY(r.singleFile);
    QCOMPARE(names(r.found, root), (QStringList{"up/CLIP.MKV", "up/x.Mp3"}));
  }

  // Numbers sort by value and case is ignored: a plain character sort would put ep10 before ep2.
  // Files in the folder come before those of its subfolder s2, and the hidden folder .h is
  // skipped.
  void folderIsRecursiveAndNatural() {
    const ScanResult r = scanURLs({QUrl::fromLocalFile(root + "/series")});
    QVERIFY(!r.singleFile);
    QCOMPARE(names(r.found, root),
             (QStringList{"series/Ep1.mkv", "series/ep2.mkv", "series/ep10.mkv", "series/s2/ep1.mkv"}));
  }

  void duplicatesAndUnsupported() {
    const QUrl a = QUrl::fromLocalFile(root + "/m/a.mp4");
    // Five URLs give two files: the second is the first spelled differently, the web address and
    // the text file are dropped, and missing.mp4 stays, since a path given directly is not dropped
    // here for being absent.
    const ScanResult r = scanURLs({a, QUrl::fromLocalFile(root + "/m/../m/a.mp4"), QUrl("https://example.com/v.mp4"),
                                   QUrl::fromLocalFile(root + "/m/c.txt"), QUrl::fromLocalFile(root + "/m/missing.mp4")});
    QVERIFY(!r.singleFile);
    QCOMPARE(names(r.found, root), (QStringList{"m/a.mp4", "m/missing.mp4"}));
  }

  void nothingFound_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("web address") << QList<QUrl>{QUrl("https://example.com/watch?v=1")};
    QTest::newRow("text file") << QList<QUrl>{QUrl::fromLocalFile(root + "/m/c.txt")};
    QTest::newRow("folder without media") << QList<QUrl>{QUrl::fromLocalFile(root + "/empty")};
    QTest::newRow("nothing") << QList<QUrl>{};
  }
  void nothingFound() {
    QFETCH(QList<QUrl>, urls);
    QVERIFY(scanURLs(urls).found.isEmpty());
  }

  void argumentsBecomeFileURLs() {
    // Four arguments give three URLs, as the empty one is skipped. In the file URI "%20" is
    // decoded, so the name starts with a space.
    const QList<QUrl> urls =
        urlsFromArguments({"m/a.mp4", root + "/m/../m/b.mp4", "file://" + root + "/m/%20x.mp4", ""}, root);
    QCOMPARE(urls.size(), 3);
    QCOMPARE(urls[0], QUrl::fromLocalFile(root + "/m/a.mp4"));
    QCOMPARE(urls[1], QUrl::fromLocalFile(root + "/m/b.mp4"));
    QCOMPARE(urls[2].toLocalFile(), root + "/m/ x.mp4");
  }

  // What a command line (this program's, or one another launch hands over) may open.
  void checkedArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QStringList>("accepted");  // relative to root
    QTest::addColumn<QStringList>("refused");   // the arguments that got a problem line, in order
    const QString m = root + "/m";
    QTest::newRow("relative path, absolute path, folder") << QStringList{"a.mp4", m + "/b.mp4", root + "/series"} << m
                                                         << QStringList{"m/a.mp4", "m/b.mp4", "series"} << QStringList{};
    QTest::newRow("file URI, percent-encoded, with localhost")
        << QStringList{"file://" + root + "/sp/%ED%95%9C%20b.mp4", "file://localhost" + m + "/a.mp4"} << QString("/")
        << QStringList{"sp/한 b.mp4", "m/a.mp4"} << QStringList{};
    // This check looks at whether a path can be opened, not at its extension; scanURLs() is what
    // leaves c.txt out.
    QTest::newRow("unsupported extension is left to the playlist")
        << QStringList{m + "/c.txt"} << QString("/") << QStringList{"m/c.txt"} << QStringList{};
    QTest::newRow("missing files between existing ones")
        << QStringList{"missing.mp4", "a.mp4", root + "/nowhere/z.mkv", "b.mp4"} << m
        << QStringList{"m/a.mp4", "m/b.mp4"} << QStringList{"missing.mp4", root + "/nowhere/z.mkv"};
    // Links are judged by what they lead to: one to a FIFO is refused like the FIFO itself, while
    // the next row accepts one to a regular file.
    QTest::newRow("FIFO, socket, device, link to a FIFO, dangling link")
        << QStringList{root + "/odd/pipe.mp4", root + "/odd/socket.mp4", "/dev/null", root + "/odd/to-pipe.mp4",
                       root + "/odd/dangling.mp4", "a.mp4"}
        << m << QStringList{"m/a.mp4"}
        << QStringList{root + "/odd/pipe.mp4", root + "/odd/socket.mp4", "/dev/null", root + "/odd/to-pipe.mp4",
                       root + "/odd/dangling.mp4"};
    QTest::newRow("link to a file") << QStringList{root + "/odd/to-a.mp4"} << QString("/")
                                    << QStringList{"odd/to-a.mp4"} << QStringList{};
    QTest::newRow("other schemes and remote files")
        << QStringList{"https://example.com/v.mp4", "smb://server/share/v.mp4", "sftp://host" + m + "/a.mp4",
                       "file://otherhost" + m + "/a.mp4", "file:relative.mp4", "a.mp4"}
        << m << QStringList{"m/a.mp4"}
        << QStringList{"https://example.com/v.mp4", "smb://server/share/v.mp4", "sftp://host" + m + "/a.mp4",
                       "file://otherhost" + m + "/a.mp4", "file:relative.mp4"};
    QTest::newRow("a name that only looks like a scheme is a path")
        << QStringList{"javascript:alert(1).mp4"} << m << QStringList{} << QStringList{"javascript:alert(1).mp4"};
    // The working folder "m" is itself relative, so nothing can be resolved against it; the
    // absolute path in the same call is still accepted.
    QTest::newRow("relative paths need an absolute working folder")
        << QStringList{"a.mp4", "../m/a.mp4", m + "/b.mp4"} << QString("m") << QStringList{"m/b.mp4"}
        << QStringList{"a.mp4", "../m/a.mp4"};
    // Empty arguments yield neither a URL nor a problem line.
    QTest::newRow("dot segments, empty arguments")
        << QStringList{"", "./sub/../a.mp4", ""} << m << QStringList{"m/a.mp4"} << QStringList{};
  }
  void checkedArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingDirectory);
    QFETCH(QStringList, accepted);
    QFETCH(QStringList, refused);
    // This body runs once per data row on the same folder, so each step has to cope with what the
    // previous row left behind.
    QDir().mkpath(root + "/odd");
    touch(root + "/sp/한 b.mp4");
    // mkfifo() fails if the name exists, so the FIFO of the previous row goes first.
    QFile::remove(root + "/odd/pipe.mp4");
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/odd/pipe.mp4").constData(), 0600), 0);
    // bind() fails on an existing path as well, so the socket is made once. Its file outlives the
    // closed descriptor, which is all that later rows need.
    if (!QFileInfo::exists(root + "/odd/socket.mp4")) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      QVERIFY(fd >= 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const QByteArray path = QFile::encodeName(root + "/odd/socket.mp4");
      // The address field has a fixed size; strictly less leaves room for the terminating zero,
      // which the zero-initialised struct already holds.
      QVERIFY(size_t(path.size()) < sizeof address.sun_path);
      std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
      QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
      ::close(fd);
    }
    // On later rows these links exist and link() returns false, which is why the results are not
    // checked. Nothing creates gone.mp4, so that link dangles.
    QFile::link(root + "/odd/pipe.mp4", root + "/odd/to-pipe.mp4");
    QFile::link(root + "/odd/gone.mp4", root + "/odd/dangling.mp4");
    QFile::link(root + "/m/a.mp4", root + "/odd/to-a.mp4");

    const ArgumentCheck check = checkOpenArguments(arguments, workingDirectory);
    QCOMPARE(names(check.urls, root), accepted);
    // Checked before the loop, which indexes problems by the positions in refused.
    QCOMPARE(check.problems.size(), refused.size());
    for (qsizetype i = 0; i < refused.size(); ++i)
      QVERIFY2(check.problems[i].startsWith("'" + refused[i] + "': "), qPrintable(check.problems[i]));
  }

  // A folder holding a FIFO with a media extension and a link back to itself: the scan lists the
  // real files once and ends.
  void folderWithFifoAndLoop() {
    const QString folder = root + "/trap";
    touch(folder + "/real.mp4");
    touch(folder + "/inner/deep.mkv");
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe.mp4").constData(), 0600), 0);
    // Following this link would give trap/inner/loop/real.mp4, then
    // trap/inner/loop/inner/loop/real.mp4, and so on without end.
    QVERIFY(QFile::link(folder, folder + "/inner/loop"));
    QVERIFY(QFile::link(folder + "/pipe.mp4", folder + "/to-pipe.mkv"));
    QCOMPARE(names(scanURLs({QUrl::fromLocalFile(folder)}).found, root), (QStringList{"trap/inner/deep.mkv", "trap/real.mp4"}));
    // A single file from that folder lists its neighbours only.
    const ScanResult single = scanURLs({QUrl::fromLocalFile(folder + "/real.mp4")});
    QCOMPARE(names(single.found, root), QStringList{"trap/real.mp4"});
  }

  // In newIndex -1 means that no row is current, in loadRow that nothing is to be loaded. The
  // values carry LL because Qt Test requires each one to have exactly its column's type.
  void removal_data() {
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("index");
    QTest::addColumn<qint64>("row");
    QTest::addColumn<qint64>("newIndex");
    QTest::addColumn<qint64>("loadRow");
    QTest::addColumn<bool>("emptied");
    // Removing row 0 moves the current file from row 2 to row 1; it goes on without a new load.
    QTest::newRow("before current") << 4LL << 2LL << 0LL << 1LL << -1LL << false;
    QTest::newRow("after current") << 4LL << 1LL << 3LL << 1LL << -1LL << false;
    // The following file moves up into the freed row 1, so that same row is loaded. In the next
    // row of the table nothing follows row 3, so the one before it, 2, is taken.
    QTest::newRow("current") << 4LL << 1LL << 1LL << -1LL << 1LL << false;
    QTest::newRow("current last row") << 4LL << 3LL << 3LL << -1LL << 2LL << false;
    QTest::newRow("only row") << 1LL << 0LL << 0LL << -1LL << -1LL << true;
    QTest::newRow("nothing loaded") << 3LL << -1LL << 1LL << -1LL << 1LL << false;
  }
  void removal() {
    QFETCH(qint64, count);
    QFETCH(qint64, index);
    QFETCH(qint64, row);
    const RemovalPlan p = planRemoval(count, index, row);
    QTEST(p.newIndex, "newIndex");
    QTEST(p.loadRow, "loadRow");
    QTEST(p.emptied, "emptied");
    // With nothing loaded the index is -1, which matches no row, so this is false there.
    QCOMPARE(p.removedCurrent, row == index);
  }

  void mediaKeys_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("ascii") << "/home/u/Videos/clip.mp4";
    QTest::newRow("korean") << QString::fromUtf8("/home/u/동영상/여름 휴가.mkv");
    QTest::newRow("quotes and backslash") << "/tmp/a \"b\" \\c.mp4";
  }
  void mediaKeys() {
    QFETCH(QString, path);
    // The hash covers the path's UTF-8 bytes as they are, without percent-encoding or quoting.
    // Both keys share it, so segmentsKeyFor() needs just the position key, not the path.
    const QString hex = sha256sum(path.toUtf8());
    QCOMPARE(hex.size(), 64);
    QCOMPARE(mediaKey(path), "position." + hex);
    QCOMPARE(segmentsKeyFor(mediaKey(path)), "segments." + hex);
  }

  // From 1500 ms before the end onwards, 0 is stored in place of the position: with a length of
  // 60000 the limit is 58500, so 58499 is kept and 58500 becomes 0.
  void positionRecordEndRule_data() {
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("length");
    // 0 is a real stored value, so a separate number has to mark the rows that expect an empty
    // record.
    QTest::addColumn<qint64>("stored");  // -2: nothing stored
    QTest::newRow("middle") << 58000LL << 60000LL << 58000LL;
    QTest::newRow("58500 is before the last 1500") << 58499LL << 60000LL << 58499LL;
    QTest::newRow("exactly 1500 before the end") << 58500LL << 60000LL << 0LL;
    QTest::newRow("59000") << 59000LL << 60000LL << 0LL;
    QTest::newRow("zero") << 0LL << 60000LL << 0LL;
    QTest::newRow("negative position") << -1LL << 60000LL << -2LL;
    QTest::newRow("unknown length") << 5000LL << 0LL << -2LL;
  }
  void positionRecordEndRule() {
    QFETCH(qint64, position);
    QFETCH(qint64, length);
    QFETCH(qint64, stored);
    const QVariantList r = positionRecord(position, length);
    if (stored == -2) {
      // An empty record has no fields, so the test must leave before it indexes them.
      QVERIFY(r.isEmpty());
      return;
    }
    QCOMPARE(r.size(), 4);
    QCOMPARE(r[0].toLongLong(), stored);
    QCOMPARE(r[1].toLongLong(), -1LL);
    QCOMPARE(r[2].toLongLong(), -1LL);
    QCOMPARE(r[3].toLongLong(), length);
  }

  void watchedFractionFromStoredRecords() {
    // Through the real settings file, so numbers come back the way the INI format gives them.
    auto &s = platform::Settings::shared();
    s.setValue("position.w1", positionRecord(30000, 60000));
    // A record with a position and no length, for which watchedFraction() has to use the length
    // passed to it.
    s.setValue("position.w2", QVariantList{QVariant(15000LL)});
    // The second QSettings below reads the file, so the changes have to be written first.
    s.sync();
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
    QCOMPARE(watchedFraction(raw.value("position.w1").toList(), 0), 0.5);
    // The length passed is 0, so the 60000 comes from the record: 30000 / 60000 = 0.5.
    QCOMPARE(watchedFraction(s.listValue("position.w1"), 0), 0.5);
    // 15000 / 60000 = 0.25 with the length passed in; in the next check neither source has a
    // length, and the result is 0.
    QCOMPARE(watchedFraction(s.listValue("position.w2"), 60000), 0.25);
    QCOMPARE(watchedFraction(s.listValue("position.w2"), 0), 0.0);
    QCOMPARE(watchedFraction({}, 60000), 0.0);
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestPlaylistScan)
#include "tst_playlist_scan.moc"
