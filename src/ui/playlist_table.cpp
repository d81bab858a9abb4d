#include "ui/playlist_table.h"

#include "ui/playlist_delegate.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>

namespace {

// Fusion's scroll bar in its transient form: laid over the content, shown while scrolling or
// under the pointer, faded out afterwards.
class TransientScrollStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *ret) const override {
    if (hint == SH_ScrollBar_Transient) return 1;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

const QColor kDropEdge{255, 122, 69};  // accent

}  // namespace

PlaylistTable::PlaylistTable(QWidget *parent)
    : QListView(parent), m_model(new PlaylistModel(this)), m_delegate(new PlaylistDelegate(this)) {
  setModel(m_model);
  setItemDelegate(m_delegate);
  setUniformItemSizes(true);  // one size hint for all rows: no row is asked for its contents to lay out
  setResizeMode(QListView::Adjust);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setDropIndicatorShown(false);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto *scrollStyle = new TransientScrollStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  scrollStyle->setParent(this);
  verticalScrollBar()->setStyle(scrollStyle);
  // No background of its own: the panel behind shows through.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  setPalette(pal);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
}

void PlaylistTable::setProvider(PlaylistModel::Provider provider) { m_model->setProvider(std::move(provider)); }

void PlaylistTable::reload(int count) {
  // A selected row that still exists stays selected; one past the new end is not replaced by a
  // neighbour (the view would otherwise move the selection onto the new last row).
  const int selected = selectedRow();
  m_model->reload(count);
  if (selected >= m_model->rowCount()) {
    clearSelection();
    selectionModel()->clearCurrentIndex();
  }
}

void PlaylistTable::refreshRow(qint64 row) {
  if (row < 0 || row >= m_model->rowCount()) return;
  m_model->refreshRow(int(row));
}

void PlaylistTable::setProgress(qint64 row, double progress, const QString &status) {
  if (row < 0 || row >= m_model->rowCount()) return;
  m_model->setProgress(int(row), progress, status);
}

int PlaylistTable::count() const { return m_model->rowCount(); }

void PlaylistTable::selectRow(qint64 row) {
  if (row < 0 || row >= m_model->rowCount()) {
    clearSelection();
    return;
  }
  const QModelIndex index = m_model->index(int(row));
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
}

int PlaylistTable::selectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.first().row();
}

int PlaylistTable::rowAt(QPoint viewportPos) const {
  const QModelIndex index = indexAt(viewportPos);
  return index.isValid() ? index.row() : -1;
}

PlaylistTable::RowRange PlaylistTable::rowsOnScreen() const {
  if (!isVisible() || m_model->rowCount() == 0) return {};
  const QRect area = viewport()->rect();
  QModelIndex first;
  // The top edge may fall into the spacing between two rows.
  for (int y = area.top(); y <= area.bottom() && !first.isValid(); y += 2) first = indexAt(QPoint(area.center().x(), y));
  if (!first.isValid()) return {};
  int last = first.row();
  while (last + 1 < m_model->rowCount() && visualRect(m_model->index(last + 1)).top() <= area.bottom()) ++last;
  return {first.row(), last};
}

QList<QUrl> PlaylistTable::fileURLs(const QMimeData *data) {
  QList<QUrl> files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl &url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.append(url);
  return files;
}

void PlaylistTable::paintEvent(QPaintEvent *event) {
  QListView::paintEvent(event);
  if (m_dropTarget) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath edge;
    edge.addRoundedRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1), PlaylistDelegate::kRowRadius,
                        PlaylistDelegate::kRowRadius);
    p.strokePath(edge, QPen(kDropEdge, 2));
  }
  // Report the rows painted for the first time once painting is over, so that whatever the
  // receiver does (refreshing a row, say) does not run inside the paint.
  QList<int> fresh;
  const QRect area = viewport()->rect() & event->rect();
  for (QModelIndex index = indexAt(area.topLeft()); index.isValid(); index = m_model->index(index.row() + 1)) {
    const QRect rect = visualRect(index);
    if (rect.top() > area.bottom()) break;
    if (rect.intersects(area) && m_model->markShown(index.row())) fresh << index.row();
  }
  for (int row : fresh) emit rowShown(row);
}

void PlaylistTable::setDropTarget(bool on) {
  if (m_dropTarget == on) return;
  m_dropTarget = on;
  viewport()->update();
}

void PlaylistTable::dragEnterEvent(QDragEnterEvent *event) {
  if (fileURLs(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  setDropTarget(true);
}

void PlaylistTable::dragMoveEvent(QDragMoveEvent *event) {
  // Wherever the pointer is, between rows or on one, the target is the whole table.
  if (fileURLs(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept(viewport()->rect());
}

void PlaylistTable::dragLeaveEvent(QDragLeaveEvent *event) {
  setDropTarget(false);
  event->accept();
}

void PlaylistTable::dropEvent(QDropEvent *event) {
  setDropTarget(false);
  const QList<QUrl> files = fileURLs(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  emit filesDropped(files);
}

void PlaylistTable::mouseDoubleClickEvent(QMouseEvent *event) {
  QListView::mouseDoubleClickEvent(event);
  const int row = rowAt(event->position().toPoint());
  if (row >= 0 && event->button() == Qt::LeftButton) emit rowDoubleClicked(row);
}
