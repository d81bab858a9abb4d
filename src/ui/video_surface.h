#pragma once
#include <QImage>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class VideoFrames;
struct VideoPicture;
struct SwsContext;

// Shows the newest picture of one engine player, scaled to fit with black bars. It draws in one of
// two ways, chosen when it is made:
// - OpenGL, where a hardware renderer exists: a child QOpenGLWidget uploads the three I420 planes as
//   textures and converts them to RGB in a shader;
// - raster, where OpenGL is missing or only a software renderer (llvmpipe and the like) exists:
//   libswscale converts and scales the picture straight to its size on screen and it is painted as
//   an image. Through a software renderer the texture path costs several times the CPU, because
//   one OpenGL widget makes the whole window be composed by OpenGL, on the CPU.
// A double click toggles full screen (through `onDoubleClick`), a single click takes the keyboard
// focus.
class VideoSurface : public QWidget {
  Q_OBJECT
 public:
  enum class Rendering { Automatic, OpenGL, Raster };
  // How surfaces made from now on draw; Automatic (the default) uses OpenGL for hardware renderers only.
  static void setRendering(Rendering rendering);
  // Whether a hardware OpenGL renderer is available (probed once).
  static bool hardwareOpenGL();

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
  // True when this surface draws through OpenGL, false for the raster path.
  bool usesOpenGL() const { return gl != nullptr; }
  // The rectangle the picture fills inside a box, keeping its aspect ratio.
  static QRectF fitRect(const QSizeF &picture, const QSizeF &box);

  std::function<void()> onDoubleClick;

 signals:
  // A picture with a new serial was drawn (drawnSerial() tells which).
  void pictureDrawn();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  class GLView;
  struct ScalerFree {
    void operator()(SwsContext *c) const;
  };
  void refresh();
  void pictureShown(quint64 serial);
  bool convert(const VideoPicture &picture, const QSize &target);

  std::shared_ptr<VideoFrames> frames;
  std::shared_ptr<std::atomic<bool>> updateQueued;
  GLView *gl = nullptr;
  // Raster path: the newest picture converted to the size it is drawn at.
  std::unique_ptr<SwsContext, ScalerFree> scaler;
  bool scalerHD = false;
  QImage image;
  quint64 imageSerial = 0;
  quint64 lastSerial = 0;
  double alpha = 1.0;
};
