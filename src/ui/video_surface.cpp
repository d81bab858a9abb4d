/*
 * Draws the newest picture of a VideoFrames source, either through an OpenGL child or by
 * converting it to an image. The source's listener runs on an engine thread and queues at most one
 * repaint at a time for the main thread. The paint then takes the latest picture, fits it into the
 * device-pixel box, uploads or converts it if its serial is new, draws it and reports the serial
 * through pictureShown. Both paths share the source, the opacity, fitRect and lastSerial.
 */
#include "ui/video_surface.h"
#include "ui/window_system.h"

#include "core/video_frames.h"

#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QDir>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {
// Positions arrive already in clip space, so no transform is needed here.
const char *kVertex = R"(
attribute vec2 position;
attribute vec2 texcoord;
varying vec2 uv;
void main() { uv = texcoord; gl_Position = vec4(position, 0.0, 1.0); }
)";

// Limited-range YCbCr to RGB; BT.709 for HD pictures, BT.601 otherwise.
const char *kFragment = R"(
varying vec2 uv;
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform mat3 matrix;
uniform float alpha;
void main() {
  float y = 1.1643 * (texture2D(planeY, uv).r - 0.0625);
  float u = texture2D(planeU, uv).r - 0.5;
  float v = texture2D(planeV, uv).r - 0.5;
  gl_FragColor = vec4(clamp(matrix * vec3(y, u, v), 0.0, 1.0), alpha);
}
)";

VideoSurface::Rendering chosenRendering = VideoSurface::Rendering::Automatic;

}  // namespace

// ---- OpenGL path: a child widget that fills the surface ------------------------------------

class VideoSurface::GLView : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  explicit GLView(VideoSurface *owner) : QOpenGLWidget(owner), owner(owner) {
    // Mouse events belong to the surface.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  ~GLView() override {
    makeCurrent();
    // The GL functions are resolved in initializeGL, which never runs for a view that was never
    // shown. `ready` keeps this call from happening before that.
    if (ready) glDeleteTextures(3, textures);
    doneCurrent();
  }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void upload(const VideoPicture &picture);
  VideoSurface *owner;
  QOpenGLShaderProgram program;
  GLuint textures[3] = {0, 0, 0};
  int textureSize[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  bool ready = false;
  bool hd = false;
};

void VideoSurface::GLView::initializeGL() {
  initializeOpenGLFunctions();
  program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex);
  program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragment);
  // Attribute locations take effect at link time, so they are bound before it. paintGL relies on 0
  // and 1.
  program.bindAttributeLocation("position", 0);
  program.bindAttributeLocation("texcoord", 1);
  // After a failed link `ready` stays false and paintGL stops after clearing to black.
  if (!program.link()) {
    qWarning("video surface: shader link failed: %s", qPrintable(program.log()));
    return;
  }
  glGenTextures(3, textures);
  for (GLuint t : textures) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  ready = true;
}

void VideoSurface::GLView::upload(const VideoPicture &pic) {
  // Rows are single bytes with any pitch. With GL's default alignment of 4, a pitch such as 958
  // would be read as 960 and the picture would slant.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    // Upload whole pitches; the texture coordinates cut off the padding.
    const int w = pic.pitch[i], h = pic.lines[i];
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    // Texture storage is allocated again only when a plane's pitch or line count changes;
    // otherwise the existing texels are overwritten.
    if (textureSize[i][0] != w || textureSize[i][1] != h) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pic.plane(i));
      textureSize[i][0] = w;
      textureSize[i][1] = h;
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, pic.plane(i));
    }
  }
  hd = hdColours(pic);
}

void VideoSurface::GLView::paintGL() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!ready || !owner->frames) return;
  // Asked once per paint, and the shared pointer is held, so this picture stays alive through the
  // upload even if a newer one arrives meanwhile.
  const std::shared_ptr<const VideoPicture> pic = owner->frames->latest();
  if (!pic) return;
  // A repaint for another reason, such as a resize, reuses the textures already uploaded.
  const bool fresh = pic->serial != owner->lastSerial;
  if (fresh) upload(*pic);

  const qreal dpr = devicePixelRatioF();
  const QSizeF box(width() * dpr, height() * dpr);
  const QRectF r = fitRect(QSizeF(owner->frames->shownSize(*pic)), box);
  if (r.isEmpty()) return;
  // Device pixels become clip coordinates from -1 to 1, with y flipped because Qt counts
  // downwards. A 1920 × 1080 picture in a 1000 × 1000 box has its top at 218.75, giving y0 =
  // 0.5625 and y1 = -0.5625.
  const float x0 = float(r.left() / box.width() * 2 - 1), x1 = float(r.right() / box.width() * 2 - 1);
  const float y0 = float(1 - r.top() / box.height() * 2), y1 = float(1 - r.bottom() / box.height() * 2);
  // The visible share of each row: width 1920 with pitch 2048 gives 0.9375. The luma ratios serve
  // all three planes, so chroma padding has to be in the same proportion.
  const float su = float(pic->width) / float(pic->pitch[0]);
  const float sv = float(pic->height) / float(pic->lines[0]);
  // Each vertex is x, y, s, t, in strip order: top left, top right, bottom left, bottom right.
  const GLfloat vertices[] = {x0, y0, 0, 0, x1, y0, su, 0, x0, y1, 0, sv, x1, y1, su, sv};

  program.bind();
  // Stored column by column, as GL_FALSE below expects: the factors of Y, then of U, then of V for
  // red, green and blue.
  static const GLfloat m601[] = {1, 1, 1, 0, -0.3918f, 2.0172f, 1.5960f, -0.8130f, 0};
  static const GLfloat m709[] = {1, 1, 1, 0, -0.2132f, 2.1124f, 1.7927f, -0.5329f, 0};
  program.setUniformValue("planeY", 0);
  program.setUniformValue("planeU", 1);
  program.setUniformValue("planeV", 2);
  glUniformMatrix3fv(program.uniformLocation("matrix"), 1, GL_FALSE, hd ? m709 : m601);
  program.setUniformValue("alpha", GLfloat(owner->alpha));
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, textures[i]);
  }
  glActiveTexture(GL_TEXTURE0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), vertices);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), vertices + 2);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  program.release();
  // Reported only after drawing; a picture that met an empty box above still counts as new next
  // time.
  if (fresh) owner->pictureShown(pic->serial);
}

// ---- The surface ----------------------------------------------------------------------------

void VideoSurface::ScalerFree::operator()(SwsContext *c) const { sws_freeContext(c); }

void VideoSurface::setRendering(Rendering rendering) { chosenRendering = rendering; }

bool VideoSurface::hardwareOpenGL() {
  // The static initializer runs the probe on the first call and keeps its answer for the life of
  // the process.
  static const bool hardware = [] {
    if (!windowsystem::graphicsDevicePresent()) return false;
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface offscreen;
    offscreen.setFormat(context.format());
    offscreen.create();
    if (!context.makeCurrent(&offscreen)) return false;
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is current, since the string returned by GL belongs to it.
    const QByteArray renderer = QByteArray(name ? name : "").toLower();
    context.doneCurrent();
    if (renderer.isEmpty()) return false;
    // Mesa's CPU renderers name themselves in GL_RENDERER.
    for (const char *software : {"llvmpipe", "softpipe", "software rasterizer", "swrast", "swr"})
      if (renderer.contains(software)) return false;
    return true;
  }();
  return hardware;
}

VideoSurface::VideoSurface(QWidget *parent)
    : QWidget(parent), updateQueued(std::make_shared<std::atomic<bool>>(false)) {
  setFocusPolicy(Qt::ClickFocus);
  setMinimumSize(1, 1);
  // An explicit OpenGL or Raster choice skips the probe; only Automatic needs it.
  const bool useGL = chosenRendering == Rendering::OpenGL ||
                     (chosenRendering == Rendering::Automatic && hardwareOpenGL());
  if (useGL) gl = new GLView(this);
  // The raster path paints every pixel itself while opaque: nothing below needs painting first.
  setAttribute(Qt::WA_OpaquePaintEvent, !gl);
}

VideoSurface::~VideoSurface() {
  // The source is shared and may outlive this surface, so its listener is removed here.
  if (frames) frames->setListener({});
}

void VideoSurface::setSource(std::shared_ptr<VideoFrames> f) {
  if (frames) frames->setListener({});
  frames = std::move(f);
  // Back to 0 so that a serial the old source also used is not mistaken for a picture already
  // drawn.
  lastSerial = 0;
  image = QImage();
  imageSerial = 0;
  if (frames) {
    // Called on an engine thread: ask for one repaint at a time on the main thread.
    QPointer<VideoSurface> self(this);
    // The listener holds its own share of the flag, so a queued call can still clear it after the
    // surface is gone.
    auto queued = updateQueued;
    frames->setListener([self, queued] {
      // If three pictures arrive before the main thread gets to run, the first queues a repaint
      // and the other two return here; that repaint shows the latest.
      if (queued->exchange(true)) return;
      QMetaObject::invokeMethod(
          self.data(),
          [self, queued] {
            // Cleared before the refresh, so a picture arriving from now on queues another
            // repaint.
            queued->store(false);
            if (self) self->refresh();
          },
          Qt::QueuedConnection);
    });
  }
  refresh();
}

void VideoSurface::setOpacity(double a) {
  alpha = a;
  setVisible(a > 0.0);
  // Below full opacity the raster path no longer covers what lies beneath, so Qt has to paint that
  // first.
  if (!gl) setAttribute(Qt::WA_OpaquePaintEvent, a >= 1.0);
  refresh();
}

void VideoSurface::refresh() {
  if (gl) gl->update();
  else update();
}

void VideoSurface::pictureShown(quint64 serial) {
  // Set before the signal, so that a slot calling drawnSerial() gets the new value.
  lastSerial = serial;
  emit pictureDrawn();
}

QRectF VideoSurface::fitRect(const QSizeF &picture, const QSizeF &box) {
  // An empty picture or box gives an empty rectangle, which both paint paths test for. Otherwise
  // 1920 × 1080 in 800 × 800 becomes 800 × 450 at (0, 175).
  if (picture.isEmpty() || box.isEmpty()) return {};
  const QSizeF fitted = picture.scaled(box, Qt::KeepAspectRatio);
  return QRectF(QPointF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
}

void VideoSurface::resizeEvent(QResizeEvent *event) {
  // No layout manages the child, so it is kept at the surface's full size by hand.
  if (gl) gl->setGeometry(rect());
  QWidget::resizeEvent(event);
}

bool VideoSurface::convert(const VideoPicture &pic, const QSize &target) {
  // Limited-range YCbCr in, full-range RGB out; BT.709 for HD pictures, BT.601 otherwise. Area
  // averaging: smoother than bilinear when shrinking (the common case: 1080p into a window), bilinear
  // when enlarging, and cheaper than either.
  SwsContext *before = scaler.get();
  // The call takes over the old context, returning it if the parameters match and freeing it
  // otherwise. That is why ownership is released first; a null result leaves the scaler empty.
  SwsContext *context = sws_getCachedContext(scaler.release(), pic.width, pic.height, AV_PIX_FMT_YUV420P,
                                             target.width(), target.height(), AV_PIX_FMT_RGB32, SWS_AREA,
                                             nullptr, nullptr, nullptr);
  scaler.reset(context);
  if (!context) return false;
  const bool hd = hdColours(pic);
  if (context != before || hd != scalerHD) {
    setPictureColours(context, pic);
    scalerHD = hd;
  }
  if (image.size() != target) image = QImage(target, QImage::Format_RGB32);
  if (image.isNull()) return false;
  scalePicture(context, pic, image);
  return true;
}

void VideoSurface::paintEvent(QPaintEvent *) {
  if (gl) return;
  QPainter painter(this);
  if (alpha < 1.0) painter.setOpacity(alpha);
  const std::shared_ptr<const VideoPicture> pic = frames ? frames->latest() : nullptr;
  // The picture's place in device pixels, so that the converted image is drawn 1:1.
  const qreal dpr = devicePixelRatioF();
  const QRectF fitted = pic ? fitRect(QSizeF(frames->shownSize(*pic)), QSizeF(size()) * dpr) : QRectF();
  const QRect target = fitted.toRect();
  if (target.isEmpty()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  const bool fresh = pic->serial != imageSerial;
  // A changed size converts the same picture again. size() counts the image's own pixels, whatever
  // device pixel ratio was set on it.
  if (fresh || image.size() != target.size()) {
    if (!convert(*pic, target.size())) {
      // An empty image never matches a non-empty target, so the next paint tries the conversion
      // again.
      image = QImage();
      painter.fillRect(rect(), Qt::black);
      return;
    }
    imageSerial = pic->serial;
  }
  // At a ratio of 1.5, an image 1500 pixels wide covers 1000 logical units, matching `place`.
  image.setDevicePixelRatio(dpr);
  const QRectF place(QPointF(target.topLeft()) / dpr, QSizeF(target.size()) / dpr);
  // Black bars around the picture, then the picture.
  painter.setClipRegion(QRegion(rect()).subtracted(QRegion(place.toAlignedRect())), Qt::IntersectClip);
  // The clip keeps black out of the picture's area; at partial opacity it would otherwise blend in
  // beneath the picture.
  painter.fillRect(rect(), Qt::black);
  painter.setClipping(false);
  painter.drawImage(place.topLeft(), image);
  if (fresh) pictureShown(pic->serial);
}

// Accepted here, so a double click does not travel on to the parent, while a single press does
// through the base class.
void VideoSurface::mouseDoubleClickEvent(QMouseEvent *event) {
  if (onDoubleClick) onDoubleClick();
  event->accept();
}

void VideoSurface::mousePressEvent(QMouseEvent *event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}
