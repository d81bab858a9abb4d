#pragma once
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLWidget>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

class VideoFrames;
struct VideoPicture;

// Shows the newest picture of one engine player: the three I420 planes are uploaded as textures
// and converted to RGB in a shader, scaled to fit with black bars. A double click toggles full
// screen (through `onDoubleClick`), a single click takes the keyboard focus.
class VideoSurface : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT
 public:
  explicit VideoSurface(QWidget *parent = nullptr);
  ~VideoSurface() override;

  // The picture source to show; empty shows black.
  void setSource(std::shared_ptr<VideoFrames> frames);
  const std::shared_ptr<VideoFrames> &source() const { return frames; }
  // 0 = fully transparent (the view lets the one below show through), 1 = opaque.
  void setOpacity(double alpha);
  double opacity() const { return alpha; }
  // Serial of the picture drawn last (0 before the first).
  quint64 drawnSerial() const { return lastSerial; }
  // The rectangle the picture fills inside a box, keeping its aspect ratio.
  static QRectF fitRect(const QSizeF &picture, const QSizeF &box);

  std::function<void()> onDoubleClick;

 protected:
  void initializeGL() override;
  void paintGL() override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  void upload(const VideoPicture &picture);
  std::shared_ptr<VideoFrames> frames;
  std::shared_ptr<std::atomic<bool>> updateQueued;
  QOpenGLShaderProgram program;
  GLuint textures[3] = {0, 0, 0};
  int textureSize[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  bool ready = false;
  bool hd = false;
  QSize pictureSize;
  quint64 lastSerial = 0;
  double alpha = 1.0;
};
