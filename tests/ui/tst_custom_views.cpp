// The custom views with real widgets on a real X server: symbol drawing, FillView borders,
// HoverButton hover states, StageView activity/layout/drops, and the timeline's drawing, hot
// state and dragging.
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QGridLayout>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "media/media_timeline.h"
#include "support/test_env.h"
#include "ui/fill_view.h"
#include "ui/flipped_view.h"
#include "ui/hover_button.h"
#include "ui/stage_view.h"
#include "ui/symbols.h"

namespace {

// Every symbol name the player's controls ask for.
const QStringList kUsedSymbols = {
    "play.fill", "pause.fill", "speaker.wave.2.fill", "speaker.slash.fill", "captions.bubble",
    "text.bubble", "arrow.up.left.and.arrow.down.right", "arrow.down.right.and.arrow.up.left",
    "sidebar.right", "play.rectangle.on.rectangle", "info.circle", "goforward.10",
    "gobackward.10", "forward.end.fill", "backward.end.fill", "arrow.down.circle", "folder",
    "plus", "scissors", "repeat", "waveform"};

// The backdrop against which translucent drawing is predicted: over() blends onto it and near()
// compares the result with the grabbed pixel.
const QColor kWindow(18, 18, 20);

// Counts pixels with an alpha above 96, so the faint fringe of antialiased edges does not pass for
// ink. It needs an image with a transparent ground; on an opaque one every pixel would count.
int inkedPixels(const QImage &img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 96;
  return n;
}

// The colour `top` at `alpha` over an opaque `bottom`.
QColor over(const QColor &top, double alpha, const QColor &bottom) {
  // Blends each channel separately and rounds it. White at 0.28 over kWindow gives 71.4 + 12.96 =
  // 84 for red and green and 71.4 + 14.4 = 86 for blue.
  auto mix = [&](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                mix(top.blue(), bottom.blue()));
}

// Each channel may differ by the tolerance on its own, which absorbs rounding in blended drawing.
// Alpha is not compared.
bool near(const QColor &a, const QColor &b, int tolerance = 4) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c) {
  return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Paints the widget's background in the window colour, so drawn colours can be predicted.
void fillWithWindowColour(QWidget &w) {
  QPalette pal = w.palette();
  pal.setColor(QPalette::Window, kWindow);
  w.setPalette(pal);
  w.setAutoFillBackground(true);
}

// A top-level dark window at a fixed place, for real pointer tests.
std::unique_ptr<QWidget> darkWindow(QSize size) {
  auto w = std::make_unique<QWidget>();
  fillWithWindowColour(*w);
  w->setGeometry(40, 40, size.width(), size.height());
  return w;
}

// Moves the real cursor of the display. Enter, leave and move events arrive later through the
// event loop, so callers must wait before they look at a widget's state.
void movePointer(QWidget *w, QPoint local) { QCursor::setPos(w->mapToGlobal(local)); }

}  // namespace

// Each private slot is a test that QTest finds by name, and a slot ending in _data fills the rows
// for the test it is named after. The tests share no fields: each builds its own widgets, so they
// can run alone or in another order. Pointer tests are the exception to watch, since the cursor
// stays where the last one left it; they park it before showing their window.
class CustomViewsTest : public QObject {
  Q_OBJECT
 private slots:
  void symbolsDrawn_data();
  void symbolsDrawn();
  void symbolsAreDistinct();
  void unknownSymbolDrawsPlaceholder();
  void symbolScaleAndIcon();
  void fillViewBorder_data();
  void fillViewBorder();
  void fillViewRoundedFill();
  void hoverButtonRadius_data();
  void hoverButtonRadius();
  void hoverButtonCreation();
  void hoverButtonHoverAndHide();
  void hoverButtonText();
  void stageDrop_data();
  void stageDrop();
  void stageActivity();
  void stageLayout();
  void timelineDrawing_data();
  void timelineDrawing();
  void timelineHotThickness();
  void timelineHotOnEnterAndExit();
  void timelineDrag_data();
  void timelineDrag();
  void timelineFraction();
  void volumeSlider();
  void gallery();
};

// ---- symbols -------------------------------------------------------------------------------

void CustomViewsTest::symbolsDrawn_data() {
  QTest::addColumn<QString>("name");
  // One row per symbol, so a failure names the symbol and the others still run.
  for (const QString &name : kUsedSymbols) QTest::newRow(qPrintable(name)) << name;
}

void CustomViewsTest::symbolsDrawn() {
  QFETCH(QString, name);
  QVERIFY(symbols::has(name));
  const QImage img = symbols::image(name, Qt::white, 24);
  const QImage placeholder = symbols::image("no.such.symbol", Qt::white, 24);
  const int inked = inkedPixels(img);
  // Not blank: a recognisable drawing covers a good share of its square.
  QVERIFY2(inked > img.width() * img.height() / 20, qPrintable(QString::number(inked)));
  // has() could be true for a name whose drawing still falls back to the placeholder; comparing
  // the two pictures catches that.
  QVERIFY(img != placeholder);
}

void CustomViewsTest::symbolsAreDistinct() {
  QHash<QString, QString> seen;  // image bytes → name
  for (const QString &name : kUsedSymbols) {
    const QImage img = symbols::image(name, Qt::white, 24);
    // The raw pixels become the key, in Base64 because a QString cannot hold arbitrary bytes
    // faithfully. The match is exact, so two drawings that differ in a single pixel count as
    // distinct.
    const QString key = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(img.constBits()), img.sizeInBytes()).toBase64());
    QVERIFY2(!seen.contains(key), qPrintable(name + " looks like " + seen.value(key)));
    seen.insert(key, name);
  }
}

void CustomViewsTest::unknownSymbolDrawsPlaceholder() {
  QVERIFY(!symbols::has("no.such.symbol"));
  QVERIFY(!symbols::names().contains("no.such.symbol"));
  const QImage img = symbols::image("no.such.symbol", Qt::white, 24);
  // The placeholder must be visible too: an empty picture would hide a misspelt name from whoever
  // looks at the screen.
  QVERIFY(inkedPixels(img) > 40);
  // A button asked for an unknown symbol still shows something.
  HoverButton button;
  button.setFixedSize(34, 34);
  button.setSymbol("no.such.symbol");
  const QImage shot = button.grab().toImage();
  int light = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) light += qGray(shot.pixel(x, y)) > 180;
  QVERIFY(light > 20);
}

void CustomViewsTest::symbolScaleAndIcon() {
  const QColor accent(255, 122, 69);
  const QImage one = symbols::image("play.fill", accent, 14, 1.0);
  const QImage two = symbols::image("play.fill", accent, 14, 2.0);
  QCOMPARE(one.width(), symbols::side(14));
  // The scale multiplies the pixels, and the device pixel ratio grows with it, so both images take
  // up the same space in a layout.
  QCOMPARE(two.width(), 2 * symbols::side(14));
  QCOMPARE(two.devicePixelRatio(), 2.0);
  // Drawn in the requested colour: the middle of the triangle is solid accent.
  const QColor mid = one.pixelColor(one.width() / 2, one.height() / 2);
  QCOMPARE(mid.alpha(), 255);
  // QColor::rgb() leaves out the alpha, which is why the line above checks it separately.
  QCOMPARE(mid.rgb(), accent.rgb());
  // A translucent colour keeps its alpha.
  QColor faint(Qt::white);
  faint.setAlphaF(0.5f);
  const QImage half = symbols::image("pause.fill", faint, 20);
  // Half of 255 is 127.5, so 128 give or take 2 allows for rounding. The probe sits a third of the
  // way across because the middle of a pause sign is the gap between its bars.
  QVERIFY(std::abs(half.pixelColor(half.width() / 3, half.height() / 2).alpha() - 128) <= 2);
  const QIcon icon = symbolIcon("scissors", Qt::white, 12);
  QVERIFY(!icon.isNull());
  QCOMPARE(icon.availableSizes().size(), 2);
}

// ---- FillView ------------------------------------------------------------------------------

void CustomViewsTest::fillViewBorder_data() {
  // The rows fix the meaning of the edge numbers for a view of 200x40 with a line one pixel thick:
  // the trailing line starts at 200 - 1 = 199 and the bottom one at 40 - 1 = 39. The last row
  // holds that a number beyond 3 is taken as the bottom edge instead of drawing nothing.
  QTest::addColumn<quint64>("edge");
  QTest::addColumn<QRectF>("line");
  QTest::newRow("leading") << quint64(0) << QRectF(0, 0, 1, 40);
  QTest::newRow("top") << quint64(1) << QRectF(0, 0, 200, 1);
  QTest::newRow("trailing") << quint64(2) << QRectF(199, 0, 1, 40);
  QTest::newRow("bottom") << quint64(3) << QRectF(0, 39, 200, 1);
  QTest::newRow("above 3 is bottom") << quint64(9) << QRectF(0, 39, 200, 1);
}

void CustomViewsTest::fillViewBorder() {
  QFETCH(quint64, edge);
  QFETCH(QRectF, line);
  // The geometry is checked first without any painting, so a failure here points to the rectangle
  // and one further down to the drawing.
  QCOMPARE(FillView::borderRect(QRectF(0, 0, 200, 40), edge), line);

  const QColor fill(25, 25, 29), border(42, 42, 48);
  FillView view;
  view.resize(200, 40);
  view.setFill(fill);
  view.setBorder(border);
  view.setBorderEdge(edge);
  QCOMPARE(view.borderEdge(), edge);
  const QImage shot = view.grab().toImage();
  // A QRect's bottomRight() is its last pixel, not the point past it. For the trailing edge that
  // is (199, 39), still inside the grabbed image.
  const QRect px = line.toRect();
  // Both ends of the line are border coloured; the pixel next to it inside is fill.
  QCOMPARE(shot.pixelColor(px.topLeft()).rgb(), border.rgb());
  QCOMPARE(shot.pixelColor(px.bottomRight()).rgb(), border.rgb());
  // Steps one pixel from the middle of the line into the view: sideways for a vertical line, up or
  // down for a horizontal one. The trailing line has its centre at (199, 19) and gives (198, 19);
  // the bottom one has (99, 39) and gives (99, 38).
  const QPoint inward = px.center() + (px.width() == 1 ? QPoint(px.x() == 0 ? 1 : -1, 0)
                                                       : QPoint(0, px.y() == 0 ? 1 : -1));
  QCOMPARE(shot.pixelColor(inward).rgb(), fill.rgb());
}

void CustomViewsTest::fillViewRoundedFill() {
  FillView view;
  view.resize(100, 40);
  // The view needs a background of its own, or the pixel left out at the corner would have no
  // known colour to compare with.
  view.setAutoFillBackground(true);
  QPalette pal = view.palette();
  pal.setColor(QPalette::Window, Qt::black);
  view.setPalette(pal);
  view.setFill(QColor(200, 100, 50));
  view.setRadius(10);
  const QImage shot = view.grab().toImage();
  QCOMPARE(shot.pixelColor(50, 20).rgb(), QColor(200, 100, 50).rgb());
  // The centre of this pixel is about 13.4 px from the centre of the corner arc at (10, 10), well
  // beyond the radius of 10, so antialiasing cannot tint it and an exact comparison holds.
  QCOMPARE(shot.pixelColor(0, 0).rgb(), QColor(Qt::black).rgb());  // corner left out
  // No fill and no border: nothing drawn over the background.
  FillView empty;
  empty.resize(20, 20);
  empty.setAutoFillBackground(true);
  empty.setPalette(pal);
  QCOMPARE(empty.grab().toImage().pixelColor(10, 10).rgb(), QColor(Qt::black).rgb());
}

// ---- HoverButton ---------------------------------------------------------------------------

void CustomViewsTest::hoverButtonRadius_data() {
  // In these rows a box with both sides at 40 or more becomes a disc, its radius half the side,
  // and a box with a shorter side gets 8. The 40x40 and 39x80 rows stand on either side of that
  // limit.
  QTest::addColumn<QSizeF>("box");
  QTest::addColumn<double>("radius");
  QTest::newRow("big play 84") << QSizeF(84, 84) << 42.0;
  QTest::newRow("play 48") << QSizeF(48, 48) << 24.0;
  QTest::newRow("ten seconds 40") << QSizeF(40, 40) << 20.0;
  QTest::newRow("transport 34") << QSizeF(34, 34) << 8.0;
  QTest::newRow("chrome 30") << QSizeF(30, 30) << 8.0;
  QTest::newRow("cut 24") << QSizeF(24, 24) << 8.0;
  QTest::newRow("wide but low") << QSizeF(112, 36) << 8.0;
  QTest::newRow("tall but narrow") << QSizeF(39, 80) << 8.0;
}

void CustomViewsTest::hoverButtonRadius() {
  QFETCH(QSizeF, box);
  QFETCH(double, radius);
  QCOMPARE(HoverButton::radiusForBox(box), radius);
  // The button is made without a parent here, so the test owns it and the smart pointer deletes
  // it.
  std::unique_ptr<HoverButton> b(HoverButton::symbol("play.fill", "재생", 19, box));
  QCOMPARE(b->radius(), radius);
  QCOMPARE(b->size(), box.toSize());
}

void CustomViewsTest::hoverButtonCreation() {
  std::unique_ptr<HoverButton> b(
      HoverButton::symbol("speaker.wave.2.fill", "음소거 (M)", 15, QSizeF(34, 34)));
  QCOMPARE(b->toolTip(), QString("음소거 (M)"));
  QCOMPARE(b->accessibleName(), QString("음소거 (M)"));
  QCOMPARE(b->symbolName(), QString("speaker.wave.2.fill"));
  QCOMPARE(b->symbolSize(), 15.0);
  QCOMPARE(b->focusPolicy(), Qt::NoFocus);
  QCOMPARE(b->tint(), QColor(Qt::white));
  // An invalid colour stands for no base colour, and background() then passes the invalid colour
  // on while the pointer is away.
  QVERIFY(!b->baseColor().isValid());
  QCOMPARE(b->hoverColor().rgb(), QColor(Qt::white).rgb());
  // Compared in whole percent, because a stored colour channel cannot hold 0.14 exactly.
  QCOMPARE(qRound(b->hoverColor().alphaF() * 100), 14);
  QVERIFY(!b->background().isValid());
  QVERIFY(b->text().isEmpty());
  b->setSymbol("captions.bubble");
  QCOMPARE(b->symbolName(), QString("captions.bubble"));
  // An empty symbol name is allowed and makes a button for text only; it must not turn into the
  // placeholder drawing.
  std::unique_ptr<HoverButton> textOnly(HoverButton::symbol({}, "재생 속도", 13, QSizeF(48, 34)));
  QVERIFY(textOnly->symbolName().isEmpty());
}

void CustomViewsTest::hoverButtonHoverAndHide() {
  const QColor base(200, 0, 0), hover(0, 0, 200);
  auto window = darkWindow(QSize(200, 100));
  // With a parent given, the window owns the button and deletes it; b must not be deleted by the
  // test.
  auto *b = HoverButton::symbol("plus", "파일 추가", 14, QSizeF(34, 34), window.get());
  b->move(20, 20);
  b->setBaseColor(base);
  b->setHoverColor(hover);
  QCOMPARE(b->background(), base);
  // The pointer is parked away from the button before the window appears. If it happened to lie
  // over the button, showing the window would enter it and the check for the resting state would
  // fail.
  movePointer(window.get(), QPoint(150, 80));
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  QVERIFY(!b->inside());

  movePointer(b, QPoint(17, 17));
  QTRY_VERIFY(b->inside());
  QCOMPARE(b->background(), hover);
  // The point (3, 17) is at the left edge, half way down: clear of the symbol in the middle and of
  // the rounded corners, so it shows the plain background.
  QCOMPARE(b->grab().toImage().pixelColor(3, 17).rgb(), hover.rgb());

  // Disabled while hovered: base colour; enabled again: hover colour.
  b->setEnabled(false);
  // Read at once, without a wait: the colour must follow the enabled state directly and not at the
  // next pointer event.
  QCOMPARE(b->background(), base);
  b->setEnabled(true);
  QCOMPARE(b->background(), hover);

  // Hidden while hovered: never stuck in the hover colour.
  b->hide();
  QVERIFY(!b->inside());
  QCOMPARE(b->background(), base);
  // The pointer leaves while the button is hidden, so no leave event can tell the button about it.
  // It has to have dropped its hover state when it was hidden.
  movePointer(window.get(), QPoint(150, 80));
  b->show();
  // That nothing happens cannot be polled for. The pause gives a late enter event the time to
  // arrive before the state is checked.
  QTest::qWait(50);
  QVERIFY(!b->inside());
  QCOMPARE(b->grab().toImage().pixelColor(3, 17).rgb(), base.rgb());

  // Pointer leaves: base again.
  movePointer(b, QPoint(17, 17));
  QTRY_VERIFY(b->inside());
  movePointer(window.get(), QPoint(150, 80));
  QTRY_VERIFY(!b->inside());
  QCOMPARE(b->background(), base);
  // No base colour: clear background.
  b->setBaseColor(QColor());
  QVERIFY(!b->background().isValid());
}

void CustomViewsTest::hoverButtonText() {
  HoverButton b;
  b.resize(112, 36);
  // The symbol is set first so that setText() has one to remove; setTitle(), further down, must
  // keep it.
  b.setSymbol("folder");
  b.setText("파일 열기", Qt::white, 13);
  QVERIFY(b.symbolName().isEmpty());
  QCOMPARE(b.title(), QString("파일 열기"));
  b.setBaseColor(QColor(255, 122, 69));
  const QImage shot = b.grab().toImage();
  // The orange base has a grey value of 159, far under the limit of 230, so only the pixels of the
  // text are counted.
  int white = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) white += qGray(shot.pixel(x, y)) > 230;
  QVERIFY2(white > 10, qPrintable(QString::number(white)));
  QCOMPARE(shot.pixelColor(3, 18).rgb(), QColor(255, 122, 69).rgb());

  // A title beside a symbol keeps the symbol (the cut button).
  HoverButton cut;
  cut.setSymbol("scissors");
  cut.setTitle(" 잘라 저장", QColor(255, 209, 102), 12);
  QCOMPARE(cut.symbolName(), QString("scissors"));
  // The width hint has to grow with the title. A hint for the symbol alone would let a layout cut
  // the text off.
  QVERIFY(cut.sizeHint().width() > symbols::side(15) + 20);
}

// ---- StageView -----------------------------------------------------------------------------

void CustomViewsTest::stageDrop_data() {
  // A name that ends in a slash stands for a folder. A drop is accepted when it holds at least one
  // local file, a callback is set and that callback answers true; each refused row breaks one of
  // these. Without a callback the answer column has no effect.
  QTest::addColumn<QStringList>("localNames");  // files/folders made in a temporary folder
  QTest::addColumn<QStringList>("otherUrls");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("callbackSet");
  QTest::addColumn<bool>("answer");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("files and a folder") << QStringList{"a.mp4", "b.mkv", "folder/"} << QStringList{}
                                      << QString() << true << true << true;
  QTest::newRow("web link only") << QStringList{} << QStringList{"https://example.com/v.mp4"}
                                 << QString() << true << true << false;
  // The text looks like a path on purpose: only URLs count as files, however the text reads.
  QTest::newRow("plain text") << QStringList{} << QStringList{} << QString("/tmp/x.mp4") << true
                              << true << false;
  QTest::newRow("local and web mixed") << QStringList{"c.mp4"}
                                       << QStringList{"https://example.com/v.mp4"} << QString()
                                       << true << true << true;
  QTest::newRow("no callback") << QStringList{"a.mp4"} << QStringList{} << QString() << false
                               << true << false;
  QTest::newRow("owner refuses") << QStringList{"a.mp4"} << QStringList{} << QString() << true
                                 << false << false;
}

void CustomViewsTest::stageDrop() {
  QFETCH(QStringList, localNames);
  QFETCH(QStringList, otherUrls);
  QFETCH(QString, text);
  QFETCH(bool, callbackSet);
  QFETCH(bool, answer);
  QFETCH(bool, accepted);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QList<QUrl> expected, urls;
  for (const QString &name : localNames) {
    const QString path = dir.filePath(name);
    if (name.endsWith('/')) {
      QVERIFY(QDir().mkpath(path));
    } else {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Holds the local files alone, in the order they were added, while urls also gets the web
    // links. A mixed drop must hand over exactly this list.
    expected.append(QUrl::fromLocalFile(path));
    urls.append(QUrl::fromLocalFile(path));
  }
  for (const QString &u : otherUrls) urls.append(QUrl(u));

  StageView stage;
  stage.resize(300, 200);
  // Qt delivers drag events only to widgets that accept drops, so without this neither event below
  // would reach the stage.
  QVERIFY(stage.acceptDrops());
  int calls = 0;
  QList<QUrl> received;
  if (callbackSet)
    stage.setOnDrop([&](const QList<QUrl> &list) {
      ++calls;
      received = list;
      return answer;
    });

  QMimeData mime;
  // Nothing is set for an empty list, so the data of the text row offers no URL format at all.
  if (!urls.isEmpty()) mime.setUrls(urls);
  if (!text.isEmpty()) mime.setText(text);

  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(&stage, &enter);
  const bool offersFiles = !expected.isEmpty();
  // Entering depends on the files alone, not on the owner: the rows without a callback and with a
  // refusing one are accepted here and turned down at the drop.
  QCOMPARE(enter.isAccepted(), offersFiles);
  // The source offers copy and move. The stage has to choose copy, or the source could take the
  // move as leave to delete its files.
  if (offersFiles) QCOMPARE(enter.dropAction(), Qt::CopyAction);

  // Sent even when the enter event was refused, so the drop handler has to turn unsuitable data
  // away by itself.
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(&stage, &drop);
  QCOMPARE(drop.isAccepted(), accepted);
  // The condition reads as (callbackSet && offersFiles) ? 1 : 0. An owner that refuses is still
  // asked once; one offered no local file is not asked.
  QCOMPARE(calls, callbackSet && offersFiles ? 1 : 0);
  if (calls) QCOMPARE(received, expected);
}

void CustomViewsTest::stageActivity() {
  auto window = darkWindow(QSize(400, 200));
  auto *stage = new StageView(window.get());
  stage->setGeometry(0, 0, 300, 200);
  auto *overlay = new QWidget(stage);  // a child that does not track the mouse itself
  overlay->setGeometry(100, 50, 100, 100);
  // Covers the strip from x 300 to 399, beside the stage, so that a pointer there is over a widget
  // that is not the stage's child.
  auto *outside = new QWidget(window.get());
  outside->setGeometry(300, 0, 100, 200);
  int activity = 0;
  stage->setOnActivity([&] { ++activity; });
  movePointer(window.get(), QPoint(350, 100));
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  // Showing the window and parking the pointer may themselves count as activity. They are given
  // time to arrive, and the counter starts afresh.
  QTest::qWait(50);
  activity = 0;

  movePointer(window.get(), QPoint(20, 20));  // onto the bare stage
  QTRY_VERIFY(activity > 0);
  activity = 0;
  // The stage starts at the window's origin, so window coordinates serve for both. The overlay
  // spans 100 to 199 across and 50 to 149 down, which puts this point at its middle.
  movePointer(window.get(), QPoint(150, 100));  // onto the overlay
  QTRY_VERIFY(activity > 0);
  activity = 0;
  movePointer(window.get(), QPoint(160, 110));  // moving over the overlay
  QTRY_VERIFY(activity > 0);

  movePointer(window.get(), QPoint(350, 100));  // beside the stage
  // Leaving the stage may still be reported. Only the next move, which starts and ends outside,
  // has to stay silent.
  QTest::qWait(100);
  activity = 0;
  movePointer(window.get(), QPoint(360, 120));
  QTest::qWait(100);
  QCOMPARE(activity, 0);

  stage->setOnActivity({});  // absent callbacks are skipped
  movePointer(window.get(), QPoint(30, 30));
  QTest::qWait(50);
  QCOMPARE(activity, 0);
}

void CustomViewsTest::stageLayout() {
  auto window = darkWindow(QSize(400, 200));
  auto *stage = new StageView(window.get());
  stage->setGeometry(0, 0, 300, 200);
  QList<int> widths;
  // Records the width at the moment of the call, so a callback that ran before the new size was in
  // place would show the old one.
  stage->setOnLayout([&] { widths.append(stage->width()); });
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  // Drops the calls made while the window was being shown; what follows is due to the resize
  // alone.
  widths.clear();
  stage->resize(250, 200);
  // No wait is needed: a visible widget gets its resize event inside resize() itself.
  QVERIFY(!widths.isEmpty());
  QCOMPARE(widths.last(), 250);  // the callback sees the new size
  widths.clear();
  stage->setOnLayout({});
  stage->resize(260, 200);
  QVERIFY(widths.isEmpty());
  FlippedView flipped;  // a plain container
  QCOMPARE(flipped.mapTo(&flipped, QPoint(0, 0)), QPoint(0, 0));
}

// ---- timeline ------------------------------------------------------------------------------

void CustomViewsTest::timelineDrawing_data() {
  QTest::addColumn<bool>("active");
  QTest::newRow("segments on") << true;
  QTest::newRow("segments off") << false;
}

void CustomViewsTest::timelineDrawing() {
  QFETCH(bool, active);
  // 400 wide: lane 7 … 393, 100 ms per pixel for 38,600 ms; middle line y 10.
  MediaTimeline t;
  t.resize(400, 20);
  fillWithWindowColour(t);
  t.setDuration(38600);
  t.setFraction(0.5);  // knob at x 200
  // A time lies at x = 7 + ms / 100, so the segments cover 57 to 157 and 257 to 287. The knob at
  // 200 falls between them: the first lies over the played part, the second over the unplayed one.
  t.setSegments({{5000, 15000}, {25000, 28000}}, active);
  t.setStartMark(33000);  // x 337
  QVERIFY(t.segmentsActive() == active);
  const QImage shot = t.grab().toImage();
  const QColor amber(255, 209, 102), accent(255, 122, 69);
  // Switching the segments off halves both the body and the tick alpha; they stay visible, only
  // fainter.
  const double bodyAlpha = active ? 0.6 : 0.3, tickAlpha = active ? 1.0 : 0.5;
  // The unplayed bar is itself translucent, so its colour depends on the window and comes to (84,
  // 84, 86).
  const QColor track = over(Qt::white, 0.28, kWindow);
  struct Probe {
    const char *what;
    QPoint at;
    QColor expected;
  };
  // Each point is chosen to meet one thing only. 107 and 272 are the middles of the segments, 57
  // and 287 their outer ends. The ticks are read at y 4 and 16, outside the bar, and (120, 3)
  // shows that a segment has nothing above the bar between its ticks.
  const Probe probes[] = {
      {"segment over the played part", {107, 10}, over(amber, bodyAlpha, accent)},
      {"segment over the unplayed part", {272, 10}, over(amber, bodyAlpha, track)},
      {"segment start tick above the bar", {57, 4}, over(amber, tickAlpha, kWindow)},
      {"segment end tick below the bar", {287, 16}, over(amber, tickAlpha, kWindow)},
      {"start mark", {337, 3}, amber},
      {"knob", {200, 10}, Qt::white},
      {"played bar", {30, 10}, accent},
      {"unplayed bar", {220, 10}, track},
      {"above the bar", {120, 3}, kWindow},
  };
  for (const Probe &p : probes) {
    const QColor got = shot.pixelColor(p.at);
    QVERIFY2(near(got, p.expected),
             qPrintable(QString("%1: %2, expected %3")
                            .arg(p.what, describe(got), describe(p.expected))));
  }
  // No duration: no marks at all.
  t.setDuration(0);
  // Without a duration a time has no place on the lane. The start mark set earlier must be gone,
  // and where the second segment was the bare track shows.
  const QImage plain = t.grab().toImage();
  QVERIFY(near(plain.pixelColor(337, 3), kWindow));
  QVERIFY(near(plain.pixelColor(272, 10), track));
}

void CustomViewsTest::timelineHotThickness() {
  MediaTimeline t;
  t.resize(400, 20);
  fillWithWindowColour(t);
  // The knob's place comes from the fraction alone, so no duration is needed here.
  t.setFraction(0.5);
  const QColor accent(255, 122, 69);
  QVERIFY(!t.hot());
  QImage shot = t.grab().toImage();
  QVERIFY(near(shot.pixelColor(30, 8), accent));  // 4 px bar: rows 8 … 11
  QVERIFY(near(shot.pixelColor(30, 7), kWindow));
  QVERIFY(near(shot.pixelColor(200, 5), Qt::white));  // 12 px knob: rows 4 … 15
  // Row 3 is where the two knob sizes differ: free while the timeline is at rest, covered when it
  // is hot. The wide tolerance asks for a clear difference from white, not a slight one.
  QVERIFY(!near(shot.pixelColor(200, 3), Qt::white, 40));
  t.setHot(true);
  shot = t.grab().toImage();
  QVERIFY(near(shot.pixelColor(30, 7), accent));  // 6 px bar: rows 7 … 12
  QVERIFY(near(shot.pixelColor(30, 12), accent));
  // The top row of a circle is softened by antialiasing, hence a tolerance of 30 where the flat
  // parts of the bar need only 4.
  QVERIFY(near(shot.pixelColor(200, 3), Qt::white, 30));  // 14 px knob: rows 3 … 16
}

void CustomViewsTest::timelineHotOnEnterAndExit() {
  auto window = darkWindow(QSize(440, 80));
  auto *t = new MediaTimeline(window.get());
  t->setGeometry(20, 30, 400, 20);
  movePointer(window.get(), QPoint(10, 5));
  window->show();
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  QVERIFY(!t->hot());
  movePointer(t, QPoint(100, 10));
  QTRY_VERIFY(t->hot());
  // Moving within the timeline must not end the hot state; only leaving it does.
  movePointer(t, QPoint(150, 12));
  QTest::qWait(30);
  QVERIFY(t->hot());
  movePointer(window.get(), QPoint(10, 5));
  QTRY_VERIFY(!t->hot());
  // Passing over the timeline with no button held must never have started a drag.
  QVERIFY(!t->scrubbing());
}

void CustomViewsTest::timelineDrag_data() {
  QTest::addColumn<QPoint>("release");
  QTest::addColumn<bool>("hotAfter");
  // Both releases share x 300, so only the height decides: the timeline is 20 high, which puts y
  // 60 below it. The drag itself stops at x 200, so a release that moved the knob would show.
  QTest::newRow("released on the timeline") << QPoint(300, 10) << true;
  QTest::newRow("released outside") << QPoint(300, 60) << false;
}

void CustomViewsTest::timelineDrag() {
  QFETCH(QPoint, release);
  QFETCH(bool, hotAfter);
  auto window = darkWindow(QSize(440, 80));
  auto *t = new MediaTimeline(window.get());
  t->setGeometry(0, 0, 400, 20);
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  // Set by hand, because the events below are sent straight to the widget and no pointer ever
  // enters it.
  t->setHot(true);

  QSignalSpy pressed(t, &QAbstractSlider::sliderPressed);
  QSignalSpy released(t, &QAbstractSlider::sliderReleased);
  QSignalSpy scrubbed(t, &MediaTimeline::scrubbed);
  struct Report {
    int value;
    bool down;
    bool scrubbing;
  };
  QList<Report> reports;
  // The state is noted while the signal is being sent. Read after sendEvent() it would already be
  // that of the finished step, and the order within the release could not be told.
  connect(t, &ThinSlider::userChanged, t,
          [&](int v) { reports.append({v, t->isSliderDown(), t->scrubbing()}); });

  // Press at x 103.5 (a quarter), drag to 200 (half), release.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(103.5, 10), t->mapToGlobal(QPointF(103.5, 10)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(t, &press);
  QVERIFY(t->scrubbing());
  QVERIFY(t->isSliderDown());
  QCOMPARE(pressed.size(), 1);
  // The lane is 386 wide and starts at 7, so (103.5 - 7) / 386 is exactly a quarter. The press
  // alone moves the knob there, before any drag.
  QCOMPARE(t->value(), MediaTimeline::kResolution / 4);
  QCOMPARE(reports.size(), 1);
  QVERIFY(reports.first().down);

  // A move names no button of its own; the held one is in the second argument. (200 - 7) / 386
  // gives one half, and the changed height plays no part.
  QMouseEvent move(QEvent::MouseMove, QPointF(200, 15), t->mapToGlobal(QPointF(200, 15)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(t, &move);
  QVERIFY(t->scrubbing());
  QCOMPARE(t->fraction(), 0.5);
  QCOMPARE(reports.size(), 2);
  QApplication::sendEvent(t, &move);  // no change, no report
  QCOMPARE(reports.size(), 2);

  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(release), t->mapToGlobal(QPointF(release)),
                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(t, &up);
  QVERIFY(!t->scrubbing());
  QVERIFY(!t->isSliderDown());
  QCOMPARE(released.size(), 1);
  // The last report comes after the release: the slider is up, the drag not yet over.
  QCOMPARE(reports.size(), 3);
  // A listener can tell this final report from those during the drag by isSliderDown(), while
  // scrubbing() still marks it as part of the drag.
  QVERIFY(!reports.last().down);
  QVERIFY(reports.last().scrubbing);
  // One for the press, one for the move and one for the release; the repeated move adds none here
  // either.
  QCOMPARE(scrubbed.size(), 3);
  // The hot state is worked out anew from where the button was let go, since no leave event is
  // sent in this test.
  QCOMPARE(t->hot(), hotAfter);
  // The knob stays where the drag left it; the release itself does not move it.
  QCOMPARE(t->fraction(), 0.5);

  // A right-button press does nothing.
  reports.clear();
  // Pressed at x 10, far from the knob, so a press that was wrongly taken would also send a
  // report.
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(10, 10), t->mapToGlobal(QPointF(10, 10)),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(t, &right);
  QVERIFY(!t->scrubbing());
  QVERIFY(reports.isEmpty());
}

void CustomViewsTest::timelineFraction() {
  MediaTimeline t;
  QCOMPARE(t.minimum(), 0);
  QCOMPARE(t.maximum(), MediaTimeline::kResolution);
  QCOMPARE(t.focusPolicy(), Qt::NoFocus);
  QCOMPARE(t.fraction(), 0.0);
  QSignalSpy user(&t, &ThinSlider::userChanged);
  t.setFraction(0.25);
  QCOMPARE(t.fraction(), 0.25);
  // Values outside 0 to 1 are clamped, not refused: 1.5 ends at the right end and -1 at the left.
  t.setFraction(1.5);
  QCOMPARE(t.fraction(), 1.0);
  t.setFraction(-1);
  QCOMPARE(t.fraction(), 0.0);
  QCOMPARE(user.size(), 0);  // only the user's changes are reported
  // The default -1 means that no mark is set; it cannot be mistaken for a mark at the very
  // beginning.
  QCOMPARE(t.startMark(), qint64(-1));
  QCOMPARE(t.duration(), qint64(0));
  t.setHasVideo(true);
  QVERIFY(t.hasVideo());
  t.setSegments({{1, 2}});
  QCOMPARE(t.segments().size(), 1);
  // Segments given without the second argument count as switched off.
  QVERIFY(!t.segmentsActive());
}

void CustomViewsTest::volumeSlider() {
  ThinSlider volume;
  volume.setRange(0, 100);
  volume.setValue(70);
  volume.setFillColor(Qt::white);
  volume.resize(84, 20);
  QCOMPARE(volume.fraction(), 0.7);
  QSignalSpy user(&volume, &ThinSlider::userChanged);
  // Lane 7 … 77: x 42 is the middle.
  QTest::mouseClick(&volume, Qt::LeftButton, Qt::NoModifier, QPoint(42, 10));
  // The lane is 84 - 14 = 70 wide, so (42 - 7) / 70 is one half, which is 50 in the range 0 to
  // 100.
  QCOMPARE(volume.value(), 50);
  // The press and the release each report, even though the value is the same for both.
  QVERIFY(user.size() >= 2);
  QCOMPARE(user.last().first().toInt(), 50);
  QTest::mouseClick(&volume, Qt::LeftButton, Qt::NoModifier, QPoint(83, 10));
  // x 83 is past the end of the lane at 77 and is clamped to the maximum, so the outermost pixels
  // can still be clicked.
  QCOMPARE(volume.value(), 100);
  const QImage shot = volume.grab().toImage();
  QVERIFY(near(shot.pixelColor(20, 10), Qt::white));  // played part in the fill colour
}

// ---- all together --------------------------------------------------------------------------

// A sheet of every symbol on transport-style buttons and a timeline with segments; saved as a PNG
// when NAVELTA_GALLERY names a file, for looking at.
void CustomViewsTest::gallery() {
  auto window = darkWindow(QSize(600, 340));
  auto *grid = new QGridLayout;
  QList<HoverButton *> buttons;
  for (int i = 0; i < kUsedSymbols.size(); ++i) {
    // Transport size on a disc, and header size in the secondary text colour.
    auto *b = HoverButton::symbol(kUsedSymbols[i], kUsedSymbols[i], 19, QSizeF(48, 48));
    b->setBaseColor(QColor(38, 38, 44));
    // Eleven symbols to a line, and each line takes two grid rows: the large button above, its
    // small twin below. Symbol 13 lands in column 2, rows 2 and 3.
    grid->addWidget(b, 2 * (i / 11), i % 11);
    auto *small = HoverButton::symbol(kUsedSymbols[i], kUsedSymbols[i], 14, QSizeF(30, 30));
    small->setTint(QColor(161, 161, 170));
    grid->addWidget(small, 2 * (i / 11) + 1, i % 11, Qt::AlignHCenter);
    buttons << b << small;
  }
  auto *timeline = new MediaTimeline;
  timeline->setFixedHeight(20);
  timeline->setDuration(60000);
  timeline->setFraction(0.42);
  // The middle segment lasts 100 ms of 60,000, at most one pixel in a window 600 wide, so the
  // sheet also shows how a very short segment looks.
  timeline->setSegments({{6000, 15000}, {30000, 30100}, {41000, 52000}}, true);
  timeline->setStartMark(55000);
  auto *open = new HoverButton;
  open->setFixedSize(112, 36);
  open->setText("파일 열기", Qt::white, 13);
  open->setBaseColor(QColor(255, 122, 69));
  // A button made without the factory gets no radius from its box, so it is set by hand to the 8
  // that radiusForBox() gives for 112x36.
  open->setRadius(8);
  auto *cut = HoverButton::symbol("scissors", "구간만 남기고 잘라 저장", 12, QSizeF(24, 24));
  cut->setFixedWidth(92);
  cut->setTint(QColor(255, 209, 102));
  cut->setTitle(" 잘라 저장", QColor(255, 209, 102), 12);
  cut->setBaseColor(QColor(255, 209, 102, 41));
  cut->setRadius(12);
  auto *row = new QHBoxLayout;
  row->addWidget(open);
  row->addWidget(cut);
  row->addWidget(timeline, 1);
  // Adding the layouts here makes the window the parent of all the widgets made above, which until
  // now had none; it deletes them with itself.
  auto *layout = new QVBoxLayout(window.get());
  layout->addLayout(grid);
  layout->addLayout(row);
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  const QImage shot = window->grab().toImage();
  if (const QByteArray path = qgetenv("NAVELTA_GALLERY"); !path.isEmpty())
    QVERIFY(shot.save(QString::fromLocal8Bit(path)));
  for (HoverButton *b : buttons) {
    const QImage img = b->grab().toImage();
    // The limit of 140 lies between the dark disc, with a grey value of 38, and the secondary text
    // colour, with 162, so symbols in either colour count and the disc does not.
    int light = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) light += qGray(img.pixel(x, y)) > 140;
    QVERIFY2(light > 15, qPrintable(b->symbolName()));
  }
  const QRectF bounds(0, 0, timeline->width(), timeline->height());
  // The width of the timeline is up to the layout, so the place of the mark is asked for instead
  // of written down as a number.
  const QRectF mark = *TimelineCell::startMarkRect(bounds, 60000, 55000);
  // The picture is of the whole window, so the point is carried over from the timeline's
  // coordinates. At y 3 it is above the bar, where the mark stands alone.
  const QPoint at = timeline->mapTo(window.get(), QPoint(int(mark.center().x()), 3));
  QVERIFY(near(shot.pixelColor(at), QColor(255, 209, 102)));
}

// Supplies main(), which sets up the temporary HOME before the QApplication is created and then
// runs the slots.
NAVELTA_TEST_MAIN(CustomViewsTest)
#include "tst_custom_views.moc"
