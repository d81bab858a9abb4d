// The timeline's hover preview with the real pointer on a real X server, the shared frame grabber
// on the real engine and the media store in the test's HOME: the panel shows the frame of the
// hovered time above the pointer, follows it with requests at least 80 ms apart, shows only the
// time for audio and after two failed requests, takes the shape of a portrait frame, stays inside
// the window, answers from memory and disk before asking, and hides when the pointer leaves.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "clip_helpers.h"
#include "core/engine.h"
#include "core/formats.h"
#include "media/frame_grabber.h"
#include "media/hover_geometry.h"
#include "media/hover_panel.h"
#include "media/media_store.h"
#include "media/media_timeline.h"
#include "platform/clock.h"
#include "support/test_env.h"

using namespace cliptest;

class HoverPreviewTest : public QObject {
  Q_OBJECT
  QTemporaryDir temp;
  QString colours;  // 12 s, 320 × 180, a keyframe every second
  std::unique_ptr<QWidget> window;
  MediaTimeline *timeline = nullptr;
  int copies = 0;

  // A copy of the colour clip under a new name, so that nothing of it is cached yet.
  QString freshClip() {
    const QString copy = temp.filePath(QString("clip-%1.mp4").arg(++copies));
    return QFile::copy(colours, copy) ? copy : QString();
  }

  QPoint pointAt(double fraction) const {
    const TimelineLane lane = TimelineCell::lane(QRectF(timeline->rect()));
    return QPoint(int(std::lround(lane.x + fraction * lane.width)), 10);
  }
  void hoverAt(double fraction) { QCursor::setPos(timeline->mapToGlobal(pointAt(fraction))); }
  void pointerAway() { QCursor::setPos(window->mapToGlobal(QPoint(10, 10))); }

  void load(const QString &file, qint64 duration, bool video) {
    timeline->setPreviewURL(QUrl::fromLocalFile(file));
    timeline->setDuration(duration);
    timeline->setHasVideo(video);
  }
  const HoverPanel *panel() const { return timeline->previewPanel(); }
  QImage shownFrame() const { return panel() ? panel()->frame() : QImage(); }
  // What the timeline makes of the pointer placed at a fraction (whole pixels): time and caption.
  qint64 hoveredTime(double fraction, qint64 duration) const {
    const TimelineLane lane = TimelineCell::lane(QRectF(timeline->rect()));
    return hovering::timeAt(duration, TimelineCell::fractionForX(lane, pointAt(fraction).x()));
  }
  // The panel's rectangle on the screen (it is a child of the window).
  QRect panelOnScreen() const { return QRect(panel()->mapToGlobal(QPoint(0, 0)), panel()->size()); }
  int panelMiddle() const { return panelOnScreen().x() + panel()->width() / 2; }

 private slots:
  void initTestCase() {
    QVERIFY(temp.isValid());
    libvlc_instance_t *engine = createEngine(QCoreApplication::applicationDirPath());
    QVERIFY(engine);
    FrameGrabber::shared().setEngine(engine);
    colours = colourClip(temp.filePath("colours.mp4"), 12, "320x180", 25);
    QVERIFY(!colours.isEmpty());
  }

  void init() {
    window = std::make_unique<QWidget>();
    // Room above the timeline for the tallest panel (174), as the stage gives it in the player.
    window->setGeometry(60, 300, 800, 260);
    timeline = new MediaTimeline(window.get());
    timeline->setGeometry(20, 220, 760, 20);
    pointerAway();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }

  void cleanup() {
    pointerAway();
    window.reset();
    timeline = nullptr;
    QTest::qWait(50);
  }

  void showsHoveredFrame() {
    const QString clip = freshClip();
    load(clip, 12000, true);
    hoverAt(0.55);  // 6600 ms, bucket 6000
    QTRY_VERIFY(timeline->previewVisible());
    QCOMPARE(panel()->caption(), QString("0:06"));
    QCOMPARE(timeline->wantedKey(), QString("6000"));
    QTRY_VERIFY_WITH_TIMEOUT(showsSecond(shownFrame(), 6), 10000);
    QCOMPARE(panel()->size(), QSize(202, 138));
    QVERIFY(panel()->currentLayout().picture);
    // Centred over the pointer, its bottom 6 points above the timeline.
    const QPoint pointer = timeline->mapToGlobal(pointAt(0.55));
    const QPoint top = timeline->mapToGlobal(QPoint(0, 0));
    QCOMPARE(panelMiddle(), pointer.x());
    QCOMPARE(panelOnScreen().bottom() + 1, top.y() - 6);
    // The frame went to the store too.
    const QString key = MediaStore::keyForURL(QUrl::fromLocalFile(clip));
    QVERIFY(showsSecond(MediaStore::shared().previewForKey(key, 6000), 6));
  }

  void followsPointerThrottled() {
    load(freshClip(), 12000, true);
    QList<QPair<double, qint64>> requests;
    connect(timeline, &MediaTimeline::frameRequested, timeline,
            [&](qint64 b) { requests.append({platform::uptime(), b}); });
    int moves = 0;
    for (double f = 0.04; f < 0.9; f += 0.05, ++moves) {
      hoverAt(f);
      QTest::qWait(12);
    }
    const double last = 0.04 + 0.05 * (moves - 1);
    const qint64 finalBucket = hoveredTime(last, 12000) / 1000 * 1000;
    QTRY_COMPARE(timeline->wantedKey(), QString::number(finalBucket));
    QTRY_VERIFY_WITH_TIMEOUT(showsSecond(shownFrame(), finalBucket / 1000), 10000);
    QVERIFY(!requests.isEmpty());
    QVERIFY2(requests.size() < moves, qPrintable(QString("%1 requests for %2 moves").arg(requests.size()).arg(moves)));
    for (int i = 1; i < requests.size(); ++i)
      QVERIFY2(requests[i].first - requests[i - 1].first >= 0.079,
               qPrintable(QString("requests %1 s apart").arg(requests[i].first - requests[i - 1].first)));
    QCOMPARE(requests.last().second, finalBucket);
    QCOMPARE(panelMiddle(), timeline->mapToGlobal(pointAt(last)).x());
  }

  void audioShowsTimeOnly() {
    const QString audio = testmedia::audioClip(temp.filePath("tone.m4a"), 3, {"-c:a", "aac"});
    QVERIFY(!audio.isEmpty());
    load(audio, 3000, false);
    QSignalSpy requested(timeline, &MediaTimeline::frameRequested);
    hoverAt(0.5);
    QTRY_VERIFY(timeline->previewVisible());
    QCOMPARE(panel()->size(), QSize(74, 28));
    QVERIFY(!panel()->currentLayout().picture);
    QCOMPARE(panel()->caption(), QString("0:01"));
    hoverAt(0.9);
    QTRY_COMPARE(panel()->caption(), QString("0:02"));
    QTest::qWait(300);
    QCOMPARE(requested.size(), 0);
    QVERIFY(shownFrame().isNull());
  }

  void hidesWhenPointerLeaves() {
    load(freshClip(), 12000, true);
    hoverAt(0.3);
    QTRY_VERIFY(timeline->previewVisible());
    pointerAway();
    QTRY_VERIFY(!timeline->previewVisible());
    QVERIFY(timeline->wantedKey().isNull());
    QVERIFY(!timeline->hot());
  }

  // Files without frames: the first failed request keeps the picture, the second in a row shows the
  // time only, for the rest of the file.
  void failuresFallBackToCaption_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("zero-length") << "empty";
    QTest::newRow("deleted after loading") << "deleted";
  }
  void failuresFallBackToCaption() {
    QFETCH(QString, kind);
    const QString file = temp.filePath("broken-" + kind + ".mp4");
    if (kind == "deleted") {
      QVERIFY(QFile::copy(colours, file));
    } else {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      if (kind == "garbage") f.write(QByteArray(200000, 'z'));
      if (kind == "truncated") {
        QFile source(colours);
        QVERIFY(source.open(QIODevice::ReadOnly));
        f.write(source.read(source.size() / 3));
      }
    }
    load(file, 10000, true);
    if (kind == "deleted") QVERIFY(QFile::remove(file));
    hoverAt(0.3);
    QTRY_COMPARE_WITH_TIMEOUT(timeline->failures(), qint64(1), 15000);
    QVERIFY(timeline->previewVisible());
    QCOMPARE(panel()->size(), QSize(202, 138));
    hoverAt(0.7);
    QTRY_COMPARE_WITH_TIMEOUT(timeline->failures(), qint64(2), 15000);
    QTRY_COMPARE(panel()->size(), QSize(74, 28));
    QCOMPARE(panel()->caption(), timeText(hoveredTime(0.7, 10000)));
    QVERIFY(shownFrame().isNull());
    hoverAt(0.1);
    QTRY_COMPARE(panel()->caption(), timeText(hoveredTime(0.1, 10000)));
    QCOMPARE(panel()->size(), QSize(74, 28));
    QVERIFY(QDir(MediaStore::shared().root()).entryList({"*.part"}, QDir::Files).isEmpty());
  }

  void portraitFrameReshapesPanel() {
    const QString portrait =
        rotatedCopy(quadrantClip(temp.filePath("quads.mp4")), temp.filePath("portrait.mp4"), 90);
    QVERIFY(!portrait.isEmpty());
    load(portrait, 2000, true);
    hoverAt(0.5);
    QTRY_VERIFY(timeline->previewVisible());
    QTRY_COMPARE_WITH_TIMEOUT(panel()->size(), QSize(91, 174), 10000);
    QCOMPARE(panel()->currentLayout().frame, QRect(5, 5, 81, 144));
    // The grabber delivers 180 x 320; memory keeps it at the size the panel shows it.
    QCOMPARE(shownFrame().size(), QSize(81, 144) * qGuiApp->devicePixelRatio());
  }

  // The panel is part of the window's own picture (not a window of its own, which a Wayland
  // compositor would never move again) and its card moves along with the pointer.
  void drawnInWindowAndFollows() {
    load(freshClip(), 12000, true);
    const auto cardAt = [&](const QPoint &inWindow) {
      // The card's dark fill (at 0.96 over the window's light background), not the background.
      const QColor c = window->grab().toImage().pixelColor(inWindow);
      return c.red() < 45 && c.green() < 45 && c.blue() < 50 && c.blue() >= c.red();
    };
    hoverAt(0.2);
    QTRY_VERIFY(timeline->previewVisible());
    QVERIFY(!panel()->isWindow());
    // A point of the card beside the caption, left of the text.
    const QPoint first = panel()->geometry().bottomLeft() + QPoint(4, -8);
    QTRY_VERIFY(cardAt(first));
    hoverAt(0.8);
    QTRY_VERIFY(panel()->geometry().x() > first.x() + 300);
    const QPoint second = panel()->geometry().bottomLeft() + QPoint(4, -8);
    QTRY_VERIFY(cardAt(second));
    QVERIFY(!cardAt(first));
  }

  void staysInsideWindow() {
    load(freshClip(), 12000, true);
    const QRect area = window->geometry();
    hoverAt(1.0);
    QTRY_VERIFY(timeline->previewVisible());
    QTRY_COMPARE(panelOnScreen().right() + 1, area.right() + 1 - 6);
    hoverAt(0.0);
    QTRY_COMPARE(panelOnScreen().x(), area.x() + 6);
  }

  // After prebuilding, hovers are answered from memory; a new timeline answers from the store; a
  // frame file that cannot be read is forgotten and asked for again.
  void memoryThenDisk() {
    const QString clip = freshClip();
    load(clip, 12000, true);
    timeline->prepareFrames();
    QCOMPARE(timeline->previewStep(), qint64(1000));
    QTRY_COMPARE_WITH_TIMEOUT(timeline->availableBuckets().size(), 12, 30000);
    QSignalSpy requested(timeline, &MediaTimeline::frameRequested);
    for (double f : {0.2, 0.5, 0.8}) {
      hoverAt(f);
      QTRY_VERIFY(showsSecond(shownFrame(), hoveredTime(f, 12000) / 1000));
    }
    QCOMPARE(requested.size(), 0);

    auto *second = new MediaTimeline(window.get());
    second->setGeometry(20, 90, 760, 20);
    second->show();
    second->setPreviewURL(QUrl::fromLocalFile(clip));
    second->setDuration(12000);
    second->setHasVideo(true);
    second->prepareFrames();
    QCOMPARE(second->availableBuckets().size(), 12);
    QVERIFY(showsSecond(second->frameAt(4000), 4));
    QVERIFY(showsSecond(second->nearestFrameTo(4000), 4));

    const QString key = MediaStore::keyForURL(QUrl::fromLocalFile(clip));
    QFile broken(MediaStore::shared().folder(key, false) + "/p/7000.jpg");
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a picture");
    broken.close();
    QVERIFY(second->frameAt(7000).isNull());
    QVERIFY(!second->availableBuckets().contains(7000));
    QVERIFY(showsSecond(second->nearestFrameTo(7000), 6));
  }

  // A cache folder that cannot be created (its parent is a file): hovers still show frames, the
  // prebuilt ones arrive in memory, and nothing is written.
  void unwritableCache() {
    const QString blocker = temp.filePath("cache-is-a-file");
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    MediaStore store(blocker + "/Media");
    FrameGrabber grabber(store);
    grabber.setEngine(FrameGrabber::shared().engine());
    timeline->setGrabber(&grabber);
    load(freshClip(), 12000, true);
    hoverAt(0.35);
    QTRY_VERIFY(timeline->previewVisible());
    const qint64 second = hoveredTime(0.35, 12000) / 1000;
    QTRY_VERIFY_WITH_TIMEOUT(showsSecond(shownFrame(), second), 10000);
    QCOMPARE(timeline->previewStep(), qint64(1000));
    QTRY_COMPARE_WITH_TIMEOUT(timeline->availableBuckets().size(), 12, 30000);
    QVERIFY(showsSecond(timeline->frameAt(9000), 9));
    QVERIFY(QFileInfo(blocker).isFile());
    QCOMPARE(QFileInfo(blocker).size(), 0);
    timeline->setPreviewURL(QUrl());
    timeline->setGrabber(nullptr);
    grabber.waitForIdle();
  }

  // Answers for a file the timeline has left never land on the next one.
  void switchingFilesDropsOldAnswers() {
    const QString first = freshClip(), next = freshClip();
    load(first, 12000, true);
    hoverAt(0.55);
    QTRY_VERIFY(timeline->previewVisible());
    load(next, 12000, true);
    QVERIFY(!timeline->previewVisible());
    QTest::qWait(600);
    QVERIFY(timeline->availableBuckets().isEmpty());
    QVERIFY(timeline->frameAt(6000).isNull());
    QCOMPARE(timeline->previewStep(), qint64(0));
  }

  void nothingToShow_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("no duration") << "duration";
    QTest::newRow("no file") << "file";
    QTest::newRow("not on screen") << "hidden";
  }
  void nothingToShow() {
    QFETCH(QString, what);
    load(colours, 12000, true);
    if (what == "duration") timeline->setDuration(0);
    if (what == "file") timeline->setPreviewURL(QUrl());
    if (what == "file") timeline->setDuration(12000);
    if (what == "hidden") timeline->hide();
    timeline->previewAtFraction(0.5);
    QVERIFY(!timeline->previewVisible());
    QVERIFY(timeline->wantedKey().isNull());
  }
};

NAVELTA_TEST_MAIN(HoverPreviewTest)
#include "tst_hover_preview.moc"
