// The playlist table and the timeline preview inside the running player: facts and thumbnails
// arrive for the rows in view (the rows on screen first), the watched bar follows the stored
// position, the count label adds the durations, files that are no media keep their extension, a
// file rewritten at a listed path shows its new facts, and NAVELTA_PREVIEW_AT shows the panel.
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/player_window.h"
#include "ui/playlist_table.h"

#include <QApplication>
#include <QScrollBar>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class TestPlayerRows : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  void emptyPlaylist() { playerfixture::emptyPlaylist(access); }
  void open(const QString &path) {
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(path)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g, 20000);
  }

 private slots:
  void initTestCase() {
    p = new Player;
    access = PlayerTestAccess(*p);
    p->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(access.window()));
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
    QCOMPARE(access.playlist().count(), 3);
    // Facts of all three rows arrive (they are all in view).
    QTRY_COMPARE_WITH_TIMEOUT(access.playlist().infos.size(), 3, 30000);
    const PlaylistRowData video = access.rowData(1);
    QCOMPARE(video.title, QStringLiteral("b"));
    QVERIFY2(video.meta.startsWith(QStringLiteral("320×240")), qPrintable(video.meta));
    QCOMPARE(video.duration, QStringLiteral("0:10"));
    QVERIFY(!video.image.isNull());
    QVERIFY(qAbs(video.progress - 0.5) < 0.02);
    QVERIFY(!video.current);
    const PlaylistRowData audio = access.rowData(2);
    QVERIFY2(audio.meta.startsWith(QStringLiteral("오디오")), qPrintable(audio.meta));
    QVERIFY(audio.image.isNull());
    QVERIFY(access.rowData(0).current);
    // 6 s + 10 s + 5 s.
    QTRY_COMPARE(access.window()->countLabel->text(), QStringLiteral("3개 항목 · 0:21"));
  }

  // Only the rows the table shows have their facts asked for.
  void factsOnlyForRowsInView() {
    const QString dir = media.filePath("many");
    QVERIFY(QDir().mkpath(dir));
    for (int i = 0; i < 2000; ++i) QFile(QStringLiteral("%1/f%2.mp4").arg(dir).arg(i, 4, 10, QChar('0'))).open(QIODevice::WriteOnly);
    open(dir);
    QCOMPARE(access.playlist().count(), 2000);
    QTest::qWait(1500);
    const qsizetype asked = access.playlist().requests.count();
    QVERIFY2(asked > 0 && asked < 40, qPrintable(QString::number(asked)));
    QCOMPARE(access.window()->countLabel->text(), QStringLiteral("2000개 항목"));
  }

  // An empty file and one of random bytes named like videos: the probe learns nothing, so the
  // rows keep their extension (not "오디오"), show no badge, and the label has no total.
  void filesWithoutFactsKeepTheirExtension() {
    const QString dir = media.filePath("nofacts");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(!testmedia::videoClip(dir + "/a.mp4", 3).isEmpty());
    QFile empty(dir + "/b.mp4");
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile noise(dir + "/c.mp4");
    QVERIFY(noise.open(QIODevice::WriteOnly));
    QByteArray bytes(3000, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
    noise.write(bytes);
    noise.close();
    open(dir);
    QCOMPARE(access.playlist().count(), 3);
    // All three were asked and answered; only the clip has facts.
    QTRY_VERIFY_WITH_TIMEOUT(access.playlist().requests.count() == 3 && access.playlist().requests.running() == 0 &&
                                 access.playlist().requests.waiting() == 0 && access.playlist().infos.size() == 1,
                             30000);
    QTest::qWait(500);
    QCOMPARE(access.playlist().infos.size(), 1);
    QCOMPARE(access.rowData(1).meta, QStringLiteral("MP4"));
    QCOMPARE(access.rowData(2).meta, QStringLiteral("MP4"));
    QCOMPARE(access.rowData(2).duration, QString());
    QCOMPARE(access.window()->countLabel->text(), QStringLiteral("3개 항목"));
  }

  // A file written again at a listed path (cutting again to the same name): once the list
  // changes, as it does when a cut finishes, the row shows the new file's facts and thumbnail
  // and the label's total adds the new duration.
  void rewrittenFileShowsItsNewFacts() {
    const QString dir = media.filePath("rewrite");
    QVERIFY(QDir().mkpath(dir));
    const QString out = dir + "/out.mp4";
    QVERIFY(!testmedia::videoClip(dir + "/source.mp4", 4).isEmpty());
    QVERIFY(!testmedia::videoClip(out, 6, "320x240").isEmpty());
    open(dir);
    QCOMPARE(access.playlist().count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(access.window()->countLabel->text(), QStringLiteral("2개 항목 · 0:10"), 30000);
    const qint64 row = access.playlist().rowOf(out);
    QCOMPARE(access.rowData(int(row)).duration, QStringLiteral("0:06"));

    QVERIFY(QFile::remove(out));
    QVERIFY(!testmedia::videoClip(out, 9, "640x360").isEmpty());
    p->filesChanged();
    QTRY_COMPARE_WITH_TIMEOUT(access.rowData(int(row)).duration, QStringLiteral("0:09"), 30000);
    QVERIFY2(access.rowData(int(row)).meta.startsWith(QStringLiteral("640×360")), qPrintable(access.rowData(int(row)).meta));
    QCOMPARE(access.playlist().infos.value(out).thumbnail.width() * 9, access.playlist().infos.value(out).thumbnail.height() * 16);
    QTRY_COMPARE(access.window()->countLabel->text(), QStringLiteral("2개 항목 · 0:13"));
  }

  // Scrolled to the end right after opening a long list: the rows on screen get their facts
  // before the rows scrolled past, which are dropped from the queue (only those already being
  // probed finish); scrolled back, the rows at the top are asked again.
  void rowsOnScreenFirst() {
    const QString dir = media.filePath("scrolled");
    QVERIFY(QDir().mkpath(dir));
    const QString clip = testmedia::videoClip(media.filePath("one.mp4"), 2, "160x120");
    QVERIFY(!clip.isEmpty());
    // Links to one clip: each path is its own file to the player (its own store key and probe).
    for (int i = 0; i < 150; ++i)
      QVERIFY(QFile::link(clip, QStringLiteral("%1/f%2.mp4").arg(dir).arg(i, 3, 10, QChar('0'))));
    open(dir);
    PlaylistTable *table = access.window()->table;
    QTRY_VERIFY(table->rowsOnScreen().last > 3);
    const PlaylistTable::RowRange top = table->rowsOnScreen();
    QTRY_VERIFY(access.playlist().requests.count() > top.last);  // every row on screen asked
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    QTRY_COMPARE(table->rowsOnScreen().last, 149);
    const PlaylistTable::RowRange bottom = table->rowsOnScreen();
    // What the top rows got: the ones answered before the scroll and the (at most three) being
    // probed at it.
    QSet<QString> topAnswered;
    for (int r = top.first; r <= top.last; ++r)
      if (access.playlist().infos.contains(access.playlist().files.at(r).toLocalFile())) topAnswered << access.playlist().files.at(r).toLocalFile();
    const qsizetype beforeScroll = topAnswered.size();
    const auto answered = [this](int r) { return access.playlist().infos.contains(access.playlist().files.at(r).toLocalFile()); };
    QTRY_VERIFY_WITH_TIMEOUT(answered(bottom.first) && answered(bottom.last - 1), 60000);
    QTest::qWait(300);
    qsizetype topAfter = 0;
    for (int r = top.first; r <= top.last; ++r) topAfter += answered(r) ? 1 : 0;
    qInfo("rows %d-%d on screen at the top: %lld answered at the scroll, %lld in the end", top.first, top.last,
          qint64(beforeScroll), qint64(topAfter));
    QVERIFY2(topAfter <= beforeScroll + 3,
             qPrintable(QString("%1 of the top rows answered, %2 before the scroll").arg(topAfter).arg(beforeScroll)));
    table->verticalScrollBar()->setValue(0);
    QTRY_VERIFY_WITH_TIMEOUT(answered(top.first) && answered(top.last - 1), 60000);
  }

  void previewAtStartShowsThePanel() {
    const QString clip = testmedia::videoClip(media.filePath("preview.mp4"), 8);
    QVERIFY(!clip.isEmpty());
    qputenv("NAVELTA_PREVIEW_AT", "0.5");
    open(clip);
    QTRY_VERIFY_WITH_TIMEOUT(access.window()->scrub->previewVisible(), 15000);
    QTRY_VERIFY(access.session().player && access.session().player->paused());
  }
};

NAVELTA_TEST_MAIN(TestPlayerRows)
#include "tst_player_rows.moc"
