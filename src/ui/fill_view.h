#pragma once
#include <QColor>
#include <QRectF>
#include <QWidget>

// A flat panel: an optional fill (square or rounded) and an optional one-pixel border line on one
// edge. Invalid colours (QColor()) mean "none". A draggable panel moves its window when pressed
// and dragged (the header band); otherwise presses pass on to the parent.
class FillView : public QWidget {
  Q_OBJECT
 public:
  enum Edge : quint64 { Leading = 0, Top = 1, Trailing = 2, Bottom = 3 };

  explicit FillView(QWidget *parent = nullptr);

  void setFill(const QColor &color);
  QColor fill() const { return m_fill; }
  void setBorder(const QColor &color);
  QColor border() const { return m_border; }
  // 0 leading (left), 1 top, 2 trailing (right), 3 bottom; anything above 3 counts as bottom.
  void setBorderEdge(quint64 edge);
  quint64 borderEdge() const { return m_edge; }
  void setRadius(double radius);
  double radius() const { return m_radius; }
  void setDraggable(bool draggable) { m_draggable = draggable; }
  bool draggable() const { return m_draggable; }

  // The border line for a view of these bounds (drawn square, not clipped to the radius).
  static QRectF borderRect(const QRectF &bounds, quint64 edge);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  QColor m_fill;
  QColor m_border;
  quint64 m_edge = Leading;
  double m_radius = 0;
  bool m_draggable = false;
};
