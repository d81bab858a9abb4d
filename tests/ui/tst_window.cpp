// The main window: size and layout rules as tables, then a real Player window on the X server
// (header, stage, sidebar, transport bar, toasts, the automatic hiding of the bar, full screen,
// always on top, size presets, drops and closing). With NAVELTA_SHOTS set to a folder, the
// window tests also save their screenshots there.
#include "app/player.h"
#include "app/player_test_access.h"
#include "ui/player_window.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/chrome_views.h"
#include "ui/stage_view.h"
#include "ui/video_surface.h"
#include "ui/window_geometry.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QWindow>
#include <QtTest>

namespace {
// Checks the layout rules as pure calculations, then drives one live window and reads back its
// widgets, its state and its screen pixels. Each rule slot feeds table rows to a wingeo function;
// the window slots share a single Player, reached through `access`, so they run in declaration
// order and what one leaves behind is where the next starts. Helpers bring that shared window to a
// known state: play() gets the clip running, setStageWidth() settles the layout, shot() and
// pixel() sample the screen. Slots that change the sidebar, the auto-play setting or the maximized
// state put them back. The closing slot has to stay last, because it ends the session the others
// use.
const QColor kPanel(25, 25, 29);
// These colours are written out here, not read from the UI code, so a changed palette has to be
// changed here as well.
const QColor kHoverFill(38, 38, 44);
const QColor kPrimary(242, 242, 245);
const QColor kSecondary(161, 161, 170);

// Compares each channel on its own, limit included, and ignores alpha. With the default of 3, (28,
// 22, 29) still matches kPanel (25, 25, 29), while (29, 25, 29) does not.
bool near(const QColor &a, const QColor &b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}
QString describe(const QColor &c) { return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// `top` at `alpha` over an opaque `bottom`.
QColor over(const QColor &top, double alpha, const QColor &bottom) {
  // Plain source-over mixing, rounded per channel. For the toast, 20 at 0.82 over black gives
  // 16.4, so 16, and 22 gives 18.04, so 18.
  auto mix = [&](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}
}  // namespace

// A slot named with _data fills the table for the slot of the same name, which then runs once per
// row. initTestCase runs before all other slots wherever it is declared, so the window is already
// open while the rule tables run.
class TestWindow : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString clip;  // 320 × 240, 30 s
  // Stays null when initTestCase fails before making it, which cleanupTestCase checks for.
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made

  // The libvlc state as an int, so a failed comparison prints both numbers. -1 stands for no
  // player and matches no libvlc state, so waiting for Playing simply goes on until a player
  // exists.
  int state() const { return access.session().player ? int(libvlc_media_player_get_state(access.session().player->handle())) : -1; }
  QPoint outside() const { return access.window()->frameGeometry().bottomRight() + QPoint(40, 40); }
  // The screen as it is now, in the window's coordinates.
  QImage shot() {
    // Pending layout and paint events are handled first, otherwise the grab could show the window
    // as it was before the last change.
    QCoreApplication::processEvents();
    QScreen *screen = access.window()->screen();
    const QRect g = access.window()->geometry();
    // Window id 0 grabs from the screen itself, so the picture holds what is really displayed,
    // translucent panels over video included. geometry() leaves out the window frame, so image
    // point (0, 0) is the window's own (0, 0), which pixel() relies on.
    return screen->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
  }
  QColor pixel(const QImage &image, QWidget *w, QPoint local) {
    // `w` has to be a descendant of the window, since mapTo() only converts to a parent's
    // coordinates.
    return image.pixelColor(w->mapTo(access.window(), local));
  }
  void save(const QImage &image, const QString &name) {
    const QString dir = qEnvironmentVariable("NAVELTA_SHOTS");
    // The folder has to exist already, as QImage::save() creates none. A failed save marks the
    // test as failed but returns from this helper alone; the caller carries on.
    if (!dir.isEmpty()) QVERIFY(image.save(dir + "/" + name + ".png"));
  }
  void play() {
    // Any item that is already playing is good enough, so repeated calls do not grow the playlist.
    // A test that needs the clip itself has to load it, as closingStopsAndSaves does.
    if (state() == int(libvlc_Playing) && access.playlist().index >= 0) return;
    // Read before the add, so a change made at once inside addURLs() is still noticed. Waiting for
    // the generation before the state keeps the state of an earlier session from passing for the
    // new one.
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(clip)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
  }
  void setStageWidth(int width) {
    // A visible sidebar takes 300 of the window's width: a stage of 900 needs a window of 1200.
    // Without the sidebar, stages below the window's minimum width of 720 cannot be reached.
    access.window()->resize(width + (access.window()->sidebar->isHidden() ? 0 : 300), access.window()->height());
    QTRY_COMPARE(access.window()->stage->width(), width);
    // The bar is laid out from the stage's width, so it is waited for as well. Callers may then
    // measure it at once, for example 720 for a stage of 900 and 469 for one of 509.
    QTRY_COMPARE(access.window()->hud->width(), int(wingeo::hudWidth(width)));
  }

 private slots:
  // Rules ---------------------------------------------------------------------------------------

  void compactHUD_data() {
    QTest::addColumn<double>("bar");
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::newRow("720") << 720.0 << false << false;
    // Both limits belong to the wider layout: 600 still shows everything and 599 drops the first
    // group; 470 keeps the second group and 469 drops it too.
    QTest::newRow("600") << 600.0 << false << false;
    QTest::newRow("599") << 599.0 << true << false;
    QTest::newRow("470") << 470.0 << true << false;
    QTest::newRow("469") << 469.0 << true << true;
    // A width of 0 means there is no bar to fit, so it does not count as narrow although it lies
    // below both limits.
    QTest::newRow("no bar") << 0.0 << false << false;
  }
  void compactHUD() {
    QFETCH(double, bar);
    QFETCH(bool, first);
    QFETCH(bool, second);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(wingeo::compactFor(bar), (wingeo::Compact{first, second}));
  }

  void hudWidth_data() {
    QTest::addColumn<double>("stage");
    QTest::addColumn<double>("bar");
    QTest::newRow("wide") << 1200.0 << 720.0;
    // A margin of 20 on each side and a cap of 720: 760 - 40 just reaches the cap, and one pixel
    // less of stage gives 719.
    QTest::newRow("760") << 760.0 << 720.0;
    QTest::newRow("759") << 759.0 << 719.0;
    QTest::newRow("620 gives 580") << 620.0 << 580.0;
    QTest::newRow("480 gives 440") << 480.0 << 440.0;
    // 30 - 40 would be -10; the width is held at 0 so that no negative size gets into the layout.
    QTest::newRow("narrower than the margins") << 30.0 << 0.0;
  }
  void hudWidth() {
    QFETCH(double, stage);
    QFETCH(double, bar);
    QCOMPARE(wingeo::hudWidth(stage), bar);
  }

  void firstWindowSize_data() {
    QTest::addColumn<QRectF>("visible");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("1440 x 900") << QRectF(0, 25, 1440, 900) << QSizeF(1180, 720);
    // The size is 92% of the visible width and 90% of its height, capped at 1180 x 720. Here 1280
    // * 0.92 = 1177.6 and 700 * 0.9 = 630 both stay below the caps; for 1440 x 900 both caps
    // apply.
    QTest::newRow("1280 x 700") << QRectF(0, 0, 1280, 700) << QSizeF(1177.6, 630);
    QTest::newRow("no screen") << QRectF() << QSizeF(0, 0);
  }
  void firstWindowSize() {
    QFETCH(QRectF, visible);
    QFETCH(QSizeF, size);
    const QSizeF got = wingeo::firstContentSize(visible);
    // qFuzzyCompare() works relative to the values and is of no use next to zero, so 1 is added to
    // both sides for the row without a screen.
    QVERIFY2(qFuzzyCompare(got.width() + 1, size.width() + 1) && qFuzzyCompare(got.height() + 1, size.height() + 1),
             qPrintable(QString("%1 x %2").arg(got.width()).arg(got.height())));
  }

  void presets_data() {
    QTest::addColumn<qint64>("preset");
    QTest::addColumn<QRectF>("visible");
    QTest::addColumn<QSizeF>("video");
    QTest::addColumn<bool>("sidebar");
    QTest::addColumn<QRectF>("frame");
    const double e = 52;  // everything above the stage
    const QRectF big(0, 0, 4000, 3000), mac(0, 25, 1440, 875), tall(0, 0, 1440, 900);
    // The expected frame sits in the middle of the visible area, whose origin counts too: for
    // `mac` it starts 25 below the top of the screen.
    auto centred = [](const QRectF &v, double w, double h) {
      return QRectF(v.x() + v.width() / 2 - w / 2, v.y() + v.height() / 2 - h / 2, w, h);
    };
    // The video keeps its full size; the sidebar adds 300 to the width and the band above the
    // stage 52 to the height: 2220 x 1132.
    QTest::newRow("3: 1920x1080 with sidebar") << qint64(3) << big << QSizeF(1920, 1080) << true
                                               << centred(big, 2220, 1080 + e);
    // 2220 x 1132 is larger than 1440 x 875 in both directions, so the frame becomes the visible
    // area itself, origin included.
    QTest::newRow("3: clamped to the visible area") << qint64(3) << mac << QSizeF(1920, 1080) << true << mac;
    QTest::newRow("5: 1920x1080 with sidebar") << qint64(5) << big << QSizeF(1920, 1080) << true
                                               << centred(big, 1260, 540 + e);
    // Without a video size 1280 x 720 is assumed. Three quarters of that is 960 x 540, the same
    // stage as half of 1920 x 1080, so this row expects the frame of the row before.
    QTest::newRow("4: audio only (1280x720)") << qint64(4) << big << wingeo::presetVideoSize(0, 0) << true
                                              << centred(big, 1260, 540 + e);
    // Preset 2 fits the video into 90% of the visible area. The height decides: 900 * 0.9 = 810,
    // the scale is 810 / 1280, the width 720 * 810 / 1280 = 455.625, and the sidebar makes it
    // 755.625.
    QTest::newRow("2: portrait on 1440x900") << qint64(2) << tall << QSizeF(720, 1280) << true
                                             << centred(tall, 755.625, 810 + e);
    // 455.625 without the sidebar is below the minimum width, so 720 is used while the height
    // stays as calculated.
    QTest::newRow("2: portrait without sidebar: minimum width") << qint64(2) << tall << QSizeF(720, 1280) << false
                                                                << centred(tall, 720, 810 + e);
    // With a band of 120 the frame would be 810 + 120 = 930 high and is cut to the 900 available;
    // the width is not scaled down with it.
    QTest::newRow("2: portrait, taller band: clamped") << qint64(2) << tall << QSizeF(720, 1280) << true
                                                       << centred(tall, 755.625, 900);
    // Half of 320 x 240 is 160 x 120, and the band makes it 172 high; both directions are raised
    // to the window's minimum of 720 x 440.
    QTest::newRow("5: small video: minimum size") << qint64(5) << big << QSizeF(320, 240) << false
                                                  << centred(big, 720, 440);
  }
  void presets() {
    QFETCH(qint64, preset);
    QFETCH(QRectF, visible);
    QFETCH(QSizeF, video);
    QFETCH(bool, sidebar);
    QFETCH(QRectF, frame);
    // The band's height comes from the row's name: a row whose name contains "taller" is
    // calculated with 120, the others with 52. Renaming that row changes what it tests.
    const double band = QByteArray(QTest::currentDataTag()).contains("taller") ? 120 : 52;
    const QRectF got = wingeo::presetFrame(preset, visible, video, band, sidebar ? 300 : 0);
    auto same = [](double a, double b) { return std::abs(a - b) < 1e-6; };
    QVERIFY2(same(got.x(), frame.x()) && same(got.y(), frame.y()) && same(got.width(), frame.width()) &&
                 same(got.height(), frame.height()),
             qPrintable(QString("%1,%2 %3x%4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
  }

  void presetScale_data() {
    QTest::addColumn<qint64>("preset");
    QTest::addColumn<QSizeF>("video");
    QTest::addColumn<double>("scale");
    QTest::newRow("2 portrait") << qint64(2) << QSizeF(720, 1280) << 810.0 / 1280.0;
    // For a wide video the width decides: 1440 * 0.9 = 1296, and 1296 / 1920 = 0.675 is less than
    // 810 / 1080 = 0.75.
    QTest::newRow("2 landscape") << qint64(2) << QSizeF(1920, 1080) << 1296.0 / 1920.0;
    // Presets 3, 4 and 5 are the plain factors 1, 0.75 and 0.5. The scale is not reduced although
    // 1920 x 1080 exceeds the 1440 x 900 area; fitting to the screen is left to presetFrame().
    QTest::newRow("3") << qint64(3) << QSizeF(1920, 1080) << 1.0;
    QTest::newRow("4") << qint64(4) << QSizeF(1920, 1080) << 0.75;
    QTest::newRow("5") << qint64(5) << QSizeF(1920, 1080) << 0.5;
    QTest::newRow("engine size unknown") << qint64(5) << wingeo::presetVideoSize(1920, 0) << 0.5;
  }
  void presetScale() {
    QFETCH(qint64, preset);
    QFETCH(QSizeF, video);
    QFETCH(double, scale);
    QCOMPARE(wingeo::presetScale(preset, QRectF(0, 0, 1440, 900), video), scale);
  }

  void chromeRule_data() {
    QTest::addColumn<bool>("hasItem");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("over");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<double>("idle");
    QTest::addColumn<int>("action");
    // The actions are kept as int, so the table column needs no registered meta type for the enum.
    const int keep = int(wingeo::Chrome::Keep), hide = int(wingeo::Chrome::Hide), show = int(wingeo::Chrome::Show);
    QTest::newRow("playing, idle 2.6 s") << true << true << true << false << false << 2.6 << hide;
    // The limit itself does not hide the bar yet; idle time has to be more than 2.5 s.
    QTest::newRow("playing, idle 2.5 s") << true << true << true << false << false << 2.5 << keep;
    QTest::newRow("playing, pointer on the bar") << true << true << true << true << false << 60.0 << keep;
    QTest::newRow("playing, menu open") << true << true << true << false << true << 60.0 << keep;
    // While nothing plays, a hidden bar is brought back whatever the idle time or the pointer's
    // place.
    QTest::newRow("paused, bar hidden") << true << false << false << false << false << 60.0 << show;
    QTest::newRow("paused, pointer on it, hidden") << true << false << false << true << false << 0.0 << show;
    QTest::newRow("paused, shown") << true << false << true << false << false << 60.0 << keep;
    // During playback the rule does not show a hidden bar; that is the job of activity().
    QTest::newRow("playing, hidden") << true << true << false << false << false << 60.0 << keep;
    QTest::newRow("nothing current") << false << false << false << false << false << 60.0 << keep;
  }
  void chromeRule() {
    QFETCH(bool, hasItem);
    QFETCH(bool, playing);
    QFETCH(bool, shown);
    QFETCH(bool, over);
    QFETCH(bool, menu);
    QFETCH(double, idle);
    QFETCH(int, action);
    QCOMPARE(int(wingeo::chromeAction({hasItem, playing, shown, over, menu, idle})), action);
  }

  void activityZone() {
    // The zone reaches 12 beyond the bar on every side, so the origin moves by -12 and both sizes
    // grow by 24: 720 becomes 744 and 92 becomes 116.
    QCOMPARE(wingeo::activityZone(QRectF(20, 300, 720, 92)), QRectF(8, 288, 744, 116));
    // An empty bar gets no zone, where plain growing would leave a 24 x 24 square that could hold
    // the pointer.
    QVERIFY(wingeo::activityZone(QRectF()).isEmpty());
  }

  void centreGroup_data() {
    QTest::addColumn<double>("row");
    QTest::addColumn<double>("x");
    // Left group 124 wide, centre 220, right 192 (all controls), gap 6.
    QTest::newRow("wide row: centred") << 688.0 << 234.0;
    // Centred, the group would start at 174 and end at 394, past the right group's start at 568 -
    // 192 = 376. It moves left until the gap of 6 is free: 376 - 6 - 220 = 150.
    QTest::newRow("568: moved left of the right group") << 568.0 << 150.0;
    // Keeping clear of the right group would need 208 - 6 - 220 = -18. The left group has
    // priority, so the centre group starts at 124 + 6 = 130 even though it then runs into the
    // right one.
    QTest::newRow("too narrow: after the left group") << 400.0 << 130.0;
  }
  void centreGroup() {
    QFETCH(double, row);
    QFETCH(double, x);
    QCOMPARE(wingeo::centreGroupX(row, 220, 124, row - 192, 6), x);
  }

  void titleGroup_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<QRectF>("rect");
    // Header 1000 wide and 38 high, buttons start at 862, margins 12.
    QTest::newRow("short title: centred") << 200.0 << QRectF(400, 9, 200, 20);
    // The title may reach 862 - 12 = 850, which is 350 from the centre at 500. The same 350 is
    // taken on the left, so the rectangle runs from 150 to 850 and stays centred, although the
    // left margin alone would allow more.
    QTest::newRow("long title: shortened around the centre") << 900.0 << QRectF(150, 9, 700, 20);
  }
  void titleGroup() {
    QFETCH(double, width);
    QFETCH(QRectF, rect);
    QCOMPARE(wingeo::titleGroupRect(1000, 38, QSizeF(width, 20), 12, 850), rect);
  }

  // The real window ------------------------------------------------------------------------------

  void initTestCase() {
    QVERIFY(media.isValid());
    clip = testmedia::videoClip(media.filePath("clip.mp4"), 30);
    QVERIFY(!clip.isEmpty());
    // The pointer's place decides whether the bar may hide, so it starts from a known corner and
    // not from wherever it was left.
    QCursor::setPos(0, 0);
    p = new Player;
    access = PlayerTestAccess(*p);
    p->applicationDidFinishLaunching();
    QVERIFY(access.engine());
    QVERIFY(QTest::qWaitForWindowExposed(access.window()));
    // A window can be on screen without having the focus, so both are waited for.
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
  }
  void cleanupTestCase() {
    // This slot also runs after initTestCase has failed, for instance when the clip could not be
    // made and no Player exists yet.
    if (!p) return;
    p->releasePlayers();
    delete p;
  }

  void firstWindow() {
    const QRectF visible = access.window()->screen()->availableGeometry();
    const QSizeF size = wingeo::firstContentSize(visible);
    // Holds only while nothing has resized the window yet, so this slot has to stay ahead of those
    // that do. The calculated size may be fractional and is rounded: 1177.6 gives 1178.
    QCOMPARE(access.window()->size(), QSize(qRound(size.width()), qRound(size.height())));
    QCOMPARE(access.window()->minimumSize(), QSize(720, 440));
    QCOMPARE(access.window()->windowTitle(), QStringLiteral("NAVELTA"));
  }

  void emptyWindow() {
    QCOMPARE(access.window()->titleLabel->text(), QStringLiteral("NAVELTA"));
    QVERIFY(access.window()->emptyView->isVisible());
    QVERIFY(access.window()->hud->isHidden());
    QVERIFY(access.window()->bigPlay->isHidden());
    QVERIFY(access.window()->badgeBox->isHidden());
    QCOMPARE(access.window()->sidebar->width(), 300);
    QCOMPARE(access.window()->countLabel->text(), QStringLiteral("비어 있음"));
    // The empty-stage view's centre lies 20 above the stage's.
    const QRect stage = access.window()->stage->rect();
    QCOMPARE(access.window()->emptyView->geometry().center().x(), stage.center().x());
    // QRect::center() rounds down for even sizes, so a correctly placed view can be one pixel off
    // the calculated middle.
    QVERIFY(std::abs(access.window()->emptyView->geometry().center().y() - (stage.height() / 2 - 20)) <= 1);
    // The large play button is hidden here but already has its place, 40 above the stage's middle.
    QVERIFY(std::abs(access.window()->bigPlay->geometry().center().y() - (stage.height() / 2 - 40)) <= 1);
    QCOMPARE(access.window()->bigPlay->size(), QSize(84, 84));
    QCOMPARE(access.window()->bigPlay->radius(), 42.0);

    // The header's chrome buttons, in order, with their tooltips; the sidebar button looks pressed.
    QList<HoverButton *> chrome;
    for (HoverButton *b : access.window()->header->findChildren<HoverButton *>()) chrome.append(b);
    // findChildren() follows the object tree and not the screen, so the buttons are sorted by x
    // before their order is checked.
    std::sort(chrome.begin(), chrome.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
    QStringList tips;
    for (HoverButton *b : chrome) {
      tips << b->toolTip();
      QCOMPARE(b->size(), QSize(30, 30));
      QCOMPARE(b->radius(), 6.0);
    }
    QCOMPARE(tips, (QStringList{"파일 열기", "영상 다운로드", "파일 정보", "재생목록 보기"}));
    QCOMPARE(chrome.last(), access.window()->sideButton);
    QCOMPARE(access.window()->sideButton->baseColor(), kHoverFill);
    QCOMPARE(access.window()->sideButton->tint(), kPrimary);
    QVERIFY(access.window()->downloadButton->isEnabled());
    // Measured from the right edge of the last button, 30 wide, to the right edge of the header.
    QCOMPARE(access.window()->header->mapTo(access.window(), QPoint(access.window()->header->width(), 0)).x() - chrome.last()->mapTo(access.window(), QPoint(30, 0)).x(), 12);

    // Colours on the screen: header and sidebar panels, their divider lines, the black stage.
    QTest::qWait(200);
    const QImage image = shot();
    save(image, "empty-window");
    QVERIFY2(near(pixel(image, access.window()->header, QPoint(40, 10)), kPanel), qPrintable(describe(pixel(image, access.window()->header, QPoint(40, 10)))));
    // The divider is the header's own last pixel row; in the same way the sidebar's divider is its
    // column 0.
    QVERIFY(near(pixel(image, access.window()->header, QPoint(40, access.window()->header->height() - 1)), QColor(42, 42, 48)));
    QVERIFY(near(pixel(image, access.window()->sidebar, QPoint(150, 400)), kPanel));
    QVERIFY(near(pixel(image, access.window()->sidebar, QPoint(0, 400)), QColor(42, 42, 48)));
    QVERIFY(near(pixel(image, access.window()->stage, QPoint(20, 20)), Qt::black));
    // The open button is accent orange.
    auto *open = access.window()->emptyView->findChild<HoverButton *>();
    QVERIFY(open);
    QVERIFY(near(pixel(image, open, QPoint(4, 18)), QColor(255, 122, 69)));
  }

  void longTitleStaysCentredBetweenMargins() {
    QWidget *group = access.window()->titleLabel->parentWidget();
    const int headerCentre = access.window()->header->width() / 2;
    const int buttonsLeft = access.window()->sideButton->parentWidget()->x();
    access.window()->titleLabel->setText(QString(300, QChar(u'긴')) + ".mp4");
    QTRY_VERIFY(group->width() < access.window()->header->width() - 24);
    QVERIFY(group->x() >= 12);
    // QRect::right() is the last column inside the rectangle, one less than its edge, so the
    // strict comparison still accepts a group that ends exactly 12 before the buttons.
    QVERIFY(group->geometry().right() < buttonsLeft - 12);
    QVERIFY(std::abs(group->geometry().center().x() - headerCentre) <= 1);
    // The label is narrower than its text asks for, which shows that the text was shortened and
    // did not push the layout wider.
    QVERIFY(access.window()->titleLabel->width() < access.window()->titleLabel->sizeHint().width());
    access.window()->titleLabel->setText("NAVELTA");
    QTRY_COMPARE(group->width(), group->sizeHint().width());
    QVERIFY(std::abs(group->geometry().center().x() - headerCentre) <= 1);
  }

  void autoButtonShowsItsState() {
    // The title is drawn in the accent colour while auto-play is on and in grey while it is off.
    auto accentPixels = [this] {
      // grab() renders the button alone, so neither the pointer nor another window on the screen
      // can change the count.
      const QImage image = access.window()->autoButton->grab().toImage();
      int n = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += near(image.pixelColor(x, y), QColor(255, 138, 91), 40);
      return n;
    };
    // The setting is remembered and put back at the end, as the playlist tests that follow share
    // it.
    const bool was = access.playlist().autoNext;
    if (!access.playlist().autoNext) access.toggleAuto();
    QCOMPARE(access.window()->autoButton->title(), QStringLiteral("자동 재생"));
    QVERIFY(accentPixels() > 10);
    access.toggleAuto();
    QCOMPARE(access.window()->autoButton->title(), QStringLiteral("자동 재생"));
    // The wide tolerance of 40 catches softened letter edges and still tells the states apart: a
    // grey with red 161 is 94 away from the accent's 255.
    QCOMPARE(accentPixels(), 0);
    if (access.playlist().autoNext != was) access.toggleAuto();
    QCOMPARE(access.window()->autoButton->size(), QSize(72, 30));
    QCOMPARE(access.window()->autoButton->toolTip(), QStringLiteral("다음 항목 자동 재생"));
  }

  void hangulRenders_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("heading") << QStringLiteral("재생목록");
    QTest::newRow("hint") << QStringLiteral("동영상 파일이나 폴더를 여기에 놓으세요");
    QTest::newRow("bar label") << QStringLiteral("구간만 남기고 잘라 저장");
  }
  void hangulRenders() {
    // Every character is drawn from a font that has it: no glyph is the missing-glyph box (0).
    QFETCH(QString, text);
    QTextLayout layout(text, uiFont(15, QFont::Bold));
    layout.beginLayout();
    // No line width is set, so the whole text stays on one line and no characters are left over
    // for a second.
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
      for (quint32 g : run.glyphIndexes()) {
        QVERIFY2(g != 0, qPrintable(run.rawFont().familyName()));
        ++glyphs;
      }
    }
    // One glyph per character, spaces included. The count also catches a layout that gives no
    // glyph runs, which the loop above would let pass.
    QCOMPARE(glyphs, text.size());
  }

  void toastsReplaceEachOther() {
    p->toast(QStringLiteral("첫 번째 알림"), 5);
    QVERIFY(access.toastVisible());
    QTest::qWait(100);
    p->toast(QStringLiteral("두 번째 알림"), 1.2);
    // The second text replaces the first at once, and the full second duration starts now.
    QCOMPARE(access.toastText(), QStringLiteral("두 번째 알림"));
    QVERIFY(access.window()->toastTimer.isActive());
    // Interval and remaining time together show that the timer was started afresh with the second
    // duration and did not just keep running for the first toast.
    QCOMPARE(access.window()->toastTimer.interval(), 1200);
    QVERIFY(access.window()->toastTimer.remainingTime() > 1000);
    QTRY_COMPARE(access.window()->toastFader->alpha(), 1.0);

    // Placement: centred, 16 below the stage's top, insets 14 and 7 around the text.
    const QRect t = access.window()->toastView->geometry();
    QCOMPARE(t.top(), 16);
    QVERIFY(std::abs(t.center().x() - access.window()->stage->rect().center().x()) <= 1);
    QCOMPARE(access.window()->toastLabel->geometry().topLeft(), QPoint(14, 7));
    // The label's height plus the inset of 7 above and below.
    QCOMPARE(t.height(), access.window()->toastLabel->height() + 14);
    const QImage image = shot();
    save(image, "toast");
    // Dark glass at 0.82 over the black stage.
    const QColor fill = pixel(image, access.window()->toastView, QPoint(6, t.height() / 2));
    // Sampled at x = 6, inside the left inset of 14 and so clear of the text. The expected colour
    // works out as (16, 16, 18).
    QVERIFY2(near(fill, over(QColor(20, 20, 22), 0.82, Qt::black)), qPrintable(describe(fill)));
    int white = 0;
    // Light pixels along the middle row, between the insets, prove that the text was really drawn
    // on the glass.
    for (int x = 14; x < t.width() - 14; ++x) white += qGray(pixel(image, access.window()->toastView, QPoint(x, t.height() / 2)).rgb()) > 180;
    QVERIFY(white > 3);

    // It fades out after its own 1.2 s (the first toast's 5 s no longer count).
    QTRY_VERIFY_WITH_TIMEOUT(!access.toastVisible(), 4000);
    QCOMPARE(access.window()->toastFader->alpha(), 0.0);
    QVERIFY(!access.window()->toastView->isHidden());  // faded, never hidden
  }

  void longToastIsShortened() {
    const QString text = QString(400, QChar(u'가'));
    p->toast(text, 0.5);
    // The toast keeps 20 free on each side of the stage. The stored text stays whole; what is
    // shown is cut to the width.
    QCOMPARE(access.window()->toastView->width(), access.window()->stage->width() - 40);
    QCOMPARE(access.toastText(), text);
    // Waits for the toast to go, so that it does not cover the stage in the tests that follow.
    QTRY_VERIFY_WITH_TIMEOUT(!access.toastVisible(), 4000);
  }

  void activityWithoutItemKeepsBarHidden() {
    // Needs an empty playlist, so this slot has to run before the first play().
    QCOMPARE(access.playlist().index, -1LL);
    access.window()->hudShown = false;
    access.activity();
    QVERIFY(access.window()->hud->isHidden());
    QVERIFY(!access.window()->hudShown);
    // The time of the activity is still recorded, although there is no bar to show.
    QVERIFY(platform::uptime() - access.window()->lastActivity < 1);
    access.window()->hudShown = true;
  }

  void playingShowsBar() {
    play();
    QVERIFY(access.window()->hud->isVisible());
    QVERIFY(access.window()->emptyView->isHidden());
    access.window()->lastActivity = platform::uptime();
    setStageWidth(900);
    const QRect bar = access.window()->hud->geometry(), stage = access.window()->stage->rect();
    QCOMPARE(bar.width(), 720);
    QCOMPARE(stage.bottom() - bar.bottom(), 20);
    QVERIFY(std::abs(bar.center().x() - stage.center().x()) <= 1);

    // Every control in its order, left to right.
    QList<QWidget *> order{access.window()->muteButton, access.window()->volume, access.window()->prevButton, nullptr, access.window()->playButton, nullptr,
                           access.window()->nextButton, access.window()->speedButton, access.window()->loopButton, access.window()->subsButton, access.window()->audioButton, access.window()->fullButton};
    QList<HoverButton *> all = access.window()->hud->findChildren<HoverButton *>();
    for (HoverButton *b : all) {
      if (b->toolTip() == QStringLiteral("10초 뒤로")) order[3] = b;
      if (b->toolTip() == QStringLiteral("10초 앞으로")) order[5] = b;
    }
    int last = -1;
    for (QWidget *w : order) {
      QVERIFY(w && w->isVisible());
      const int x = w->mapTo(access.window()->hud, QPoint(0, 0)).x();
      QVERIFY2(x > last, qPrintable(w->toolTip()));
      // The last pixel column the control covers. The next one has to start beyond it, so the
      // check covers overlap as well as order.
      last = x + w->width() - 1;
    }
    QCOMPARE(access.window()->playButton->size(), QSize(48, 48));
    QCOMPARE(access.window()->playButton->radius(), 24.0);
    QCOMPARE(order[3]->size(), QSize(40, 40));
    QCOMPARE(access.window()->speedButton->size(), QSize(48, 34));
    QCOMPARE(access.window()->volume->size(), QSize(84, 20));
    QCOMPARE(access.window()->scrub->height(), 20);
    QCOMPARE(access.window()->playButton->toolTip(), QStringLiteral("재생 / 일시정지 (Space)"));
    QCOMPARE(access.window()->fullButton->toolTip(), QStringLiteral("전체 화면 (F)"));
    // The cut button is hidden until segments exist; the segment button is there from the start.
    QVERIFY(access.window()->cutButton->isHidden());
    QVERIFY(access.window()->cutButton->isEnabled());
    QVERIFY(access.window()->loopButton->isEnabled());
    QCOMPARE(access.window()->loopButton->toolTip(), QStringLiteral("구간 지정 ( [ 시작 · ] 끝 )"));
    // The centre group is centred on the bar.
    const int centre = access.window()->playButton->mapTo(access.window()->hud, QPoint(24, 0)).x();
    QVERIFY(std::abs(centre - access.window()->hud->width() / 2) <= 1);
    QTRY_COMPARE(access.window()->playButton->symbolName(), QStringLiteral("pause.fill"));
    QCOMPARE(access.window()->playButton->symbolName(), QStringLiteral("pause.fill"));

    QCursor::setPos(outside());
    QTest::qWait(300);
    // The wait above counts as idle time, so the clock is set back to keep the bar from hiding
    // before the screenshot.
    access.window()->lastActivity = platform::uptime();
    const QImage image = shot();
    save(image, "playing-with-bar");
    // The bar is a dark translucent panel: darker than the picture under it, not opaque black.
    QTRY_COMPARE(access.window()->hudFader->alpha(), 1.0);
    const QColor glass = pixel(image, access.window()->hud, QPoint(access.window()->hud->width() - 8, access.window()->hud->height() / 2));
    // value() is the brightest of the three channels, so no channel may reach 120.
    QVERIFY2(glass.value() < 120, qPrintable(describe(glass)));
    // The play button is a white disc with a dark symbol.
    QVERIFY(near(pixel(image, access.window()->playButton, QPoint(6, 24)), Qt::white, 6));
  }

  void barHidesAfterIdleWhilePlaying() {
    play();
    QCursor::setPos(outside());
    access.activity();
    QVERIFY(access.window()->hudShown);
    const double now = platform::uptime();
    access.window()->lastActivity = now;
    // updateChrome() takes the current time as an argument, so idle time is simulated without
    // waiting: 2.4 s lies below the limit of 2.5 s and 2.6 s above it.
    access.updateChrome(now + 2.4);
    QVERIFY(access.window()->hudShown);
    access.updateChrome(now + 2.6);
    QVERIFY(!access.window()->hudShown);
    // hudShown changes at once, but the widget is hidden only when the fade-out has ended, hence
    // the wait.
    QTRY_VERIFY(access.window()->hud->isHidden());
    QCOMPARE(access.window()->hudFader->alpha(), 0.0);
    QVERIFY(!QGuiApplication::overrideCursor());  // outside full screen the pointer stays

    // Activity brings it back at once, fading in.
    access.activity();
    QVERIFY(access.window()->hudShown);
    QVERIFY(access.window()->hud->isVisible());
    QTRY_COMPARE(access.window()->hudFader->alpha(), 1.0);
  }

  void showDuringFadeOutKeepsBar() {
    play();
    QCursor::setPos(outside());
    access.window()->lastActivity = platform::uptime();
    access.updateChrome(access.window()->lastActivity + 3);
    QVERIFY(!access.window()->hudShown);
    // Confirms that the fade-out is still running; otherwise the activity below would test an
    // ordinary show.
    QVERIFY(access.window()->hudFader->fading());
    access.activity();
    QTRY_COMPARE(access.window()->hudFader->alpha(), 1.0);
    // If the replaced fade-out still ran its end step, it would hide the bar that has just come
    // back.
    QTest::qWait(500);  // past the end of the replaced fade-out
    QVERIFY(access.window()->hud->isVisible());
    QVERIFY(access.window()->hudShown);
  }

  void pointerOnBarKeepsIt() {
    play();
    access.activity();
    QTRY_COMPARE(access.window()->hudFader->alpha(), 1.0);
    // 10 px below the bar is still within its 12 px zone.
    const QPoint near = access.window()->hud->mapToGlobal(QPoint(access.window()->hud->width() / 2, access.window()->hud->height() + 10));
    QCursor::setPos(near);
    QTRY_VERIFY(access.window()->isActiveWindow());
    // The window knows the pointer from its events alone, once they have come in.
    StageView *stage = access.window()->stage;
    // The fallback (-1, -1) stands for no known pointer, so the comparison can be repeated until
    // the move event has arrived.
    QTRY_COMPARE(stage->pointer().value_or(QPointF(-1, -1)), QPointF(stage->mapFromGlobal(near)));
    const double now = platform::uptime();
    access.updateChrome(now + 60);
    QVERIFY(access.window()->hudShown);
    // A menu open keeps it as well, wherever the pointer is.
    QCursor::setPos(outside());
    QTRY_VERIFY(!stage->pointer());  // left the window across the bar
    access.window()->menuOpen = true;
    access.updateChrome(now + 60);
    QVERIFY(access.window()->hudShown);
    access.window()->menuOpen = false;
    access.window()->lastActivity = platform::uptime();
    access.updateChrome(access.window()->lastActivity + 60);
    // The counter-check: with the pointer away and no menu open, the same 60 s hide the bar, so it
    // was those two conditions that kept it above.
    QVERIFY(!access.window()->hudShown);
    access.activity();
  }

  void barReturnsWhenNotPlaying() {
    play();
    QCursor::setPos(outside());
    access.window()->lastActivity = platform::uptime();
    access.updateChrome(access.window()->lastActivity + 3);
    QVERIFY(!access.window()->hudShown);
    // Paused directly in libvlc and not through the player, so the window has to notice the state
    // by itself.
    libvlc_media_player_set_pause(access.session().player->handle(), 1);
    QTRY_COMPARE(state(), int(libvlc_Paused));
    // The next tick shows it without any activity.
    QTRY_VERIFY(access.window()->hudShown);
    QVERIFY(access.window()->hud->isVisible());
    // And a paused player never hides it, however long the user is idle.
    access.updateChrome(platform::uptime() + 600);
    QVERIFY(access.window()->hudShown);
    QTRY_VERIFY(access.window()->bigPlay->isVisible());
    // Playback goes on again, so that play() in the following slots finds a playing item and
    // returns at once.
    libvlc_media_player_set_pause(access.session().player->handle(), 0);
    QTRY_COMPARE(state(), int(libvlc_Playing));
  }

  void compactLayout_data() {
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::newRow("760: all") << 760 << false << false;
    // The bar is 40 narrower than the stage, so the limits of 600 and 470 lie at stage widths of
    // 640 and 510.
    QTest::newRow("640 (bar 600): all") << 640 << false << false;
    QTest::newRow("639 (bar 599)") << 639 << true << false;
    QTest::newRow("620 (bar 580)") << 620 << true << false;
    QTest::newRow("510 (bar 470)") << 510 << true << false;
    QTest::newRow("509 (bar 469)") << 509 << true << true;
    QTest::newRow("480 (bar 440)") << 480 << true << true;
  }
  void compactLayout() {
    QFETCH(int, stage);
    QFETCH(bool, first);
    QFETCH(bool, second);
    play();
    access.activity();
    setStageWidth(stage);
    QTRY_COMPARE(access.window()->volume->isHidden(), first);
    for (QWidget *w : access.window()->compactFirst) QCOMPARE(w->isHidden(), first);
    for (QWidget *w : access.window()->compactSecond) QCOMPARE(w->isHidden(), second);
    QVERIFY(access.window()->muteButton->isVisible());
    QVERIFY(access.window()->subsButton->isVisible());
    QVERIFY(access.window()->fullButton->isVisible());
    // No control overlaps another, and all stay inside the bar.
    QList<QWidget *> shown;
    for (HoverButton *b : access.window()->hud->findChildren<HoverButton *>())
      if (b->isVisible()) shown << b;
    if (access.window()->volume->isVisible()) shown << access.window()->volume;
    for (QWidget *a : shown) {
      const QRect ra(a->mapTo(access.window()->hud, QPoint(0, 0)), a->size());
      QVERIFY(access.window()->hud->rect().contains(ra));
      for (QWidget *b : shown)
        if (a != b) QVERIFY2(!ra.intersects(QRect(b->mapTo(access.window()->hud, QPoint(0, 0)), b->size())),
                             qPrintable(a->toolTip() + " / " + b->toolTip()));
    }
    if (stage == 480) {
      access.window()->lastActivity = platform::uptime();
      QCursor::setPos(outside());
      QTest::qWait(200);
      save(shot(), "compact-bar");
    }
  }

  void hiddenHoveredButtonReturnsInBaseColour() {
    play();
    setStageWidth(900);
    access.activity();
    QTRY_COMPARE(access.window()->hudFader->alpha(), 1.0);
    HoverButton *next = access.window()->nextButton;
    QTRY_VERIFY(next->isVisible());
    QTest::qWait(100);  // the control row has placed its groups
    QCursor::setPos(next->mapToGlobal(QPoint(17, 17)));
    QTRY_VERIFY(next->inside());
    QCOMPARE(next->background(), next->hoverColor());
    // The compact layout hides it under the pointer; widened again, it shows its base colour.
    access.window()->resize(access.window()->width() - 300, access.window()->height());
    QTRY_VERIFY(next->isHidden());
    // Hiding has to clear the hover state. Otherwise the button would come back in its hover
    // colour with the pointer long gone.
    QVERIFY(!next->inside());
    QCursor::setPos(outside());
    setStageWidth(900);
    QTRY_VERIFY(next->isVisible());
    QVERIFY(!next->inside());
    QCOMPARE(next->background(), next->baseColor());
  }

  void sidebarToggle() {
    QVERIFY(access.window()->sidebar->isVisible());
    const int stageWidth = access.window()->stage->width();
    access.side();
    QVERIFY(access.window()->sidebar->isHidden());
    // An invalid base colour means no fill, so the button no longer looks pressed.
    QVERIFY(!access.window()->sideButton->baseColor().isValid());
    QCOMPARE(access.window()->sideButton->tint(), kSecondary);
    // The window keeps its width; the stage takes over the 300 of the sidebar.
    QTRY_COMPARE(access.window()->stage->width(), stageWidth + 300);
    access.side();
    QVERIFY(access.window()->sidebar->isVisible());
    QCOMPARE(access.window()->sideButton->baseColor(), kHoverFill);
    QTRY_COMPARE(access.window()->stage->width(), stageWidth);
  }

  void sidebarAcrossFullScreen_data() {
    QTest::addColumn<bool>("hiddenBefore");
    QTest::addColumn<bool>("toggleDuring");
    QTest::newRow("visible") << false << false;
    QTest::newRow("visible, toggled in full screen") << false << true;
    QTest::newRow("hidden") << true << false;
    QTest::newRow("hidden, toggled in full screen") << true << true;
  }
  void sidebarAcrossFullScreen() {
    QFETCH(bool, hiddenBefore);
    QFETCH(bool, toggleDuring);
    if (access.window()->sidebar->isHidden() != hiddenBefore) access.side();
    access.fullscreen();
    QTRY_VERIFY(access.window()->isFullScreen());
    QVERIFY(access.window()->sidebar->isHidden());
    QVERIFY(access.window()->header->isHidden());
    QVERIFY(access.window()->menuBar()->isHidden());
    QCOMPARE(access.window()->fullButton->symbolName(), QStringLiteral("arrow.down.right.and.arrow.up.left"));
    QVERIFY(!access.window()->sideButton->baseColor().isValid());
    if (toggleDuring) {
      access.side();
      QVERIFY(access.window()->sidebar->isVisible());
    }
    access.fullscreen();
    QTRY_VERIFY(!access.window()->isFullScreen());
    // Leaving full screen restores the sidebar as it was on entry. In the row "hidden, toggled in
    // full screen" it was shown meanwhile and is hidden again.
    QCOMPARE(access.window()->sidebar->isHidden(), hiddenBefore);
    QVERIFY(access.window()->header->isVisible());
    QVERIFY(access.window()->menuBar()->isVisible());
    QCOMPARE(access.window()->fullButton->symbolName(), QStringLiteral("arrow.up.left.and.arrow.down.right"));
    QCOMPARE(access.window()->sideButton->baseColor().isValid(), !hiddenBefore);
    // The slots that follow expect a visible sidebar.
    if (access.window()->sidebar->isHidden()) access.side();
  }

  void fullScreenHidesPointerWithBar() {
    play();
    access.fullscreen();
    QTRY_VERIFY(access.window()->isFullScreen());
    QTRY_VERIFY(access.window()->isActiveWindow());
    QCursor::setPos(access.window()->stage->mapToGlobal(QPoint(30, 30)));
    QTest::qWait(100);
    // Set after the pointer has moved, since that move counts as activity and would shorten the 3
    // s of idle time.
    access.window()->lastActivity = platform::uptime();
    access.updateChrome(access.window()->lastActivity + 3);
    QVERIFY(!access.window()->hudShown);
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    // The pointer comes back when the mouse moves, and the bar with it.
    QCursor::setPos(access.window()->stage->mapToGlobal(QPoint(60, 50)));
    QTRY_VERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(access.window()->hudShown);
    access.fullscreen();
    QTRY_VERIFY(!access.window()->isFullScreen());
    // The override cursor applies to the whole application, so one left behind would hide the
    // pointer over the normal window too.
    QVERIFY(!QGuiApplication::overrideCursor());
  }

  // Leaving full screen gives the window back the state it had: maximized or normal.
  void fullScreenReturnsToTheEarlierState_data() {
    QTest::addColumn<bool>("maximized");
    QTest::newRow("maximized") << true;
    QTest::newRow("normal") << false;
  }
  void fullScreenReturnsToTheEarlierState() {
    QFETCH(bool, maximized);
    if (maximized) access.window()->showMaximized();
    // The window manager applies the state some time after the request, so it has to have arrived
    // before full screen is entered.
    QTRY_COMPARE(access.window()->isMaximized(), maximized);
    access.fullscreen();
    QTRY_VERIFY(access.window()->isFullScreen());
    access.fullscreen();
    QTRY_VERIFY(!access.window()->isFullScreen());
    QTRY_COMPARE(access.window()->isMaximized(), maximized);
    // Back to normal size, because a maximized window would spoil the size presets tested later.
    if (maximized) access.window()->showNormal();
    QTRY_VERIFY(!access.window()->isMaximized());
  }

  void alwaysOnTop() {
    QAction item(QStringLiteral("항상 위에 표시"));
    item.setCheckable(true);
    access.onTop(&item);
    QVERIFY(item.isChecked());
    QVERIFY(access.window()->windowFlags() & Qt::WindowStaysOnTopHint);
    // Checked on the native window as well as on the widget, because the flag has to reach the
    // window that is on the screen.
    QVERIFY(access.window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // QWidget::setWindowFlags() hides a window that is showing, so it has to be visible again
    // after the change, here and when the flag is taken off.
    QVERIFY(access.window()->isVisible());
    access.onTop(&item);
    QVERIFY(!item.isChecked());
    QVERIFY(!(access.window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint));
    QVERIFY(access.window()->isVisible());
  }

  void sizePresets_data() {
    QTest::addColumn<qint64>("preset");
    QTest::addColumn<bool>("sidebar");
    QTest::newRow("5 with sidebar") << qint64(5) << true;
    QTest::newRow("4 without sidebar") << qint64(4) << false;
    QTest::newRow("2 with sidebar") << qint64(2) << true;
  }
  void sizePresets() {
    QFETCH(qint64, preset);
    QFETCH(bool, sidebar);
    play();
    // The preset is calculated from the video's size, so that has to be known before resize() is
    // called.
    QTRY_VERIFY(access.session().videoKnown);
    if (access.window()->sidebar->isVisible() != sidebar) access.side();
    QTRY_COMPARE(access.window()->stage->width(), access.window()->width() - (sidebar ? 300 : 0));
    // Everything in the frame's height that is not stage: window decoration, menu bar and header.
    // It takes the place of the fixed band in the rule tables.
    const double extra = access.window()->frameGeometry().height() - access.window()->stage->height();
    const QRectF visible = access.window()->screen()->availableGeometry();
    const QRectF f = wingeo::presetFrame(preset, visible, QSizeF(320, 240), extra, sidebar ? 300 : 0);
    access.resize(preset);
    QTRY_COMPARE(access.window()->frameGeometry().size(), QSize(qRound(f.width()), qRound(f.height())));
    QCOMPARE(access.window()->frameGeometry().topLeft(), QPoint(qRound(f.x()), qRound(f.y())));
    if (!access.window()->sidebar->isVisible()) access.side();
  }

  void presetOneTogglesFullScreen() {
    access.resize(1);
    QTRY_VERIFY(access.window()->isFullScreen());
    access.resize(1);
    QTRY_VERIFY(!access.window()->isFullScreen());
  }

  void dropOnStageAddsFiles() {
    const QString dir = media.filePath("dropped");
    QVERIFY(QDir().mkpath(dir));
    // b.mp4 is made before a.mp4, so starting with a.mp4 at the end shows that the order in which
    // the files were made does not decide.
    const QString second = testmedia::videoClip(dir + "/b.mp4", 2);
    const QString first = testmedia::videoClip(dir + "/a.mp4", 2);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir)});
    const QPoint at = access.window()->stage->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(access.window()->stage, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(access.window()->stage, &drop);
    QVERIFY(drop.isAccepted());
    // The folder's contents may arrive after the drop event has returned, so they are waited for.
    QTRY_VERIFY_WITH_TIMEOUT(access.playlist().files.contains(QUrl::fromLocalFile(first)), 10000);
    QVERIFY(access.playlist().files.contains(QUrl::fromLocalFile(second)));
    QTRY_COMPARE(access.playlist().files.at(access.playlist().index), QUrl::fromLocalFile(first));
  }

  void showPlayerBringsWindowBack() {
    access.window()->showMinimized();
    QTRY_VERIFY(access.window()->isMinimized());
    p->showPlayer();
    QTRY_VERIFY(!access.window()->isMinimized());
    QVERIFY(access.window()->isVisible());
  }

  // Last: the window closes.
  void closingStopsAndSaves() {
    play();
    // From the start (no remembered place), so the position stays well before the end.
    platform::Settings::shared().remove(mediaKey(clip));
    // play() also accepts a short dropped file that is still playing, so the 30 s clip is loaded
    // by its own index here.
    p->load(access.playlist().files.indexOf(QUrl::fromLocalFile(clip)));
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    // Gives the position a known lower bound of 1500 ms, which the stored record is checked
    // against at the end.
    QTRY_VERIFY_WITH_TIMEOUT(libvlc_media_player_get_time(access.session().player->handle()) > 1500, 10000);
    const QString key = access.fileMemory().key;
    auto &settings = platform::Settings::shared();
    // The earlier record is removed, so what is read after closing was written from this playback
    // on.
    settings.remove(key);
    const qint64 g = access.generation();
    // Closed inside the application's event loop: the loop ends because the main window was the
    // last one (the guard ends it with another code otherwise).
    bool closed = false;
    // A timer of 0 fires as soon as exec() runs its loop, so the window is closed from inside the
    // loop.
    QTimer::singleShot(0, access.window(), [this, &closed] { closed = access.window()->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(15000);
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // 0 is the normal exit when the last window closes; the guard would end the loop with 99 after
    // 15 s.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(closed);
    QCOMPARE(lastClosed.count(), 1);
    QVERIFY(!access.session().player);
    // Closing moves the generation on, as a new load does.
    QVERIFY(access.generation() > g);
    QCOMPARE(access.window()->playButton->symbolName(), QStringLiteral("play.fill"));
    QCOMPARE(access.window()->playButton->symbolName(), QStringLiteral("play.fill"));
    const QVariantList record = settings.listValue(key);
    QVERIFY(!record.isEmpty());
    // The first entry of the record is the position in milliseconds. Playback went on until the
    // window closed, so it may be more than 1500 but not less.
    QVERIFY(platform::Settings::toInteger(record.at(0)) >= 1500);
  }
};

NAVELTA_TEST_MAIN(TestWindow)
#include "tst_window.moc"
