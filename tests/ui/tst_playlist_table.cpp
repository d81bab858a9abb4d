// The playlist table on a real X server: row drawing (thumbnail, badge, watched bar, current,
// hover and selected rows), cell layout, lazy row notifications, refreshing and progress updates
// in place, drops of file URLs and double-clicks.
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "support/test_env.h"
#include "support/test_media.h"
#include "ui/playlist_delegate.h"
#include "ui/playlist_table.h"

namespace {

// Reference colours for pixel checks. kPanel is the window background, so finding it inside a row
// means the row painted nothing there. The other three are far enough apart that the small
// tolerances used below cannot confuse them.
const QColor kPanel(25, 25, 29);
const QColor kRed(220, 30, 30), kBlue(30, 60, 220), kGreen(30, 200, 60);
constexpr int kWidth = 276;  // the sidebar's 300 less its margins
// 79 + 4 = 83 pixels from one row's top to the next. Scroll values, click positions and the
// expected number of rows in view are all derived from it.
constexpr int kPitch = PlaylistDelegate::kRowHeight + PlaylistDelegate::kSpacing;

QColor over(const QColor &top, double alpha, const QColor &bottom) {
  auto mix = [&](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

// Each channel must be within the tolerance on its own. The default of 4 absorbs rounding from
// scaling and blending; text searches pass larger values because antialiased glyphs have few
// pixels of the pure colour.
bool near(const QColor &a, const QColor &b, int tolerance = 4) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c) { return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// A macro rather than a function, so that a failing QVERIFY2 returns from the test itself and
// reports the line of the check. Both arguments appear twice in the expansion, so they must have
// no side effects.
#define QCOMPARE_COLOR(actual, expected)                                                            \
  QVERIFY2(near(actual, expected), qPrintable(describe(actual) + " != " + describe(expected)))

// A wide picture in three bands: red, blue, green. Filling the 16:9 box shows only the blue middle;
// stretching it would show red on the left.
QImage bandedImage() {
  // At 200×50, filling 112×63 scales by 63 / 50 = 1.26 to 252×63 and keeps the middle 112 columns.
  // These come from about x = 56 to 144 of the source, inside the blue band at 50 to 149.
  // Stretching would instead leave the left 28 columns of the box red.
  QImage img(200, 50, QImage::Format_RGB32);
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      img.setPixelColor(x, y, x < 50 ? kRed : x < 150 ? kBlue : kGreen);
  return img;
}

// Counts matching pixels, so text can be checked without depending on exact glyph shapes. QRect's
// right() and bottom() are inclusive, hence `<=`; an empty rectangle gives 0.
int pixelsNear(const QImage &img, const QRect &area, const QColor &color, int tolerance) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += near(img.pixelColor(x, y), color, tolerance);
  return n;
}

// A window in the sidebar's panel colour holding a table, with a provider over `rows` that
// counts how often each row is asked for.
struct Harness {
  QWidget window;
  // Owned by `window` once the layout has taken it, so it is not deleted here.
  PlaylistTable *table;
  // May be shorter than the table's row count; rows past its end get generated data from the
  // provider.
  QList<PlaylistRowData> rows;
  // Provider calls per row. Tests clear it to see what a single action asks for, and a count of 1
  // proves that later repaints used stored data.
  QHash<int, int> asked;
  // Rows in the order rowShown reported them, duplicates kept, so both order and repeats can be
  // compared.
  QList<int> shown;

  // The height decides how many rows are in view: 600 shows rows 0 to 7, and 400 shows rows 0 to
  // 4. Nothing is on screen until show(), so a test can fill `rows` and call reload() first.
  explicit Harness(int height = 600) {
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, kPanel);
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    table = new PlaylistTable;
    layout->addWidget(table);
    window.setGeometry(60, 60, kWidth, height);
    table->setProvider([this](int row) {
      ++asked[row];
      // The fallback lets a test reload thousands of rows without building data for them. It has
      // no duration, picture or progress, so such a row draws neither a badge nor a watched bar.
      return row < rows.size() ? rows[row] : PlaylistRowData{QStringLiteral("항목 %1").arg(row), "MP4", "", 0, false, "", {}};
    });
    QObject::connect(table, &PlaylistTable::rowShown, [this](int row) { shown << row; });
  }
  // Returns false instead of asserting, because QVERIFY can only return from a void function;
  // callers wrap the call in QVERIFY. The extra processEvents() handles pending layout and paint
  // events before anything is measured.
  bool show() {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    QCoreApplication::processEvents();
    return true;
  }
  // Renders the window with its children, so panel, rows and drop mark are all in the picture. The
  // checks use window coordinates directly as image coordinates, which holds at a device pixel
  // ratio of 1.
  QImage grab() { return window.grab().toImage(); }
  // The top-left corner of row r's 79-pixel cell in the window.
  QPoint cell(int r) const {
    // The item rectangle is 83 high and includes the spacing, half above the cell and half below.
    // Unscrolled, row 0 therefore starts at y = 2 and row 3 at 3 × 83 + 2 = 251. The result
    // follows the scroll position.
    const QRect item = table->visualRect(table->rows()->index(r));
    return table->viewport()->mapTo(&window, item.topLeft()) + QPoint(0, PlaylistDelegate::kSpacing / 2);
  }
  // QHash returns its keys in no fixed order, so they are sorted to be comparable with range().
  QList<int> askedRows() const {
    QList<int> keys = asked.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  void saveShot(const QImage &img, const char *name) const {
    // Pictures are written only when this variable names a directory. A failed save is ignored and
    // does not fail the test.
    const QString dir = qEnvironmentVariable("NAVELTA_SHOTS");
    if (!dir.isEmpty()) img.save(dir + "/" + name + ".png");
  }
};

// Both ends are included: range(100, 107) has eight rows. If `first` is above `last` the list is
// empty.
QList<int> range(int first, int last) {
  QList<int> list;
  for (int i = first; i <= last; ++i) list << i;
  return list;
}

// An empty argument leaves its format out altogether, so the plain text case carries no URL list
// at all. Drag and drop events keep only a raw pointer to the data, so the caller must hold the
// result until the last event has been sent.
std::unique_ptr<QMimeData> mime(const QList<QUrl> &urls, const QString &text) {
  auto data = std::make_unique<QMimeData>();
  if (!urls.isEmpty()) data->setUrls(urls);
  if (!text.isEmpty()) data->setText(text);
  return data;
}

}  // namespace

// Each slot builds its own window, so selection, scroll position and call counts never carry over
// between tests or data rows. Qt Test pairs a slot with the one of the same name ending in `_data`
// and runs it once for each row added there.
class PlaylistTableTest : public QObject {
  Q_OBJECT
 private slots:
  void configuration() {
    Harness h;
    h.rows.resize(3);
    h.table->reload(3);
    QVERIFY(h.show());
    PlaylistTable *t = h.table;
    QCOMPARE(t->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!t->dragEnabled());
    QVERIFY(t->acceptDrops());
    QCOMPARE(t->frameShape(), QFrame::NoFrame);
    QVERIFY(!t->viewport()->autoFillBackground());
    // A transient scroll bar is one the style draws over the content; scrollBarOverlaysRows checks
    // the resulting width.
    QVERIFY(t->verticalScrollBar()->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, t->verticalScrollBar()));
    // Rows are 79 high with 4 between them, across the whole width.
    const QRect r0 = t->visualRect(t->rows()->index(0));
    const QRect r1 = t->visualRect(t->rows()->index(1));
    QCOMPARE(r1.top() - r0.top(), kPitch);
    QCOMPARE(r0.height(), kPitch);
    QCOMPARE(r0.width(), t->viewport()->width());
    QCOMPARE(h.cell(0), QPoint(0, 2));
  }

  void scrollBarOverlaysRows() {
    // The scroll bar lies over the rows instead of taking their width.
    Harness h(400);
    h.table->reload(200);
    QVERIFY(h.show());
    // 200 rows need 16600 pixels in a window 400 high. Without a scrolling range the width
    // comparison below would prove nothing.
    QVERIFY(h.table->verticalScrollBar()->maximum() > 0);
    QCOMPARE(h.table->viewport()->width(), h.table->width());
  }

  void focusOnlyOnClick() {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *table = new PlaylistTable;
    auto *edit = new QLineEdit;  // something else that can take the focus
    edit->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(table);
    layout->addWidget(edit);
    table->setProvider([](int) { return PlaylistRowData{"a", "", "", 0, false, "", {}}; });
    table->reload(3);
    window.resize(kWidth, 400);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(!table->hasFocus());
    // Tab must not reach the table: Qt::ClickFocus leaves out the tab chain.
    QTest::keyClick(&window, Qt::Key_Tab);
    QVERIFY(!table->hasFocus());
    // y = 83 + 30 = 113 falls in row 1, which covers 83 to 165, so one click has to give both
    // focus and selection.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(60, kPitch + 30));
    QVERIFY(table->hasFocus());
    QCOMPARE(table->selectedRow(), 1);
  }

  void rowsDrawn() {
    Harness h;
    const QImage bands = bandedImage();
    h.rows = {
        {"현재 파일", "1920×1080 · H.264 · 1.2GB", "1:02:05", 0.5, true, "재생 중", bands},
        {"plain", "MKV", "0:07", 0, false, "", {}},
        {"selected", "오디오 · MP3 · 5.4MB", "", 0.25, false, "", {}},
        {"hovered", "AVI", "", 0, false, "", {}},
    };
    // One more than `rows` holds, so row 4 comes from the provider's fallback and serves as a
    // plain row next to the hovered one.
    h.table->reload(5);
    QVERIFY(h.show());
    h.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    // Row 2 is selected but not current, the one combination that draws the outline checked
    // further down.
    h.table->selectRow(2);
    // The real pointer is moved because hovering depends on where it is. The picture may only be
    // taken once the viewport knows it is under the pointer, otherwise row 3 would still look
    // plain.
    QCursor::setPos(h.window.mapToGlobal(h.cell(3) + QPoint(200, 40)));
    QTRY_VERIFY(h.table->viewport()->underMouse());
    QCoreApplication::processEvents();
    const QImage img = h.grab();
    h.saveShot(img, "playlist_rows");
    // x = 272 lies right of the text column, which ends at 132 + 136 = 268, so these samples see
    // the row's background and never a glyph.
    const int right = kWidth - 4;

    // Row 0, current and half watched.
    const QPoint c0 = h.cell(0);
    const QPoint t0 = c0 + QPoint(8, 8);
    QCOMPARE_COLOR(img.pixelColor(c0 + QPoint(right, 40)), PlaylistDelegate::kCurrentFill);
    // Half of the 112-pixel thumbnail is 56, so x = 54 is still bar and x = 58 is picture again.
    // The bar covers y = 60 to 62, and 61 is its middle line.
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(20, 61)), PlaylistDelegate::kBar);  // bar up to 56
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(54, 61)), PlaylistDelegate::kBar);
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(58, 61)), kBlue);
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(2, 20)), kBlue);  // aspect fill: the middle band only
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(109, 20)), kBlue);
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(0, 0)), PlaylistDelegate::kCurrentFill);  // rounded corner
    const PlaylistDelegate::Layout l0 = PlaylistDelegate::layout(kWidth, h.rows[0]);
    const QPoint badge0 = t0 + l0.badge.topLeft().toPoint();
    const QColor badgeOverBlue = over(Qt::black, 0.72, kBlue);
    // Sampled in the 4-pixel padding beside the text, where only the translucent black and the
    // picture under it contribute to the colour.
    QCOMPARE_COLOR(img.pixelColor(badge0 + QPoint(int(l0.badge.width()) - 2, 2)), badgeOverBlue);
    QCOMPARE_COLOR(img.pixelColor(badge0 + QPoint(1, 7)), badgeOverBlue);
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(109, 49)), kBlue);  // 4 px right of the badge
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(90, 40)), kBlue);   // above the badge
    QVERIFY(pixelsNear(img, QRect(badge0, l0.badge.size().toSize()), Qt::white, 40) > 5);  // its text
    const QRect title0 = l0.title.toRect().translated(c0);
    QVERIFY(pixelsNear(img, title0, PlaylistDelegate::kCurrentTitle, 24) > 10);
    // Paired with the check above: the current row's title must use its own colour and contain no
    // pixel near the ordinary one. Row 1 is checked the other way round.
    QCOMPARE(pixelsNear(img, title0, PlaylistDelegate::kTitle, 24), 0);
    QVERIFY(pixelsNear(img, l0.status.toRect().translated(c0), PlaylistDelegate::kCurrentTitle, 24) > 10);
    QVERIFY(pixelsNear(img, l0.meta.toRect().translated(c0), PlaylistDelegate::kMeta, 24) > 10);

    // Row 1: nothing behind it, the placeholder in the thumbnail, no bar, a badge on the placeholder.
    const QPoint c1 = h.cell(1);
    const QPoint t1 = c1 + QPoint(8, 8);
    QCOMPARE_COLOR(img.pixelColor(c1 + QPoint(right, 40)), kPanel);
    QCOMPARE_COLOR(img.pixelColor(t1 + QPoint(40, 30)), PlaylistDelegate::kPlaceholder);
    QCOMPARE_COLOR(img.pixelColor(t1 + QPoint(20, 61)), PlaylistDelegate::kPlaceholder);
    const PlaylistDelegate::Layout l1 = PlaylistDelegate::layout(kWidth, h.rows[1]);
    QCOMPARE_COLOR(img.pixelColor(t1 + l1.badge.topLeft().toPoint() + QPoint(int(l1.badge.width()) - 2, 2)),
                   over(Qt::black, 0.72, PlaylistDelegate::kPlaceholder));
    const QRect title1 = l1.title.toRect().translated(c1);
    QVERIFY(pixelsNear(img, title1, PlaylistDelegate::kTitle, 24) > 10);
    QCOMPARE(pixelsNear(img, title1, PlaylistDelegate::kCurrentTitle, 24), 0);
    QCOMPARE(pixelsNear(img, l1.status.toRect().translated(c1), PlaylistDelegate::kCurrentTitle, 40), 0);
    // The spacing between rows 0 and 1 stays empty.
    QCOMPARE_COLOR(img.pixelColor(QPoint(right, c0.y() + PlaylistDelegate::kRowHeight + 1)), kPanel);

    // Row 2, selected but not current: filled and outlined; a quarter watched without a picture.
    const QPoint c2 = h.cell(2);
    QCOMPARE_COLOR(img.pixelColor(c2 + QPoint(right, 40)), PlaylistDelegate::kCurrentFill);
    QCOMPARE_COLOR(img.pixelColor(c2 + QPoint(kWidth / 2, 0)), PlaylistDelegate::kOutline);
    QCOMPARE_COLOR(img.pixelColor(c2 + QPoint(kWidth / 2, PlaylistDelegate::kRowHeight - 1)), PlaylistDelegate::kOutline);
    // A quarter of 112 is 28, so x = 20 is bar and x = 30 is placeholder. The bar is drawn even
    // when the row has no picture.
    QCOMPARE_COLOR(img.pixelColor(c2 + QPoint(8 + 20, 8 + 61)), PlaylistDelegate::kBar);
    QCOMPARE_COLOR(img.pixelColor(c2 + QPoint(8 + 30, 8 + 61)), PlaylistDelegate::kPlaceholder);
    QVERIFY(l1.badge.isValid());
    QVERIFY(PlaylistDelegate::layout(kWidth, h.rows[2]).badge.isEmpty());  // no duration, no badge
    // Where another row's badge would be; with no duration the placeholder must show through
    // unchanged.
    QCOMPARE_COLOR(img.pixelColor(c2 + QPoint(8 + 100, 8 + 49)), PlaylistDelegate::kPlaceholder);

    // Row 3 under the pointer; row 4 plain.
    QCOMPARE_COLOR(img.pixelColor(h.cell(3) + QPoint(right, 40)), PlaylistDelegate::kHoverFill);
    QCOMPARE_COLOR(img.pixelColor(h.cell(4) + QPoint(right, 40)), kPanel);

    // The selected row's outline goes when it becomes the current one.
    h.rows[2].current = true;
    h.table->refreshRow(2);
    QCoreApplication::processEvents();
    const QImage after = h.grab();
    QCOMPARE_COLOR(after.pixelColor(c2 + QPoint(kWidth / 2, 0)), PlaylistDelegate::kCurrentFill);
  }

  void realPosters() {
    // Frames of ffmpeg's test picture, wide and tall, fill the thumbnail: the middle of the
    // picture lands in the middle of the box, the overflow is cut evenly.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<QImage> posters;
    // 640×360 has the box's own 16:9 shape and is only scaled, while 360×640 is far too tall and
    // must be cropped. Together they cover both cases.
    for (const QString size : {"640x360", "360x640"}) {
      const QString path = dir.filePath(size + ".png");
      QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", path}));
      posters << QImage(path);
      QVERIFY(!posters.last().isNull());
    }
    Harness h;
    h.rows = {
        {"Landscape recording with a name long enough to need more than two lines in the sidebar",
         "640×360 · H.264 · 12MB", "0:07", 0.3, false, "", posters[0]},
        {"Portrait clip", "360×640 · HEVC · 1.2GB", "1:02:05", 0.9, true, "일시정지됨", posters[1]},
        {"노래", "오디오 · MP3 · 5.4MB", "3:12", 0, false, "", {}},
        {"no-facts-yet", "MKV", "", 0, false, "", {}},
    };
    h.table->reload(4);
    QVERIFY(h.show());
    h.table->selectRow(2);
    QCoreApplication::processEvents();
    const QImage img = h.grab();
    h.saveShot(img, "playlist_posters");
    for (int r = 0; r < 2; ++r) {
      const QImage expected = PlaylistModel::aspectFill(posters[r], QSize(112, 63));
      const QPoint t = h.cell(r) + QPoint(8, 8);
      // All three points stay above y = 42, where the badge begins, and above the bar at y = 60,
      // so only picture pixels are compared.
      for (const QPoint p : {QPoint(56, 31), QPoint(20, 20), QPoint(90, 12)})
        QCOMPARE_COLOR(img.pixelColor(t + p), expected.pixelColor(p));
    }
    // Filling keeps the picture's shape: a tall picture shows only its middle band.
    const QImage tall = PlaylistModel::aspectFill(posters[1], QSize(112, 63));
    QCOMPARE(tall.size(), QSize(112, 63));
    // Scaled to 112 wide, the tall picture is 199 high. Cutting (199 - 63) / 2 = 68 rows from the
    // top puts row 31 of the result at row 99 of the scaled picture.
    QCOMPARE_COLOR(tall.pixelColor(56, 31), posters[1].scaledToWidth(112, Qt::SmoothTransformation).pixelColor(56, 99));
  }

  void layout_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<int>("lines");
    QTest::newRow("short") << 276.0 << "clip" << "0:07" << 1;
    QTest::newRow("two lines") << 276.0 << "A rather long file name that wraps" << "1:02:05" << 2;
    QTest::newRow("three lines cut to two")
        << 276.0 << "The very long name of a recording that needs three lines or even more to be shown in full"
        << "12:34" << 3;
    // A single word offers no place to wrap, so it has to be broken inside the word to fit.
    QTest::newRow("no spaces") << 276.0 << QString(120, 'x') << "" << 3;
    // 100 - 140 is negative, so the text column falls back to its minimum of 20 pixels, too narrow
    // to fit even this short title in two lines.
    QTest::newRow("narrow cell") << 100.0 << "narrow" << "0:07" << 3;
    QTest::newRow("korean") << 276.0 << "아주 긴 한국어 파일 이름이 여러 줄에 걸쳐 보이는 경우를 확인합니다 정말로 길게" << "" << 3;
  }
  void layout() {
    QFETCH(double, width);
    QFETCH(QString, title);
    QFETCH(QString, duration);
    QFETCH(int, lines);  // lines the whole title needs (3 = more than two)
    PlaylistRowData d{title, "meta", duration, 0.5, false, "", {}};
    const PlaylistDelegate::Layout l = PlaylistDelegate::layout(width, d);
    QCOMPARE(l.thumb, QRectF(8, 8, 112, 63));
    // The bar is placed relative to the thumbnail, not the cell: progress 0.5 gives 56 of 112
    // pixels, on the lowest 3 of its 63 rows.
    QCOMPARE(l.bar, QRectF(0, 60, 56, 3));
    // 132 is taken on the left by the thumbnail and its gaps, and 8 stays free on the right: 276
    // gives 136. The floor of 20 keeps the width positive in narrow cells.
    const double w = std::max(width - 140, 20.0);
    QCOMPARE(l.title.topLeft(), QPointF(132, 8));
    QCOMPARE(l.title.width(), w);
    const double h = l.title.height();
    // Meta and status follow the title's real height, so a one-line title pulls them up. At the
    // full 36 the meta line covers 47 to 62 and the status 64 to 79, ending exactly at the row's
    // bottom.
    QCOMPARE(l.meta, QRectF(132, h + 11, w, 15));
    QCOMPARE(l.status, QRectF(132, h + 28, w, 15));
    QVERIFY(h <= 36);
    const QFontMetricsF fm(PlaylistDelegate::titleFont(false));
    QCOMPARE(l.titleLines.size(), std::min(lines, 2));
    if (lines == 1) QCOMPARE(l.titleLines.first(), title);
    // Spaces are ignored because the one at the line break may be dropped or kept at a line's end.
    // Every other character must survive the wrapping.
    if (lines == 2) QCOMPARE(l.titleLines.join("").remove(' '), QString(title).remove(' '));
    if (lines > 2) {
      QCOMPARE(h, 36.0);  // three lines are taller than the title box
      // Only the second line is shortened, ending in an ellipsis (U+2026); the first must remain
      // an exact beginning of the title.
      QVERIFY2(l.titleLines[1].endsWith(QChar(0x2026)), qPrintable(l.titleLines[1]));
      QVERIFY(title.startsWith(l.titleLines[0]));
    }
    for (const QString &line : l.titleLines) QVERIFY(fm.horizontalAdvance(line) <= w + 0.5);
    if (duration.isEmpty()) {
      QVERIFY(l.badge.isEmpty());
    } else {
      // Right edge 4 inside the thumbnail, bottom 6 above its bottom; the text padded by 4.
      QCOMPARE(l.badge.right(), 108.0);
      // 63 - 6 - 15 = 42, in thumbnail coordinates. `duration` below is relative to the badge,
      // with 4 pixels of padding on each side, which is why it is 8 narrower.
      QCOMPARE(l.badge.top(), 42.0);
      QCOMPARE(l.badge.height(), 15.0);
      QCOMPARE(l.duration, QRectF(4, 0, l.badge.width() - 8, 15));
      QVERIFY(l.duration.width() >= QFontMetricsF(PlaylistDelegate::durationFont()).horizontalAdvance(duration));
    }
  }

  void badgeWidthFollowsText() {
    PlaylistRowData shortOne{"a", "", "0:07", 0, false, "", {}};
    PlaylistRowData longOne{"a", "", "1:02:05", 0, false, "", {}};
    const auto a = PlaylistDelegate::layout(276, shortOne);
    const auto b = PlaylistDelegate::layout(276, longOne);
    QVERIFY(b.badge.width() > a.badge.width());
    // The right edge is fixed, so a longer duration makes the badge grow to the left.
    QCOMPARE(a.badge.right(), b.badge.right());
  }

  void progressClamped_data() {
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("width");
    QTest::newRow("negative") << -0.3 << 0.0;
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("full") << 1.0 << 112.0;
    QTest::newRow("beyond") << 1.7 << 112.0;
    QTest::newRow("three quarters") << 0.75 << 84.0;
  }
  void progressClamped() {
    QFETCH(double, progress);
    QFETCH(double, width);
    PlaylistRowData d{"a", "", "", progress, false, "", {}};
    // Stored progress can lie outside 0 to 1. The bar must neither get a negative width nor pass
    // the thumbnail's edge: 1.7 gives 112, and 0.75 gives 84.
    QCOMPARE(PlaylistDelegate::layout(276, d).bar, QRectF(0, 60, width, 3));
  }

  void lazyRows() {
    Harness h(600);
    h.table->reload(2000);
    QVERIFY(h.show());
    // Only the rows in view are asked for and reported: 600 / 83 → rows 0 to 7.
    const QList<int> firstPage = range(0, (600 - 1) / kPitch);
    QTRY_COMPARE(h.shown, firstPage);
    QCOMPARE(h.askedRows(), firstPage);
    QCOMPARE(h.table->rows()->isFilled(100), false);

    // Scrolling further reports the newly shown rows, once each.
    h.table->verticalScrollBar()->setValue(kPitch * 100);
    QCoreApplication::processEvents();
    h.saveShot(h.grab(), "playlist_scrolled");
    const QList<int> secondPage = range(100, 100 + (600 - 1) / kPitch);
    QTRY_COMPARE(h.shown, firstPage + secondPage);
    QCOMPARE(h.askedRows(), firstPage + secondPage);
    for (int row : h.askedRows()) QCOMPARE(h.asked[row], 1);

    // Scrolling back repaints the first rows without asking or reporting them again.
    h.table->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    h.grab();
    QCOMPARE(h.shown, firstPage + secondPage);
    for (int row : firstPage) QCOMPARE(h.asked[row], 1);
  }

  void refreshRow() {
    Harness h(600);
    h.table->reload(2000);
    QVERIFY(h.show());
    // Waits until the first page is complete; clearing the records any earlier would let late
    // reports look like effects of refreshRow().
    QTRY_COMPARE(h.shown.size(), 8);
    h.shown.clear();
    h.asked.clear();

    // Off screen and out of range: nothing is asked, made or reported.
    for (qint64 row : {qint64(1500), qint64(-1), qint64(2000), qint64(1) << 40}) h.table->refreshRow(row);
    QCoreApplication::processEvents();
    h.grab();
    QVERIFY(h.asked.isEmpty());
    QVERIFY(h.shown.isEmpty());
    QVERIFY(!h.table->rows()->isFilled(1500));

    // A row in view is asked again when repainted; the others keep what they had.
    h.rows.resize(3);
    h.rows[2] = {"renamed", "MKV", "0:07", 0, true, "재생 중", {}};
    h.table->refreshRow(2);
    QTRY_COMPARE(h.shown, QList<int>{2});
    QCOMPARE(h.askedRows(), QList<int>{2});
    QCOMPARE(h.table->rows()->rowData(2).title, QString("renamed"));
    QCOMPARE(h.table->model()->data(h.table->model()->index(2, 0)).toString(), QString("renamed"));
  }

  void setProgressInPlace() {
    Harness h(400);
    h.rows = {{"current", "MP4", "1:00", 0.1, true, "", {}}};
    h.table->reload(300);
    QVERIFY(h.show());
    QTRY_VERIFY(h.asked.contains(0));
    h.asked.clear();
    const QPoint t0 = h.cell(0) + QPoint(8, 8);
    // Progress 0.1 covers about 11 pixels, so x = 30 is not yet bar. After the change to 0.5 the
    // bar reaches 56, which puts x = 30 inside it and leaves x = 60 outside.
    QCOMPARE_COLOR(h.grab().pixelColor(t0 + QPoint(30, 61)), PlaylistDelegate::kPlaceholder);

    h.table->setProgress(0, 0.5, QStringLiteral("일시정지됨"));
    QCoreApplication::processEvents();
    const QImage img = h.grab();
    QVERIFY(h.asked.isEmpty());  // changed in place, not asked again
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(30, 61)), PlaylistDelegate::kBar);
    QCOMPARE_COLOR(img.pixelColor(t0 + QPoint(60, 61)), PlaylistDelegate::kPlaceholder);
    const PlaylistRowData d = h.table->rows()->rowData(0);
    QCOMPARE(d.progress, 0.5);
    QCOMPARE(d.status, QString("일시정지됨"));
    const auto l = PlaylistDelegate::layout(kWidth, d);
    QVERIFY(pixelsNear(img, l.status.toRect().translated(h.cell(0)), PlaylistDelegate::kCurrentTitle, 24) > 10);

    // A row off screen stays unasked, and an out-of-range row is ignored.
    h.table->setProgress(250, 0.5, "재생 중");
    h.table->setProgress(300, 0.5, "재생 중");
    QVERIFY(!h.table->rows()->isFilled(250));
    QVERIFY(h.asked.isEmpty());
  }

  void reloadKeepsSelectionAndScroll() {
    Harness h(400);
    h.table->reload(100);
    QVERIFY(h.show());
    // Row 40 lies far below the 400-pixel view, so selecting it also has to scroll the table. That
    // gives the reload both a selection and a scroll position to keep.
    h.table->selectRow(40);
    QCoreApplication::processEvents();
    const int scrolled = h.table->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    h.asked.clear();
    h.shown.clear();
    // One row fewer still leaves row 40 and the scroll position in range, so neither has a reason
    // to change. The stored row data is dropped, though, and the rows in view are asked for again.
    h.table->reload(99);
    QCoreApplication::processEvents();
    h.grab();
    QCOMPARE(h.table->selectedRow(), 40);
    QCOMPARE(h.table->verticalScrollBar()->value(), scrolled);
    QVERIFY(h.asked.contains(40));  // every row in view is asked again
    QVERIFY(h.shown.contains(40));
    QCOMPARE(h.table->count(), 99);
    // Shrinking below the selection clears it; growing adds rows at the end.
    h.table->reload(10);
    QCOMPARE(h.table->selectedRow(), -1);
    h.table->reload(12);
    QCOMPARE(h.table->count(), 12);
    // 12 is one past the last row, so the selection stays empty.
    h.table->selectRow(12);
    QCOMPARE(h.table->selectedRow(), -1);
    h.table->reload(0);
    QCOMPARE(h.table->count(), 0);
  }

  void drops_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("where");  // 0 on a row, 1 in the spacing between rows, 2 below the rows
    QTest::addColumn<QList<QUrl>>("reported");  // empty: refused
    const QUrl a = QUrl::fromLocalFile("/media/a.mp4"), b = QUrl::fromLocalFile("/media/folder");
    const QUrl web("https://example.com/v.mp4");
    QTest::newRow("files on a row") << QList<QUrl>{a, b} << "" << 0 << QList<QUrl>{a, b};
    QTest::newRow("file between rows") << QList<QUrl>{a} << "" << 1 << QList<QUrl>{a};
    QTest::newRow("file below the rows") << QList<QUrl>{b} << "" << 2 << QList<QUrl>{b};
    // A mixed drop is accepted with its local files only. It is refused as a whole only when no
    // local file is left.
    QTest::newRow("web address left out") << QList<QUrl>{web, a} << "" << 0 << QList<QUrl>{a};
    QTest::newRow("only a web address") << QList<QUrl>{web} << "" << 0 << QList<QUrl>{};
    QTest::newRow("plain text") << QList<QUrl>{} << "/media/a.mp4" << 1 << QList<QUrl>{};
  }
  void drops() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(int, where);
    QFETCH(QList<QUrl>, reported);
    Harness h(600);
    h.table->reload(3);
    QVERIFY(h.show());
    QSignalSpy dropped(h.table, &PlaylistTable::filesDropped);
    // The pitch is 83: y = 123 is inside row 1, y = 82 is in the gap under row 0, and y = 500 is
    // below the three rows, which end at 249.
    const QPoint pos = where == 0 ? QPoint(150, kPitch + 40) : where == 1 ? QPoint(150, kPitch - 1) : QPoint(150, 500);
    auto data = mime(urls, text);
    QWidget *target = h.table->viewport();
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QCOMPARE(enter.isAccepted(), !reported.isEmpty());
    // Both copy and move are offered, but the table must settle on copy: after a move, the program
    // the files were dragged from might delete them.
    if (!reported.isEmpty()) QCOMPARE(enter.dropAction(), Qt::CopyAction);
    // Sent even when the enter event was refused, so that each handler has to turn unsuitable data
    // away by itself.
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QCOMPARE(move.isAccepted(), !reported.isEmpty());
    if (!reported.isEmpty()) {
      // While files hover, the whole table is marked as the target.
      QCoreApplication::processEvents();
      const QImage marked = h.grab();
      // y = 300 and y = 550 are both below the last row, so the colour can only come from the mark
      // around the table, at its left and right edges.
      QCOMPARE_COLOR(marked.pixelColor(1, 300), PlaylistDelegate::kBar);
      QCOMPARE_COLOR(marked.pixelColor(kWidth - 2, 550), PlaylistDelegate::kBar);
    }
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    QCOMPARE(drop.isAccepted(), !reported.isEmpty());
    if (reported.isEmpty()) {
      QCOMPARE(dropped.count(), 0);
    } else {
      QCOMPARE(dropped.count(), 1);
      // One signal carries the whole list in its original order, rather than one signal per file.
      QCOMPARE(dropped.first().first().value<QList<QUrl>>(), reported);
      QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }
    QCoreApplication::processEvents();
    // Also reached after a refused drag, where no mark may have been left behind either.
    QCOMPARE_COLOR(h.grab().pixelColor(1, 300), kPanel);  // the mark is gone after the drop
  }

  void doubleClick_data() {
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("row");  // -1: nothing reported
    QTest::newRow("first row") << 40 << 0;
    QTest::newRow("fourth row") << 3 * kPitch + 40 << 3;
    // 5 × 83 + 30 = 445 is past the end of the five rows at 415, so there is no row to report.
    QTest::newRow("below the rows") << 5 * kPitch + 30 << -1;
  }
  void doubleClick() {
    QFETCH(int, y);
    QFETCH(int, row);
    Harness h(600);
    h.table->reload(5);
    QVERIFY(h.show());
    QSignalSpy doubled(h.table, &PlaylistTable::rowDoubleClicked);
    QTest::mouseDClick(h.table->viewport(), Qt::LeftButton, {}, QPoint(150, y));
    if (row < 0) {
      QCOMPARE(doubled.count(), 0);
    } else {
      QCOMPARE(doubled.count(), 1);
      QCOMPARE(doubled.first().first().toInt(), row);
    }
    // A single click selects without reporting.
    QTest::mouseClick(h.table->viewport(), Qt::LeftButton, {}, QPoint(150, kPitch + 40));
    // The count stays as the double-click left it, while the selection moves to row 1 in every
    // case, including after a double-click on empty space.
    QCOMPARE(doubled.count(), row < 0 ? 0 : 1);
    QCOMPARE(h.table->selectedRow(), 1);
  }
};

NAVELTA_TEST_MAIN(PlaylistTableTest)
#include "tst_playlist_table.moc"
