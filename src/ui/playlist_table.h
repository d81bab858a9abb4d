#pragma once
#include "ui/playlist_model.h"

#include <QList>
#include <QListView>
#include <QUrl>

class PlaylistDelegate;
class QMimeData;

// The sidebar's playlist: one rich row per file (see PlaylistDelegate), contents supplied by the
// controller through a provider. No header, grid or focus ring, a clear background, a scroll bar
// that shows only while scrolling, single selection, rows that cannot be dragged. The whole table
// is one drop target for file URLs. It takes the keyboard focus only when clicked.
class PlaylistTable : public QListView {
  Q_OBJECT
 public:
  explicit PlaylistTable(QWidget *parent = nullptr);

  // Answers what row `row` shows; called only for rows that are needed (painted, mostly).
  void setProvider(PlaylistModel::Provider provider);
  // The list has `count` rows now; all rows are asked again. Selection and scroll position stay.
  void reload(int count);
  // Row `row` is asked again the next time it is painted; a row off screen is not touched.
  // Rows outside 0…count−1 are ignored.
  void refreshRow(qint64 row);
  // Progress and status of a shown row, changed in place (the provider is not asked).
  void setProgress(qint64 row, double progress, const QString &status);

  int count() const;
  // Selects the row and scrolls it into view; a row outside the list clears the selection.
  void selectRow(qint64 row);
  // The selected row, -1 when none.
  int selectedRow() const;
  // The row under a point of the viewport (its spacing included), -1 below the last row.
  int rowAt(QPoint viewportPos) const;
  // The rows the viewport shows, at least in part; first = last = -1 when none (an empty list,
  // or the table is not shown).
  struct RowRange {
    int first = -1;
    int last = -1;
  };
  RowRange rowsOnScreen() const;
  // Row `row` is reported by rowShown again the next time it is painted.
  void forgetShown(int row) { m_model->forgetShown(row); }

  PlaylistModel *rows() const { return m_model; }

  // The file URLs of dragged data (non-file URLs left out).
  static QList<QUrl> fileURLs(const QMimeData *data);

 signals:
  // A row was painted for the first time since its contents were asked (reload or refresh).
  void rowShown(int row);
  // File URLs were dropped anywhere on the table.
  void filesDropped(const QList<QUrl> &urls);
  // A row was double-clicked.
  void rowDoubleClicked(int row);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dragLeaveEvent(QDragLeaveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

 private:
  void setDropTarget(bool on);

  PlaylistModel *m_model;
  PlaylistDelegate *m_delegate;
  bool m_dropTarget = false;  // file URLs are being dragged over the table
};
