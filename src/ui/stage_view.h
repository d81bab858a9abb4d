#pragma once
#include <QList>
#include <QUrl>
#include <QWidget>

#include <QPointF>
#include <functional>
#include <optional>

class QMimeData;

// The video area. It reports pointer activity anywhere over itself or its children (video views,
// overlays, the transport bar), every layout pass, and files dropped on it, to its owner through
// callbacks. Callbacks may be left empty.
class StageView : public QWidget {
  Q_OBJECT
 public:
  using Callback = std::function<void()>;
  using DropCallback = std::function<bool(const QList<QUrl> &urls)>;

  explicit StageView(QWidget *parent = nullptr);

  void setOnActivity(Callback callback) { m_onActivity = std::move(callback); }
  const Callback &onActivity() const { return m_onActivity; }
  void setOnLayout(Callback callback) { m_onLayout = std::move(callback); }
  const Callback &onLayout() const { return m_onLayout; }
  // Gets the dropped local files (and folders) in one list; answers whether it took them.
  void setOnDrop(DropCallback callback) { m_onDrop = std::move(callback); }
  const DropCallback &onDrop() const { return m_onDrop; }

  // Where the pointer is over the stage (or one of its children), in the stage's coordinates, as
  // the last pointer event said; none once it has left the stage. Known from the events alone: a
  // Wayland client learns the pointer's position only while the pointer is over its surfaces.
  std::optional<QPointF> pointer() const { return m_pointer; }

  // The local file URLs the dragged data carries; other URLs and plain text are left out.
  static QList<QUrl> fileURLs(const QMimeData *data);

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

 private:
  Callback m_onActivity;
  Callback m_onLayout;
  DropCallback m_onDrop;
  std::optional<QPointF> m_pointer;
};
