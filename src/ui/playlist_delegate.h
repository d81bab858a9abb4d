#pragma once
#include "ui/playlist_model.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QStringList>
#include <QStyledItemDelegate>

// Draws one playlist row: the rounded background of the current, hovered or selected row, the
// 16:9 thumbnail with its duration badge and watched bar, the title on up to two lines, the
// media-facts line and the status line. Every frame is in the cell's own coordinates (top-left
// origin), the cell being the 79-pixel row without the spacing around it.
class PlaylistDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 79;
  static constexpr int kSpacing = 4;  // between rows, split evenly above and below each row
  static constexpr double kRowRadius = 10;
  static constexpr double kThumbRadius = 6;

  static const QColor kCurrentFill;   // (37, 37, 43), also the selection
  static const QColor kHoverFill;     // (32, 32, 38)
  static const QColor kOutline;       // (58, 58, 66) around a selected row that is not current
  static const QColor kPlaceholder;   // (38, 38, 44) thumbnail without an image
  static const QColor kBar;           // accent (255, 122, 69)
  static const QColor kBadge;         // black at alpha 0.72
  static const QColor kTitle;         // primary text (242, 242, 245)
  static const QColor kCurrentTitle;  // accent light (255, 138, 91), also the status line
  static const QColor kMeta;          // secondary text (161, 161, 170)

  static QFont titleFont(bool current);  // 13 semibold when current, else 13 medium
  static QFont metaFont();               // 11 regular
  static QFont statusFont();             // 11 semibold
  static QFont durationFont();           // 10 semibold

  struct Layout {
    QRectF thumb;      // in the cell
    QRectF badge;      // in the thumbnail; empty when there is no duration text
    QRectF duration;   // in the badge
    QRectF bar;        // in the thumbnail
    QRectF title, meta, status;  // in the cell
    QStringList titleLines;      // at most two, the second one cut with "…" when text is left over
  };
  // Frames and title lines of a cell `width` wide showing `data`.
  static Layout layout(double width, const PlaylistRowData &data);

  // The thumbnail with badge and bar, its corners rounded, at the device pixel ratio of `image`.
  static QImage thumbnailPicture(const QImage &image, const PlaylistRowData &data, const Layout &l,
                                 qreal dpr);

  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
