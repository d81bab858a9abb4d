/*
 * Maps each symbol name to a small function that draws it on the 24 × 24 grid. image() is the
 * centre: it scales the grid to the pixel size, lets the function draw in opaque black on a
 * transparent image, then swaps the black for the wanted colour. pixmap(), paint() and
 * symbolIcon() all go through it. The name table is built on first use and only read afterwards,
 * while images are not cached, so each request draws again.
 */
#include "ui/symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>
#include <initializer_list>

namespace {

// Drawing on the 24 × 24 grid: everything is drawn opaque, the colour is applied at the end.
struct Ink {
  QPainter &p;
  double stroke;

  // Widths are in grid units; zero or less means the stroke that belongs to the requested weight.
  void line(const QPainterPath &path, double width = 0) {
    p.strokePath(path, pen(width > 0 ? width : stroke));
  }
  // A filled shape whose corners are softened by a thin outline of the same ink.
  void fill(const QPainterPath &path, double round = 1.2) {
    p.fillPath(path, Qt::black);
    p.strokePath(path, pen(round));
  }
  // Clears a band around a stroke, so crossing lines stay readable.
  void erase(const QPainterPath &path, double width) {
    // The mode is put back afterwards, otherwise the strokes that follow would clear pixels too
    // instead of inking them.
    const auto mode = p.compositionMode();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.strokePath(path, pen(width));
    p.setCompositionMode(mode);
  }
  // Clears the shape and half a stroke beyond its edge, which is just the area covered when the
  // same path is then outlined with line().
  void eraseFill(const QPainterPath &path) {
    const auto mode = p.compositionMode();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(path, Qt::black);
    p.strokePath(path, pen(stroke));
    p.setCompositionMode(mode);
  }
  // Round caps reach half the width past the end points, so a line that ends at 21 with width 2
  // inks up to 22. Keep that margin inside the 24 units when placing points.
  static QPen pen(double width) {
    return QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  }
};

QPainterPath poly(std::initializer_list<QPointF> points, bool closed = false) {
  QPainterPath path;
  bool first = true;
  for (const QPointF &pt : points) {
    if (first) path.moveTo(pt); else path.lineTo(pt);
    first = false;
  }
  // Closing matters for stroked paths: the last corner gets a join and the edge back to the first
  // point is drawn.
  if (closed) path.closeSubpath();
  return path;
}

QPainterPath seg(double x1, double y1, double x2, double y2) { return poly({{x1, y1}, {x2, y2}}); }

QPainterPath circle(double cx, double cy, double r) {
  QPainterPath path;
  path.addEllipse(QPointF(cx, cy), r, r);
  return path;
}

QPainterPath roundRect(double x, double y, double w, double h, double r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return path;
}

// Arc around (cx, cy); angles in degrees, counter-clockwise from three o'clock.
QPainterPath arc(double cx, double cy, double r, double start, double sweep) {
  const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
  QPainterPath path;
  // Jumps to the start of the arc first; arcTo alone would add a line from the path's current
  // point to it.
  path.arcMoveTo(box, start);
  path.arcTo(box, start, sweep);
  return path;
}

QPointF onCircle(double cx, double cy, double r, double degrees) {
  // The sine is subtracted because y grows downwards: 90° gives (cx, cy − r), the top of the
  // circle.
  const double a = qDegreesToRadians(degrees);
  return {cx + r * std::cos(a), cy - r * std::sin(a)};
}

// A filled arrow head whose tip lies `length` ahead of `base` in direction `dir` (unit vector).
QPainterPath head(QPointF base, QPointF dir, double length, double halfWidth) {
  // Perpendicular to `dir` and of the same length, so `halfWidth` and `length` are true grid
  // distances only for a unit vector.
  const QPointF normal(-dir.y(), dir.x());
  return poly({base + dir * length, base + normal * halfWidth, base - normal * halfWidth}, true);
}

void speakerBody(Ink &k) {
  k.fill(poly({{2.5, 9}, {6.5, 9}, {11.5, 4.5}, {11.5, 19.5}, {6.5, 15}, {2.5, 15}}, true));
}

QPainterPath bubble() {
  QPainterPath body = roundRect(2.5, 3.5, 19, 14, 3.5);
  QPainterPath tail = poly({{6, 16}, {6, 21}, {11.5, 16.5}}, true);
  // The tail starts at y = 16, inside the body that ends at 17.5. Uniting the two removes the
  // inner edges, which would otherwise show as lines when the outline is stroked.
  return body.united(tail).simplified();
}

// Circular arrow with the numeral 10 inside; clockwise (forward) or counter-clockwise.
void tenSeconds(Ink &k, bool forward) {
  const double cx = 12, cy = 13, r = 8.5;
  k.p.save();
  if (!forward) {
    // Together these map x to 24 − x, a mirror image about the middle of the grid, so one set of
    // coordinates serves both directions.
    k.p.translate(24, 0);
    k.p.scale(-1, 1);
  }
  // The arc runs clockwise from the upper right round to just left of the top.
  const double start = 40, end = 100;
  // A negative sweep runs clockwise. Here it is −(360 − 60) = −300, from 40° down to −260°, which
  // is the same place as 100°, where the arrow head is put.
  k.line(arc(cx, cy, r, start, -(360 - (end - start))));
  const double a = qDegreesToRadians(end);
  const QPointF dir(std::sin(a), std::cos(a));  // clockwise tangent in screen coordinates
  k.fill(head(onCircle(cx, cy, r, end), dir, 4.2, 3.2), 0.8);
  // Ends the mirroring before the numeral is drawn, so that "10" reads properly in both versions.
  k.p.restore();
  const double w = k.stroke * 0.8;
  k.line(poly({{7.6, 11.4}, {9.2, 10}, {9.2, 17}}), w);
  QPainterPath zero;
  zero.addEllipse(QPointF(14.4, 13.5), 2.5, 3.5);
  k.line(zero, w);
}

void skipEnd(Ink &k, bool forward) {
  k.p.save();
  if (!forward) {
    k.p.translate(24, 0);
    k.p.scale(-1, 1);
  }
  k.fill(poly({{4.5, 5}, {15, 12}, {4.5, 19}}, true), 1.6);
  k.fill(roundRect(16.5, 5, 3, 14, 1), 0.6);
  k.p.restore();
}

void sidebar(Ink &k, bool right) {
  k.p.save();
  if (!right) {
    k.p.translate(24, 0);
    k.p.scale(-1, 1);
  }
  k.line(roundRect(2.5, 4.5, 19, 15, 3));
  k.line(seg(15, 4.5, 15, 19.5));
  const double w = k.stroke * 0.7;
  k.line(seg(17.3, 8.2, 19.2, 8.2), w);
  k.line(seg(17.3, 11, 19.2, 11), w);
  k.line(seg(17.3, 13.8, 19.2, 13.8), w);
  k.p.restore();
}

void drawFallback(Ink &k) {
  QPen dashed = Ink::pen(k.stroke * 0.8);
  // Dash lengths count in pen widths. With a stroke of 2 the pen is 1.6 wide, so dashes are 3.2
  // and gaps 2.56 units long; the round caps take 1.6 of each gap, leaving about 1 unit open.
  dashed.setDashPattern({2, 1.6});
  k.p.strokePath(roundRect(3, 3, 18, 18, 3), dashed);
  k.line(seg(8.5, 8.5, 15.5, 15.5));
  k.line(seg(15.5, 8.5, 8.5, 15.5));
}

using Draw = void (*)(Ink &);

// The entries are lambdas without captures, since they must convert to the plain function pointer
// Draw; whatever they need has to come through Ink.
const QHash<QString, Draw> &table() {
  static const QHash<QString, Draw> t = {
      {"play.fill", [](Ink &k) { k.fill(poly({{7, 4.5}, {19.5, 12}, {7, 19.5}}, true), 2); }},
      {"pause.fill",
       [](Ink &k) {
         k.fill(roundRect(6, 4.5, 4.5, 15, 1.2), 0.6);
         k.fill(roundRect(13.5, 4.5, 4.5, 15, 1.2), 0.6);
       }},
      {"speaker.wave.2.fill",
       [](Ink &k) {
         speakerBody(k);
         k.line(arc(11.5, 12, 4.5, -42, 84));
         k.line(arc(11.5, 12, 8.5, -45, 90));
       }},
      {"speaker.slash.fill",
       [](Ink &k) {
         k.fill(poly({{3.5, 8.5}, {8, 8.5}, {14, 3.5}, {14, 20.5}, {8, 15.5}, {3.5, 15.5}}, true));
         const QPainterPath slash = seg(3.5, 3.5, 20.5, 20.5);
         // The band is 1.8 wider than the slash, which leaves a clear gap of 0.9 on both sides of
         // it. It must be cleared after the speaker and before the slash is drawn.
         k.erase(slash, k.stroke + 1.8);
         k.line(slash);
       }},
      {"captions.bubble",
       [](Ink &k) {
         k.line(bubble());
         const double w = k.stroke * 0.85;
         k.line(seg(6.5, 8.5, 10, 8.5), w);
         k.line(seg(12.5, 8.5, 17.5, 8.5), w);
         k.line(seg(6.5, 12.5, 13, 12.5), w);
         k.line(seg(15.5, 12.5, 17.5, 12.5), w);
       }},
      {"text.bubble",
       [](Ink &k) {
         k.line(bubble());
         const double w = k.stroke * 0.85;
         k.line(seg(6.5, 8.5, 17.5, 8.5), w);
         k.line(seg(6.5, 12.5, 14, 12.5), w);
       }},
      {"arrow.up.left.and.arrow.down.right",
       [](Ink &k) {
         k.line(seg(10.5, 10.5, 4.5, 4.5));
         k.line(poly({{4.5, 10.5}, {4.5, 4.5}, {10.5, 4.5}}));
         k.line(seg(13.5, 13.5, 19.5, 19.5));
         k.line(poly({{19.5, 13.5}, {19.5, 19.5}, {13.5, 19.5}}));
       }},
      {"arrow.down.right.and.arrow.up.left",
       [](Ink &k) {
         k.line(seg(3.5, 3.5, 10, 10));
         k.line(poly({{10, 4.5}, {10, 10}, {4.5, 10}}));
         k.line(seg(20.5, 20.5, 14, 14));
         k.line(poly({{14, 19.5}, {14, 14}, {19.5, 14}}));
       }},
      {"sidebar.right", [](Ink &k) { sidebar(k, true); }},
      {"sidebar.left", [](Ink &k) { sidebar(k, false); }},
      {"play.rectangle.on.rectangle",
       [](Ink &k) {
         k.line(roundRect(7, 3, 15, 11.5, 2.5));
         const QPainterPath front = roundRect(2, 8, 15, 12, 2.5);
         // Empties the place of the front rectangle, so the outline of the rear one does not run
         // through it.
         k.eraseFill(front);
         k.line(front);
         k.fill(poly({{8, 10.8}, {12.6, 14}, {8, 17.2}}, true), 1);
       }},
      {"info.circle",
       [](Ink &k) {
         k.line(circle(12, 12, 9.5));
         k.p.fillPath(circle(12, 7.4, 1.45), Qt::black);
         k.line(seg(12, 10.8, 12, 16.8));
       }},
      {"goforward.10", [](Ink &k) { tenSeconds(k, true); }},
      {"gobackward.10", [](Ink &k) { tenSeconds(k, false); }},
      {"forward.end.fill", [](Ink &k) { skipEnd(k, true); }},
      {"backward.end.fill", [](Ink &k) { skipEnd(k, false); }},
      {"arrow.down.circle",
       [](Ink &k) {
         k.line(circle(12, 12, 9.5));
         k.line(seg(12, 6.8, 12, 16.8));
         k.line(poly({{8, 12.8}, {12, 16.8}, {16, 12.8}}));
       }},
      {"folder",
       [](Ink &k) {
         k.line(poly({{2.5, 6}, {2.5, 18.5}, {21.5, 18.5}, {21.5, 8.5}, {11.5, 8.5}, {9.5, 5.5},
                      {3, 5.5}},
                     true));
         k.line(seg(2.5, 10.5, 21.5, 10.5), k.stroke * 0.8);
       }},
      {"plus",
       [](Ink &k) {
         k.line(seg(12, 4, 12, 20));
         k.line(seg(4, 12, 20, 12));
       }},
      {"scissors",
       [](Ink &k) {
         k.line(circle(6.5, 6.5, 3));
         k.line(circle(6.5, 17.5, 3));
         k.line(seg(9, 8.4, 21, 17));
         k.line(seg(9, 15.6, 21, 7));
       }},
      {"repeat",
       [](Ink &k) {
         QPainterPath top;
         top.moveTo(4, 12.5);
         top.lineTo(4, 10);
         top.cubicTo(4, 8, 5, 7, 7, 7);
         top.lineTo(19.5, 7);
         k.line(top);
         k.line(poly({{16.5, 4}, {19.5, 7}, {16.5, 10}}));
         // This is `top` turned by half a circle about (12, 12): each point (x, y) becomes (24 −
         // x, 24 − y), as (4, 12.5) becomes (20, 11.5). Change both halves together.
         QPainterPath bottom;
         bottom.moveTo(20, 11.5);
         bottom.lineTo(20, 14);
         bottom.cubicTo(20, 16, 19, 17, 17, 17);
         bottom.lineTo(4.5, 17);
         k.line(bottom);
         k.line(poly({{7.5, 14}, {4.5, 17}, {7.5, 20}}));
       }},
      {"waveform",
       [](Ink &k) {
         const double heights[] = {4, 9, 15, 19, 13, 8, 4};
         for (int i = 0; i < 7; ++i) {
           const double x = 3 + 3 * i, h = heights[i] / 2;
           // Bars stand 3 units apart, from x = 3 to 21. Capping the width at 2 keeps at least 1
           // unit between them, also for the heaviest stroke of 2.3.
           k.line(seg(x, 12 - h, x, 12 + h), std::min(k.stroke, 2.0));
         }
       }},
      {"camera",
       [](Ink &k) {
         k.line(poly({{8, 7}, {9.5, 4.5}, {14.5, 4.5}, {16, 7}}));
         k.line(roundRect(2.5, 7, 19, 12.5, 2.5));
         k.line(circle(12, 13, 3.5));
       }},
      {"pin",
       [](Ink &k) {
         k.line(poly({{8.5, 3.5}, {15.5, 3.5}, {14.2, 5}, {14.2, 9.5}, {17.5, 13.5}, {6.5, 13.5},
                      {9.8, 9.5}, {9.8, 5}},
                     true));
         k.line(seg(12, 13.5, 12, 21));
       }},
  };
  return t;
}

// Gives the width in grid units, so it scales with the symbol: at 15 points the side is 19, and a
// stroke of 2.0 becomes 2 × 19 / 24, about 1.6 logical pixels. The tests must stay in ascending
// order of weight.
double strokeFor(QFont::Weight weight) {
  if (weight <= QFont::Light) return 1.4;
  if (weight <= QFont::Medium) return 1.75;
  if (weight <= QFont::DemiBold) return 2.0;
  return 2.3;
}

}  // namespace

namespace symbols {

QStringList names() {
  QStringList list = table().keys();
  // The keys of a QHash come in no fixed order; sorting makes the result stable.
  list.sort();
  return list;
}

bool has(const QString &name) { return table().contains(name); }

// Odd sides put the centre lines of the grid on pixel centres, which keeps them crisp at 1×.
int side(double pointSize) { return std::max(1, int(std::lround(pointSize * 1.25))) | 1; }

QImage image(const QString &name, const QColor &color, double pointSize, qreal dpr,
             QFont::Weight weight) {
  const qreal ratio = dpr > 0 ? dpr : 1.0;
  // Rounded up to whole pixels: 16 points give a side of 21, hence 42 pixels at ratio 2 and 32
  // (from 31.5) at 1.5. A point size of 0 still gives one pixel at ratio 1.
  const int px = std::max(1, int(std::ceil(side(pointSize) * ratio)));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(px / 24.0, px / 24.0);
    Ink ink{p, strokeFor(weight)};
    const Draw draw = table().value(name, nullptr);
    if (draw) draw(ink); else drawFallback(ink);
    // The fill below is measured in pixels. Under the grid scale a 21 pixel image would be
    // coloured only up to about 18 pixels.
    p.resetTransform();
    // SourceIn keeps the coverage of the ink and takes the colour from the fill, multiplying the
    // alphas: an edge pixel covered by half, filled with a half transparent colour, ends at a
    // quarter.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), color);
  }
  // Set only after drawing: a painter opened on an image that already has a ratio scales by it as
  // well, and the symbol would come out too large.
  img.setDevicePixelRatio(ratio);
  return img;
}

QPixmap pixmap(const QString &name, const QColor &color, double pointSize, qreal dpr,
               QFont::Weight weight) {
  return QPixmap::fromImage(image(name, color, pointSize, dpr, weight));
}

void paint(QPainter &painter, const QRectF &box, const QString &name, const QColor &color,
           double pointSize, QFont::Weight weight) {
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QImage img = image(name, color, pointSize, dpr, weight);
  const double s = side(pointSize);
  // Uses the logical side rather than the image's own size, so an image rounded up to whole pixels
  // is still drawn exactly `s` wide. The box only gives the centre; a symbol larger than the box
  // extends beyond it.
  const QRectF target(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
  painter.drawImage(target, img);
}

}  // namespace symbols

QIcon symbolIcon(const QString &name, QColor color, int pointSize) {
  QIcon icon;
  // Each pixmap carries its device pixel ratio, by which QIcon can tell the two apart.
  icon.addPixmap(symbols::pixmap(name, color, pointSize, 1.0));
  icon.addPixmap(symbols::pixmap(name, color, pointSize, 2.0));
  return icon;
}
