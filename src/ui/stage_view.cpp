/*
 * Turns pointer, layout and drag events into calls of the owner's callbacks. A filter on the
 * application picks out moves and enters meant for the stage or its descendants, stores the
 * position first and then runs the activity callback, so the callback already reads the new
 * pointer(). Layout is reported after the base class has handled a resize or a LayoutRequest. Drag
 * enter, move and drop share one URL test.
 */
#include "ui/stage_view.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QMimeData>

StageView::StageView(QWidget *parent) : QWidget(parent) {
  setMouseTracking(true);
  setAcceptDrops(true);
  // Pointer moves over child widgets that do not track the mouse reach only application-wide
  // filters, so the stage watches there; the filter goes away with the stage.
  qApp->installEventFilter(this);
}

QList<QUrl> StageView::fileURLs(const QMimeData *data) {
  QList<QUrl> files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl &url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.append(url);
  return files;
}

bool StageView::event(QEvent *event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::LayoutRequest && m_onLayout) m_onLayout();
  return handled;
}

bool StageView::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  // The filter sees events for objects of other kinds too, such as windows and timers; this test
  // is what makes the cast below valid.
  if (!watched->isWidgetType()) return QWidget::eventFilter(watched, event);
  auto *w = static_cast<QWidget *>(watched);
  const bool mine = w == this || isAncestorOf(w);
  if (mine && (type == QEvent::MouseMove || type == QEvent::Enter)) {
    // Positions are local to the receiving widget: (10, 5) in a child placed at (100, 50) is
    // stored as (110, 55). mapTo needs a descendant, which `mine` has established.
    if (const auto *pointed = dynamic_cast<const QSinglePointEvent *>(event))
      m_pointer = w->mapTo(this, pointed->position());
    if (m_onActivity) m_onActivity();
  }
  // Leaving the window from over a child sends the stage its own leave as well.
  if (w == this && type == QEvent::Leave) m_pointer.reset();
  return QWidget::eventFilter(watched, event);
}

void StageView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  if (m_onLayout) m_onLayout();
}

void StageView::dragEnterEvent(QDragEnterEvent *event) {
  if (fileURLs(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void StageView::dragMoveEvent(QDragMoveEvent *event) {
  if (fileURLs(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void StageView::dropEvent(QDropEvent *event) {
  const QList<QUrl> files = fileURLs(event->mimeData());
  // The owner is asked only about a non-empty list, and its false answer rejects the drop.
  if (!files.isEmpty() && m_onDrop && m_onDrop(files)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}
