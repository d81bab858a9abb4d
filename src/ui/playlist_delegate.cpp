/*
 * Draws a playlist row in three steps: layout() works out frames and title lines from the row's
 * width and contents, thumbnailPicture() composes the thumbnail off screen, and paint() puts both
 * over the background. Contents and the scaled image come from PlaylistModel, which may call its
 * provider during a paint. Badge and bar frames are relative to the thumbnail, the duration frame
 * to the badge, so each is shifted by its parent before drawing.
 */
#include "ui/playlist_delegate.h"

#include "ui/chrome_views.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

const QColor PlaylistDelegate::kCurrentFill{37, 37, 43};
const QColor PlaylistDelegate::kHoverFill{32, 32, 38};
const QColor PlaylistDelegate::kOutline{58, 58, 66};
const QColor PlaylistDelegate::kPlaceholder{38, 38, 44};
const QColor PlaylistDelegate::kBar{255, 122, 69};
const QColor PlaylistDelegate::kBadge{0, 0, 0, int(std::lround(0.72 * 255))};
const QColor PlaylistDelegate::kTitle{242, 242, 245};
const QColor PlaylistDelegate::kCurrentTitle{255, 138, 91};
const QColor PlaylistDelegate::kMeta{161, 161, 170};

// Demi-bold text is wider, so a title can break differently once its row becomes current; layout()
// and paint() both pass data.current to stay in step.
QFont PlaylistDelegate::titleFont(bool current) { return uiFont(13, current ? QFont::DemiBold : QFont::Medium); }
QFont PlaylistDelegate::metaFont() { return uiFont(11, QFont::Normal); }
QFont PlaylistDelegate::statusFont() { return uiFont(11, QFont::DemiBold); }
QFont PlaylistDelegate::durationFont() { return uiFont(10, QFont::DemiBold); }

namespace {

constexpr double kThumbW = PlaylistModel::kThumbWidth;
constexpr double kThumbH = PlaylistModel::kThumbHeight;
constexpr double kTitleBox = 200;   // height the title is laid out in
constexpr double kTitleMax = 36;    // at most this much of it is shown

// The title broken into lines `width` wide (at word boundaries where possible); the total height
// of the lines that fit into the layout box goes to `height`.
QStringList wrapTitle(const QString &text, const QFont &font, double width, double *height) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  double y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (y + line.height() > kTitleBox) break;
    line.setPosition(QPointF(0, y));
    y += line.height();
    // Slices of the source text, spaces at the break included: layout() uses the first line's size
    // as the offset where the rest begins.
    lines << text.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  *height = y;
  return lines;
}

}  // namespace

PlaylistDelegate::Layout PlaylistDelegate::layout(double width, const PlaylistRowData &data) {
  Layout l;
  l.thumb = QRectF(8, 8, kThumbW, kThumbH);
  if (!data.duration.isEmpty()) {
    // Rounding up plus one spare pixel keeps the text from being elided when drawn. A text 27.3
    // wide gives dw 29, so the badge spans x 71 to 108, 4 short of the thumbnail's right edge; its
    // bottom at 57 stays above the bar at 60.
    const double dw = std::ceil(QFontMetricsF(durationFont()).horizontalAdvance(data.duration)) + 1;
    l.badge = QRectF(100 - dw, 42, dw + 8, 15);
    l.duration = QRectF(4, 0, dw, 15);
  }
  l.bar = QRectF(0, 60, std::clamp(data.progress, 0.0, 1.0) * kThumbW, 3);

  // Text starts at 132 and leaves 8 free on the right: a row of 300 gives 160. Below a row width
  // of 160 the floor of 20 applies, so wrapping gets a positive width.
  const double w = std::max(width - 140, 20.0);
  double full = 0;
  const QFont font = titleFont(data.current);
  const QStringList lines = data.title.isEmpty() ? QStringList() : wrapTitle(data.title, font, w, &full);
  // The meta and status boxes hang from this height. At the cap of 36 the status box runs from 64
  // to 79, the bottom of the row; an empty title gives 0 and moves both up.
  const double h = std::min(std::ceil(full), kTitleMax);
  l.title = QRectF(132, 8, w, h);
  l.meta = QRectF(132, h + 11, w, 15);
  l.status = QRectF(132, h + 28, w, 15);

  const QFontMetricsF fm(font);
  if (!lines.isEmpty()) l.titleLines << lines.first();
  if (lines.size() == 2) {
    l.titleLines << fm.elidedText(lines[1].trimmed(), Qt::ElideRight, w);
  } else if (lines.size() > 2) {
    // Whatever follows the first line is cut at its tail to fit the second line.
    const QString rest = data.title.mid(lines.first().size()).trimmed();
    const QChar ellipsis(0x2026);
    QString cut = fm.elidedText(rest, Qt::ElideRight, w);
    if (!cut.endsWith(ellipsis)) {
      // The rest happens to fit on one line: shorten the second line so the ellipsis fits too.
      cut = lines[1].trimmed();
      while (!cut.isEmpty() && fm.horizontalAdvance(cut + ellipsis) > w) cut.chop(1);
      // The loop stops at an empty string at the latest, which leaves the ellipsis alone.
      cut += ellipsis;
    }
    l.titleLines << cut;
  }
  return l;
}

QImage PlaylistDelegate::thumbnailPicture(const QImage &image, const PlaylistRowData &data, const Layout &l,
                                          qreal dpr) {
  QImage picture(QSize(int(std::lround(kThumbW * dpr)), int(std::lround(kThumbH * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
  // Set before the painter opens, so that it draws in logical units and the Layout frames apply
  // unchanged.
  picture.setDevicePixelRatio(dpr);
  // A new QImage has undefined pixels, and source-atop keeps the corners transparent only if they
  // start that way.
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, kThumbW, kThumbH), kThumbRadius, kThumbRadius);
  p.fillPath(shape, kPlaceholder);
  // Everything else lands only inside the rounded shape.
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  if (!image.isNull()) p.drawImage(QRectF(0, 0, kThumbW, kThumbH), image);
  if (!l.badge.isEmpty()) {
    QPainterPath badge;
    badge.addRoundedRect(l.badge, 3, 3);
    p.fillPath(badge, kBadge);
    p.setFont(durationFont());
    p.setPen(Qt::white);
    const QRectF text = l.duration.translated(l.badge.topLeft());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(durationFont()).elidedText(data.duration, Qt::ElideRight, text.width()));
  }
  if (l.bar.width() > 0) p.fillRect(l.bar, kBar);
  return picture;
}

QSize PlaylistDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
  return QSize(160, kRowHeight + kSpacing);
}

void PlaylistDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const auto *model = qobject_cast<const PlaylistModel *>(index.model());
  // Contents are read through rowData(), not through roles, so under another model class, a proxy
  // included, rows stay blank.
  if (!model) return;
  const PlaylistRowData data = model->rowData(index.row());
  // Takes off the spacing that sizeHint() added: 83 pixels lose 2 above and 2 below, leaving 79.
  const QRectF row = QRectF(option.rect).adjusted(0, kSpacing / 2.0, 0, -kSpacing / 2.0);
  const bool selected = option.state & QStyle::State_Selected;
  const bool hovered = (option.state & QStyle::State_MouseOver) && QApplication::activeWindow();

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(row, kRowRadius, kRowRadius);
  if (data.current || selected)
    painter->fillPath(rounded, kCurrentFill);
  else if (hovered)
    painter->fillPath(rounded, kHoverFill);
  if (selected && !data.current) {
    QPainterPath edge;
    // Half a pixel inward puts the one-pixel stroke on whole pixels instead of straddling the
    // edge.
    edge.addRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), kRowRadius, kRowRadius);
    painter->strokePath(edge, QPen(kOutline, 1));
  }

  // The background used the view's coordinates; from here on the frames are the cell's own.
  painter->translate(row.topLeft());
  const Layout l = layout(row.width(), data);
  const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  painter->drawImage(l.thumb.topLeft(), thumbnailPicture(model->thumbnail(index.row(), dpr), data, l, dpr));

  // Lines keep their natural height, so whatever reaches past the capped title box is cut here.
  painter->setClipRect(l.title);
  painter->setFont(titleFont(data.current));
  painter->setPen(data.current ? kCurrentTitle : kTitle);
  const double lineHeight = QFontMetricsF(painter->font()).height();
  for (int i = 0; i < l.titleLines.size(); ++i)
    painter->drawText(QRectF(l.title.x(), l.title.y() + i * lineHeight, l.title.width(), lineHeight),
                      Qt::AlignLeft | Qt::AlignTop, l.titleLines[i]);
  // The meta and status boxes lie below the title's clip and would not show with it on.
  painter->setClipping(false);

  // An empty text leaves its box blank; the status does not move up when the facts are missing.
  auto line = [&](const QString &text, const QRectF &box, const QFont &font, const QColor &color) {
    if (text.isEmpty()) return;
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
  };
  line(data.meta, l.meta, metaFont(), kMeta);
  line(data.status, l.status, statusFont(), kCurrentTitle);
  painter->restore();
}
