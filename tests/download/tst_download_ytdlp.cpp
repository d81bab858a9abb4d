// The download window with the real yt-dlp against a web server on the loopback address serving
// an MP4 made by ffmpeg: the file lands in the chosen folder, a missing address fails with
// yt-dlp's own error line, and "저장한 파일 재생" hands the saved file on. Debian 12's yt-dlp
// refuses the progress interval and runtime options, so this also runs the retries without them;
// a thin wrapper first on PATH records each start before handing over to the real program.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>

#include "download/download_window.h"
#include "download/ytdlp_command.h"
#include "support/test_env.h"
#include "support/test_media.h"

namespace {

// Whether the real yt-dlp refuses option (given with a value) as unknown.
bool refuses(const QString &ytdlp, const QString &option, const QString &value) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(ytdlp, {"--ignore-config", option, value});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAll()).contains("no such option: " + option);
}

QByteArray sha256(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result();
}

}  // namespace

class TestDownloadYtDlp : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanupTestCase();
  void downloadsFromLoopbackServer();
  void folderNameTrimmedByYtDlp_data();
  void folderNameTrimmedByYtDlp();

 private:
  QList<QStringList> calls() const;

  QTemporaryDir root;
  QProcess server;
  int port = 0;
  bool refusesDelta = false, refusesRuntimes = false;
};

void TestDownloadYtDlp::initTestCase() {
  const QString ytdlp = download::findYtDlp(QCoreApplication::applicationDirPath());
  QVERIFY2(QFileInfo(ytdlp).isExecutable(), "yt-dlp is missing (scripts/packages.txt installs it)");
  QVERIFY(QDir(root.path()).mkpath("www"));
  QVERIFY(!testmedia::videoClip(root.filePath("www/clip.mp4"), 2.0).isEmpty());

  const QString python = QFileInfo::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                                               : QStandardPaths::findExecutable("python3");
  server.setProcessChannelMode(QProcess::MergedChannels);
  server.start(python, {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root.filePath("www")});
  QVERIFY(server.waitForStarted());
  static const QRegularExpression announce("port (\\d+)");
  QByteArray said;
  for (int i = 0; i < 100 && port == 0; ++i) {
    server.waitForReadyRead(100);
    said += server.readAll();
    if (const auto m = announce.match(QString::fromUtf8(said)); m.hasMatch()) port = m.captured(1).toInt();
  }
  QVERIFY2(port > 0, said.constData());

  refusesDelta = refuses(ytdlp, download::kProgressDeltaOption, "1");
  refusesRuntimes = refuses(ytdlp, download::kJsRuntimesOption, "node:/usr/bin/node");
  qInfo("yt-dlp %s --progress-delta and %s --js-runtimes", refusesDelta ? "refuses" : "knows",
        refusesRuntimes ? "refuses" : "knows");

  QVERIFY(QDir(root.path()).mkpath("bin") && QDir(root.path()).mkpath("log"));
  QFile wrapper(root.filePath("bin/yt-dlp"));
  QVERIFY(wrapper.open(QIODevice::WriteOnly));
  wrapper.write(QString("#!/bin/sh\n"
                        "n=1; while [ -e '%1/call-'$n ]; do n=$((n+1)); done\n"
                        "printf '%s\\0' \"$@\" > '%1/call-'$n\n"
                        "exec '%2' \"$@\"\n")
                    .arg(root.filePath("log"), ytdlp)
                    .toUtf8());
  wrapper.close();
  QVERIFY(wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  qputenv("PATH", root.filePath("bin").toUtf8() + ":" + qgetenv("PATH"));
}

QList<QStringList> TestDownloadYtDlp::calls() const {
  QList<QStringList> list;
  for (int n = 1;; ++n) {
    QFile f(root.filePath(QString("log/call-%1").arg(n)));
    if (!f.open(QIODevice::ReadOnly)) return list;
    QStringList args;
    for (const QByteArray &a : f.readAll().split('\0')) args << QString::fromUtf8(a);
    args.removeLast();
    list << args;
  }
}

void TestDownloadYtDlp::cleanupTestCase() {
  server.kill();
  server.waitForFinished();
}

void TestDownloadYtDlp::downloadsFromLoopbackServer() {
  const QString dest = root.filePath("저장 폴더");
  QVERIFY(QDir().mkpath(dest));
  DownloadController w;
  QList<QUrl> opened;
  w.openFile = [&](const QUrl &url) { opened << url; };
  w.showWindow();
  const QString base = QString("http://127.0.0.1:%1/").arg(port);
  w.findChild<QLineEdit *>("input")->setText(base + "clip.mp4\n" + base + "missing.mp4");
  w.beginWithFolder(dest);
  QTRY_VERIFY_WITH_TIMEOUT(!w.isRunning(), 180000);

  const QString saved = dest + "/clip [clip].mp4";
  QVERIFY2(QFileInfo(saved).isFile(), qPrintable(w.statusText()));
  QCOMPARE(sha256(saved), sha256(root.filePath("www/clip.mp4")));
  QCOMPARE(QDir(dest).entryList(QDir::Files), QStringList{"clip [clip].mp4"});
  QCOMPARE(w.statusText(), QString("저장 1개 · 실패 1개"));
  QTextDocument shown;  // the tooltip as it is shown
  shown.setHtml(w.findChild<QLabel *>("status")->toolTip());
  const QString failure = shown.toPlainText();
  QVERIFY2(failure.startsWith("ERROR:") && failure.contains("404"), qPrintable(failure));
  // yt-dlp's intermediate files went with their folder.
  QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"clip [clip].mp4"});

  // Each refused option costs one more start of the first item; the second starts without them.
  const QString runtime = download::findRuntime();
  const QUrl clip(base + "clip.mp4"), missing(base + "missing.mp4");
  QSet<QString> dropped;
  const QList<QStringList> made = calls();
  int n = 0;
  // Each start has a folder of intermediate files of its own.
  const auto parts = [&] {
    for (const QString &a : made.value(n++))
      if (a.startsWith("temp:.navelta-download-")) return a.mid(5);
    return QString("none");
  };
  QList<QStringList> expected = {download::ytDlpArguments(parts(), clip, runtime)};
  if (refusesDelta) {
    dropped << download::kProgressDeltaOption;
    expected << download::ytDlpArguments(parts(), clip, runtime, dropped);
  }
  if (refusesRuntimes && !runtime.isEmpty()) {
    dropped << download::kJsRuntimesOption;
    expected << download::ytDlpArguments(parts(), clip, runtime, dropped);
  }
  expected << download::ytDlpArguments(parts(), missing, runtime, dropped);
  QCOMPARE(made, expected);

  QCOMPARE(w.lastFile(), QUrl::fromLocalFile(saved));
  auto *play = w.findChild<QPushButton *>("play");
  QVERIFY(play->isEnabled());
  QTest::mouseClick(play, Qt::LeftButton);
  QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(saved)});
}

// yt-dlp trims the folder given with -P and expands variables in it: it is not given the chosen
// folder's name but runs in it, so a folder whose name ends in a space or holds "$HOME" gets the
// file, and nothing lands in a sibling folder.
void TestDownloadYtDlp::folderNameTrimmedByYtDlp_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("trailing space") << "끝에 공백 ";
  QTest::newRow("variable") << "a$HOME";
  QTest::newRow("line break") << "둘\n줄";
}

void TestDownloadYtDlp::folderNameTrimmedByYtDlp() {
  QFETCH(QString, name);
  QTemporaryDir parent(root.filePath("parent-XXXXXX"));
  const QString chosen = parent.filePath(name);
  QVERIFY(QDir().mkpath(chosen));
  DownloadController w;
  w.showWindow();
  w.findChild<QLineEdit *>("input")->setText(QString("http://127.0.0.1:%1/clip.mp4").arg(port));
  w.beginWithFolder(chosen);
  QTRY_VERIFY_WITH_TIMEOUT(!w.isRunning(), 180000);
  const QString saved = chosen + "/clip [clip].mp4";
  QCOMPARE(w.statusText(), QStringLiteral("1개 저장 완료 · ") + name);
  QCOMPARE(sha256(saved), sha256(root.filePath("www/clip.mp4")));
  QCOMPARE(QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"clip [clip].mp4"});
  QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
  QCOMPARE(w.lastFile(), QUrl::fromLocalFile(saved));
  QVERIFY(w.findChild<QPushButton *>("play")->isEnabled());
}

NAVELTA_TEST_MAIN(TestDownloadYtDlp)
#include "tst_download_ytdlp.moc"
