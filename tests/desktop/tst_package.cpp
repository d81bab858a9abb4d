// The Debian package as `cpack -G DEB` makes it from this build: its control data, the files it
// puts on a system, dependencies that this Debian 12 system satisfies as apt would check them,
// an AppStream metainfo file that validates and agrees with the program, and a program that runs
// from the unpacked files.
#include "desktop/instance_channel.h"
#include "test_env.h"

#include <QDir>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Output {
  int status = -1;
  QString out, err;
};
Output run(const QString &program, const QStringList &arguments, int timeoutMs = 60000) {
  QProcess process;
  process.start(program, arguments);
  Output result;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    result.err = program + " did not finish";
    return result;
  }
  if (process.exitStatus() == QProcess::NormalExit) result.status = process.exitCode();
  result.out = QString::fromUtf8(process.readAllStandardOutput());
  result.err += QString::fromUtf8(process.readAllStandardError());
  return result;
}
}  // namespace

class TestPackage : public QObject {
  Q_OBJECT
  QTemporaryDir out;
  QString deb;
  QString unpacked() const { return out.filePath("root"); }
  QString field(const QString &name) {
    return run("dpkg-deb", {"-f", deb, name}).out.trimmed();
  }

private slots:
  void initTestCase() {
    QVERIFY(out.isValid());
    const Output made = run(NAVELTA_CPACK, {"-G", "DEB", "--config", NAVELTA_BUILD_DIR "/CPackConfig.cmake", "-B", out.path()},
                            300000);
    QVERIFY2(made.status == 0, qPrintable(made.out + made.err));
    const QStringList debs = QDir(out.path()).entryList({"navelta_*.deb"}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    deb = out.filePath(debs.first());
    const Output arch = run("dpkg", {"--print-architecture"});
    QCOMPARE(debs.first(), QString("navelta_" NAVELTA_PROJECT_VERSION "-1_%1.deb").arg(arch.out.trimmed()));
    QVERIFY(QDir().mkpath(unpacked()));
    const Output extracted = run("dpkg-deb", {"-x", deb, unpacked()});
    QVERIFY2(extracted.status == 0, qPrintable(extracted.err));
  }

  void controlFields_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("Package") << "Package" << "navelta";
    QTest::newRow("Version") << "Version" << NAVELTA_PROJECT_VERSION "-1";
    QTest::newRow("Architecture") << "Architecture" << run("dpkg", {"--print-architecture"}).out.trimmed();
    QTest::newRow("Section") << "Section" << "video";
  }
  void controlFields() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QCOMPARE(field(name), value);
    QVERIFY(field("Maintainer").contains('@'));
    QVERIFY(field("Description").startsWith("video and audio player"));
  }

  // The engine with its plug-ins and the plug-in cache trigger, FFmpeg 5.1 and Qt 6 with its
  // wayland platform plugin and its translations (Qt's buttons and panels in Korean), by the names of
  // Debian 12's packages.
  void dependsOnEngineFFmpegAndQt() {
    const QString depends = field("Depends");
    QStringList names;
    for (const QString &clause : depends.split(',', Qt::SkipEmptyParts)) names << clause.trimmed().section(' ', 0, 0);
    for (const char *package : {"libvlc5", "vlc-plugin-base", "libvlc-bin", "libavformat59", "libavcodec59",
                                "libavutil57", "libswscale6", "libswresample4", "libqt6core6", "libqt6gui6",
                                "libqt6widgets6", "libqt6dbus6", "libqt6opengl6", "libqt6openglwidgets6",
                                "qt6-wayland", "qt6-translations-l10n"})
      QVERIFY2(names.contains(package), qPrintable(QString(package) + " missing from: " + depends));
  }

  // Each dependency is met by an installed package here, with a version the clause accepts: what
  // dpkg and apt check before they install the package.
  void dependenciesAreMetOnThisSystem() {
    for (const QString &clause : field("Depends").split(',', Qt::SkipEmptyParts)) {
      bool met = false;
      for (const QString &alternative : clause.split('|')) {
        const QString name = alternative.trimmed().section(' ', 0, 0);
        const Output installed = run("dpkg-query", {"-W", "-f=${db:Status-Status} ${Version}", name});
        if (installed.status != 0 || !installed.out.startsWith("installed ")) continue;
        const QString version = installed.out.section(' ', 1);
        const qsizetype open = alternative.indexOf('(');
        if (open < 0) {
          met = true;
          break;
        }
        const QStringList relation =
            alternative.mid(open + 1).remove(')').trimmed().split(' ', Qt::SkipEmptyParts);  // ">=" "6.4.0"
        QCOMPARE(relation.size(), 2);
        if (run("dpkg", {"--compare-versions", version, relation[0], relation[1]}).status == 0) {
          met = true;
          break;
        }
      }
      QVERIFY2(met, qPrintable("not met here: " + clause.trimmed()));
    }
  }

  void filesItPutsOnTheSystem() {
    const Output list = run("dpkg-deb", {"-c", deb});
    QCOMPARE(list.status, 0);
    QStringList files;
    for (const QString &line : list.out.split('\n', Qt::SkipEmptyParts)) {
      const QStringList columns = line.split(' ', Qt::SkipEmptyParts);  // mode owner size date time path
      QVERIFY2(columns.size() >= 6, qPrintable(line));
      QCOMPARE(columns[1], QString("root/root"));
      if (columns[0].startsWith('d')) continue;
      files << columns[0] + " " + columns[5];
    }
    files.sort();
    QCOMPARE(files, (QStringList{"-rw-r--r-- ./usr/share/applications/navelta.desktop",
                                 "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/navelta.svg",
                                 "-rw-r--r-- ./usr/share/metainfo/org.navelta.Navelta.metainfo.xml",
                                 "-rwxr-xr-x ./usr/bin/navelta"}));
  }

  // The unpacked program starts (its libraries resolve) and is the version the package says.
  void unpackedProgramRuns() {
    const Output version = run(unpacked() + "/usr/bin/navelta", {"--version"});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QString("NAVELTA " NAVELTA_PROJECT_VERSION "\n"));
    const Output help = run(unpacked() + "/usr/bin/navelta", {"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.startsWith("Usage: navelta"));
  }

  void metainfoValidates() {
    const QString metainfo = unpacked() + "/usr/share/metainfo/org.navelta.Navelta.metainfo.xml";
    const Output validate = run("appstreamcli", {"validate", "--no-net", "--no-color", metainfo});
    QVERIFY2(validate.status == 0, qPrintable(validate.out + validate.err));
    // Not even a warning or an informational hint (pedantic notes aside).
    for (const QString &line : validate.out.split('\n'))
      QVERIFY2(!QRegularExpression("^[EWI]: ").match(line).hasMatch(), qPrintable(line));
  }

  // What the metainfo claims matches the package: its desktop entry and program, the bus name a
  // running player holds, the release it describes.
  void metainfoAgreesWithThePackage() {
    QFile file(unpacked() + "/usr/share/metainfo/org.navelta.Navelta.metainfo.xml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Element paths ("component/provides/binary") with their text, and the first release's version.
    QMap<QString, QString> text;
    QString componentType, newestRelease;
    QStringList path;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
      switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
          path << xml.name().toString();
          if (path.join('/') == "component") componentType = xml.attributes().value("type").toString();
          if (path.join('/') == "component/releases/release" && newestRelease.isEmpty())
            newestRelease = xml.attributes().value("version").toString();
          break;
        case QXmlStreamReader::Characters:
          if (!xml.isWhitespace() && !text.contains(path.join('/'))) text.insert(path.join('/'), xml.text().toString());
          break;
        case QXmlStreamReader::EndElement: path.removeLast(); break;
        default: break;
      }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(componentType, QString("desktop-application"));
    QCOMPARE(text.value("component/id"), QString("org.navelta.Navelta"));
    QVERIFY(QFileInfo::exists(unpacked() + "/usr/share/applications/" + text.value("component/launchable")));
    QVERIFY(QFileInfo(unpacked() + "/usr/bin/" + text.value("component/provides/binary")).isExecutable());
    QCOMPARE(text.value("component/provides/dbus"), QString(InstanceChannel::serviceName));
    QCOMPARE(newestRelease, QString(NAVELTA_PROJECT_VERSION));
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
