#pragma once
#include <QImage>
#include <QWidget>

#include "media/hover_geometry.h"

// The floating panel above the timeline: a rounded dark card with the preview frame (aspect
// filled into its rectangle, cropping the overflow) above a caption with the hovered time. It is a
// child of the timeline's window, drawn over the stage, that never takes focus or mouse input: a
// window of its own would be a popup, which Wayland compositors place once and never move again.
class HoverPanel : public QWidget {
  Q_OBJECT
 public:
  explicit HoverPanel(QWidget *window);

  // Resizes the panel and places frame and caption; a caption-mode layout hides the frame.
  void applyLayout(const HoverLayout &layout);
  const HoverLayout &currentLayout() const { return m_layout; }

  QString caption() const { return m_caption; }
  void setCaption(const QString &text);
  // The picture of the frame rectangle; a null image leaves it black.
  QImage frame() const { return m_frame; }
  void setFrame(const QImage &image);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  HoverLayout m_layout;
  QString m_caption;
  QImage m_frame;
};
