// The playlist table and the timeline preview inside the running player: facts and thumbnails
// arrive for the rows in view, the watched bar follows the stored position, the count label adds
// the durations, and NAVELTA_PREVIEW_AT shows the preview panel.
#include "core/player.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class TestPlayerRows : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  Player *p = nullptr;

  void emptyPlaylist() {
    while (!p->playlist.files.isEmpty()) {
      p->window->table->selectRow(0);
      p->removeSelectedRow();
    }
  }
  void open(const QString &path) {
    const qint64 g = p->generation;
    p->addURLs({QUrl::fromLocalFile(path)});
    QTRY_VERIFY_WITH_TIMEOUT(p->generation != g, 20000);
  }

 private slots:
  void initTestCase() {
    p = new Player;
    p->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(p->window));
  }
  void cleanupTestCase() {
    p->releasePlayers();
    delete p;
  }
  void cleanup() {
    emptyPlaylist();
    qunsetenv("NAVELTA_PREVIEW_AT");
  }

  void rowsShowFactsThumbnailsAndWatchedShare() {
    const QString dir = media.filePath("rows");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(!testmedia::videoClip(dir + "/a.mp4", 6).isEmpty());
    const QString half = testmedia::videoClip(dir + "/b.mp4", 10);
    QVERIFY(!half.isEmpty());
    QVERIFY(!testmedia::audioClip(dir + "/c.mp3", 5).isEmpty());
    platform::Settings::shared().setValue(mediaKey(half), QVariantList{5000LL, -1LL, -1LL, 10000LL});
    open(dir);
    QCOMPARE(p->playlist.count(), 3);
    // Facts of all three rows arrive (they are all in view).
    QTRY_COMPARE_WITH_TIMEOUT(p->playlist.infos.size(), 3, 30000);
    const PlaylistRowData video = p->rowData(1);
    QCOMPARE(video.title, QStringLiteral("b"));
    QVERIFY2(video.meta.startsWith(QStringLiteral("320×240")), qPrintable(video.meta));
    QCOMPARE(video.duration, QStringLiteral("0:10"));
    QVERIFY(!video.image.isNull());
    QVERIFY(qAbs(video.progress - 0.5) < 0.02);
    QVERIFY(!video.current);
    const PlaylistRowData audio = p->rowData(2);
    QVERIFY2(audio.meta.startsWith(QStringLiteral("오디오")), qPrintable(audio.meta));
    QVERIFY(audio.image.isNull());
    QVERIFY(p->rowData(0).current);
    // 6 s + 10 s + 5 s.
    QTRY_COMPARE(p->window->countLabel->text(), QStringLiteral("3개 항목 · 0:21"));
  }

  // Only the rows the table shows have their facts asked for.
  void factsOnlyForRowsInView() {
    const QString dir = media.filePath("many");
    QVERIFY(QDir().mkpath(dir));
    for (int i = 0; i < 2000; ++i) QFile(QStringLiteral("%1/f%2.mp4").arg(dir).arg(i, 4, 10, QChar('0'))).open(QIODevice::WriteOnly);
    open(dir);
    QCOMPARE(p->playlist.count(), 2000);
    QTest::qWait(1500);
    const qsizetype asked = p->playlist.requested.size();
    QVERIFY2(asked > 0 && asked < 40, qPrintable(QString::number(asked)));
    QCOMPARE(p->window->countLabel->text(), QStringLiteral("2000개 항목"));
  }

  void previewAtStartShowsThePanel() {
    const QString clip = testmedia::videoClip(media.filePath("preview.mp4"), 8);
    QVERIFY(!clip.isEmpty());
    qputenv("NAVELTA_PREVIEW_AT", "0.5");
    open(clip);
    QTRY_VERIFY_WITH_TIMEOUT(p->window->scrub->previewVisible(), 15000);
    QTRY_VERIFY(p->session.player && p->session.player->paused());
  }
};

NAVELTA_TEST_MAIN(TestPlayerRows)
#include "tst_player_rows.moc"
