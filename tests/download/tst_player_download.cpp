// Downloads from the running player: Ctrl+D, the menu item and the header button open the one
// download window; a file a stand-in yt-dlp (first on PATH) saves reaches the playlist through
// "저장한 파일 재생" and plays; quitting while a stand-in hangs leaves no process behind.
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "download/download_window.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/hover_button.h"
#include "ui/player_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <cerrno>
#include <csignal>

namespace {

const QString kFolderName = QStringLiteral("받은 영상");

// yt-dlp as far as the window relies on it: the folder after -P (not the one of intermediate
// files, "temp:…"), relative to the working directory, the address last; prints a progress line
// and FILE: with the saved path. Addresses containing "/hang" never end by
// themselves and ignore the interrupt (the ignored signal survives exec).
const char *kStandIn = R"(#!/bin/sh
folder=""
prev=""
for a in "$@"; do
  case "$prev:$a" in
    -P:temp:*) ;;
    -P:*) folder="$a" ;;
  esac
  prev="$a"
done
echo $$ > "$NAVELTA_STANDIN_LOG/pid"
case "$a" in
  */hang*)
    echo "  5.0%"
    trap '' INT
    exec sleep 600
    ;;
esac
echo " 50.0%"
cp "$NAVELTA_STANDIN_CLIP" "$folder/downloaded clip.mp4" || exit 1
echo "100.0%"
echo "FILE:$folder/downloaded clip.mp4"
)";

bool processAlive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

}  // namespace

class TestPlayerDownload : public QObject {
  Q_OBJECT
  QTemporaryDir bin;
  QTemporaryDir work;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  QString dest() const { return work.filePath(kFolderName); }
  int state() const { return p->enginePlayer() ? p->enginePlayer()->state() : -1; }
  template <typename T>
  T *child(const char *name) const { return access.downloads()->findChild<T *>(name); }
  qint64 standInPid() const {
    QFile f(work.filePath("log/pid"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : -1;
  }
  void start(const QString &address) {
    QFile::remove(work.filePath("log/pid"));
    child<QLineEdit>("input")->setText(address);
    access.downloads()->beginWithFolder(dest());
    QVERIFY(access.downloads()->isRunning());
  }

 private slots:
  void initTestCase() {
    QVERIFY(bin.isValid() && work.isValid());
    QVERIFY(QDir(work.path()).mkpath("log") && QDir(work.path()).mkpath(kFolderName));
    const QString clip = testmedia::videoClip(work.filePath("source.mp4"), 6);
    QVERIFY(!clip.isEmpty());
    QFile script(bin.filePath("yt-dlp"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kStandIn);
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("PATH", bin.path().toUtf8() + ":" + qgetenv("PATH"));
    qputenv("NAVELTA_STANDIN_LOG", work.filePath("log").toUtf8());
    qputenv("NAVELTA_STANDIN_CLIP", clip.toUtf8());

    QVERIFY(playerfixture::startPlayer(p, access, playerfixture::Window::Active));
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }

  // Each way in shows the same window, made by the first and kept afterwards.
  void opensTheDownloadWindow_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Ctrl+D") << "key";
    QTest::newRow("menu item") << "menu";
    QTest::newRow("header button") << "button";
  }
  void opensTheDownloadWindow() {
    QFETCH(QString, way);
    DownloadController *before = access.downloads().get();
    if (before) {
      before->hide();
      QTRY_VERIFY(!before->isVisible());
      access.window()->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(access.window()));
    }
    QVERIFY(access.window()->downloadItem->isEnabled());
    QVERIFY(access.window()->downloadButton->isEnabled());
    QCOMPARE(access.window()->downloadItem->text(), QStringLiteral("영상 다운로드…"));
    QCOMPARE(access.window()->downloadItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    if (way == "key") QTest::keyClick(access.window()->windowHandle(), Qt::Key_D, Qt::ControlModifier);
    else if (way == "menu") access.window()->downloadItem->trigger();
    else QTest::mouseClick(access.window()->downloadButton, Qt::LeftButton);
    QTRY_VERIFY(access.downloads() && access.downloads()->isVisible());
    if (before) QCOMPARE(access.downloads().get(), before);
    QVERIFY(access.downloads()->isWindow());
    QCOMPARE(access.downloads()->windowTitle(), QStringLiteral("영상 다운로드"));
    QVERIFY(QTest::qWaitForWindowExposed(access.downloads().get()));
  }

  void savedFilePlays() {
    access.download();
    start("https://media.test/ok/clip");
    QTRY_VERIFY_WITH_TIMEOUT(!access.downloads()->isRunning(), 10000);
    QCOMPARE(access.downloads()->statusText(), "1개 저장 완료 · " + kFolderName);
    const QString saved = dest() + "/downloaded clip.mp4";
    QVERIFY(QFileInfo(saved).isFile());
    QCOMPARE(access.downloads()->lastFile(), QUrl::fromLocalFile(saved));
    QVERIFY(!access.files().contains(QUrl::fromLocalFile(saved)));

    auto *play = child<QPushButton>("play");
    QVERIFY(play->isEnabled());
    QCOMPARE(play->text(), QStringLiteral("저장한 파일 재생"));
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(access.files().contains(QUrl::fromLocalFile(saved)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(p->currentIndex(), access.files().indexOf(QUrl::fromLocalFile(saved)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->length() - 6000) < 300, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p->position() > 500, 10000);
  }

  // The player's quit cancels the download and returns only once yt-dlp is gone, also when it
  // ignores the interrupt.
  void quitEndsAHangingDownload() {
    access.download();
    start("https://media.test/hang/stuck");
    QTRY_VERIFY_WITH_TIMEOUT(standInPid() > 0, 10000);
    const qint64 pid = standInPid();
    QTRY_VERIFY_WITH_TIMEOUT(access.downloads()->statusText().endsWith("5.0%"), 10000);
    QVERIFY(processAlive(pid));
    p->applicationWillTerminate();
    QVERIFY(!access.downloads()->isRunning());
    QVERIFY2(!processAlive(pid), "yt-dlp still runs after the quit");
    QCOMPARE(access.downloads()->statusText(), QStringLiteral("다운로드를 취소했습니다."));
  }
};

NAVELTA_TEST_MAIN(TestPlayerDownload)
#include "tst_player_download.moc"
