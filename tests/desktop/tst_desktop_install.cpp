// What `cmake --install` puts on a system: the program, a desktop entry that desktop-file-validate
// accepts and that claims every media type the playlist opens, and the application icon.
#include "desktop/media_types.h"
#include "playlist/playlist_scan.h"
#include "test_env.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include "child_process.h"
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Collects the keys of the [Desktop Entry] group, so a Name inside another group cannot replace
// the main one. A file that does not open gives an empty map, and a key that appears twice keeps
// its last value.
QMap<QString, QString> readDesktopEntry(const QString &path) {
  QMap<QString, QString> entry;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return entry;
  bool inGroup = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      // Every header decides anew whether the lines after it count, so collecting stops at the
      // next group.
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    // Splits at the first "=", so a value may hold more of them. A line without "=" (-1) or with
    // nothing before it (0) is skipped.
    if (inGroup && eq > 0) entry.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  return entry;
}

// Desktop lists end in a semicolon: "a;b;" splits into "a", "b" and "", and that last empty item
// is dropped. An empty item in the middle stays and makes the comparison with the expected types
// fail.
QStringList listValue(const QString &value) {
  QStringList items = value.split(';');
  if (!items.isEmpty() && items.last().isEmpty()) items.removeLast();
  return items;
}

// One precomposed Hangul syllable (U+AC00 to U+D7A3) is enough; single jamo letters do not count.
bool hasHangul(const QString &text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
}
}  // namespace

// The install runs once, in initTestCase, and the tests then only read the tree under prefix, so
// they do not depend on each other's order. QTemporaryDir removes the tree at the end.
class TestDesktopInstall : public QObject {
  Q_OBJECT
  QTemporaryDir prefix;
  QString desktopFile() const { return prefix.filePath("share/applications/navelta.desktop"); }
  QString iconFile() const { return prefix.filePath("share/icons/hicolor/scalable/apps/navelta.svg"); }

private slots:
  void initTestCase() {
    QVERIFY(prefix.isValid());
    ChildProcess install;
    // Merged output lets the failure message below show what cmake wrote to stderr as well.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(NAVELTA_CMAKE, {"--install", NAVELTA_BUILD_DIR, "--prefix", prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
  }

  void installsTheProgramAndNothingElseRunnable() {
    const QFileInfo program(prefix.filePath("bin/navelta"));
    QVERIFY(program.isFile());
    QVERIFY(program.isExecutable());
    QVERIFY(QFileInfo(desktopFile()).isFile());
    QVERIFY(QFileInfo(iconFile()).isFile());
    // Both lists are filled in one walk over the whole tree and compared as lists, so a failure
    // prints the names of the stray files.
    QStringList runnable;
    QStringList testsOrBenchmarks;
    // Hidden files are walked too, so a stray dot file cannot slip past the check.
    QDirIterator it(prefix.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo file(it.next());
      // Paths relative to the prefix keep the random name of the temporary directory out of the
      // comparison.
      const QString relative = QDir(prefix.path()).relativeFilePath(file.filePath());
      if (file.isExecutable()) runnable << relative;
      if (file.fileName().startsWith("tst_") || file.fileName().startsWith("bench_")) testsOrBenchmarks << relative;
    }
    QCOMPARE(runnable, QStringList{"bin/navelta"});
    QCOMPARE(testsOrBenchmarks, QStringList{});
  }

  void desktopFileValidates() {
    ChildProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {desktopFile()});
    // waitForFinished also returns false when the program could not be started, which is why the
    // message names the package.
    QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate (package desktop-file-utils) did not run");
    const QByteArray output = validate.readAll();
    QCOMPARE(validate.exitCode(), 0);
    QVERIFY2(output.trimmed().isEmpty(), output.constData());  // not even a warning or a hint
  }

  void desktopEntryKeys_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("type") << "Type" << "Application";
    QTest::newRow("name") << "Name" << "NAVELTA";
    QTest::newRow("exec") << "Exec" << "navelta %U";
    QTest::newRow("icon") << "Icon" << "navelta";
    QTest::newRow("terminal") << "Terminal" << "false";
    QTest::newRow("categories") << "Categories" << "AudioVideo;Player;Video;Audio;";
  }
  // A missing key reads as an empty string and so fails, since no expected value is empty.
  void desktopEntryKeys() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(readDesktopEntry(desktopFile()).value(key), value);
  }

  // The untranslated GenericName must be free of Hangul and the ko one must contain it, which
  // catches swapped or copied texts. Name[ko] only has to be present, in whatever script.
  void namesInEnglishAndKorean() {
    const auto entry = readDesktopEntry(desktopFile());
    QVERIFY(!entry.value("Name[ko]").isEmpty());
    QVERIFY(!entry.value("GenericName").isEmpty());
    QVERIFY(!hasHangul(entry.value("GenericName")));
    QVERIFY(hasHangul(entry.value("GenericName[ko]")));
  }

  // Every listed type is a real one, and the file manager offers NAVELTA for each extension the
  // playlist accepts. The MPRIS service announces the same list.
  void mimeTypesCoverEveryExtension() {
    const QStringList listed = listValue(readDesktopEntry(desktopFile()).value("MimeType"));
    // Compared as sets: the order in the desktop entry is free, but a type missing on either side
    // fails.
    QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()),
             QSet<QString>(mediaMimeTypes().cbegin(), mediaMimeTypes().cend()));
    QMimeDatabase db;
    for (const QString &name : listed) QVERIFY2(db.mimeTypeForName(name).isValid(), qPrintable(name));
    // Pins the number of extensions, so whoever adds or removes one is led here to check the MIME
    // types as well.
    QCOMPARE(supportedExtensions().size(), 22);
    for (const QString &extension : supportedExtensions()) {
      // An extension is claimed when the system's MIME database gives it as a suffix of at least
      // one listed type. Suffixes come without the dot, as "mkv".
      const bool claimed = std::any_of(listed.cbegin(), listed.cend(), [&](const QString &name) {
        return db.mimeTypeForName(name).suffixes().contains(extension);
      });
      QVERIFY2(claimed, qPrintable("no MIME type for ." + extension));
    }
  }

  // A dark rounded tile (transparent corners) with the accent-coloured play mark in the middle.
  void iconDrawsThePlayMark() {
    QSvgRenderer svg(iconFile());
    QVERIFY(svg.isValid());
    QImage image(128, 128, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without this fill the check for a transparent corner
    // would read leftovers.
    image.fill(Qt::transparent);
    {
      // The inner block ends the painter before the pixels are read.
      QPainter painter(&image);
      svg.render(&painter);
    }
    // Two pixels in from the corner still lies outside the rounded edge of the tile.
    QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
    const QColor tile = image.pixelColor(20, 64);
    QCOMPARE(tile.alpha(), 255);
    QVERIFY(tile.red() < 60 && tile.green() < 60 && tile.blue() < 60);
    const QColor mark = image.pixelColor(66, 64);
    QCOMPARE(mark.alpha(), 255);
    // Allows two steps per channel for rounding while drawing: red from 253, green 120 to 124,
    // blue 67 to 71.
    QVERIFY(qAbs(mark.red() - 255) <= 2 && qAbs(mark.green() - 122) <= 2 && qAbs(mark.blue() - 69) <= 2);
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestDesktopInstall)
#include "tst_desktop_install.moc"
