#include "ui/video_surface.h"

#include "core/video_frames.h"

#include <QMouseEvent>

namespace {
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
}  // namespace

VideoSurface::VideoSurface(QWidget *parent)
    : QOpenGLWidget(parent), updateQueued(std::make_shared<std::atomic<bool>>(false)) {
  setFocusPolicy(Qt::ClickFocus);
  setMinimumSize(1, 1);
}

VideoSurface::~VideoSurface() {
  if (frames) frames->setListener({});
  makeCurrent();
  if (ready) glDeleteTextures(3, textures);
  doneCurrent();
}

void VideoSurface::setSource(std::shared_ptr<VideoFrames> f) {
  if (frames) frames->setListener({});
  frames = std::move(f);
  lastSerial = 0;
  if (frames) {
    // Called on an engine thread: ask for one repaint at a time on the main thread.
    QPointer<VideoSurface> self(this);
    auto queued = updateQueued;
    frames->setListener([self, queued] {
      if (queued->exchange(true)) return;
      QMetaObject::invokeMethod(
          self.data(),
          [self, queued] {
            queued->store(false);
            if (self) self->update();
          },
          Qt::QueuedConnection);
    });
  }
  update();
}

void VideoSurface::setOpacity(double a) {
  alpha = a;
  setVisible(a > 0.0);
  update();
}

QRectF VideoSurface::fitRect(const QSizeF &picture, const QSizeF &box) {
  if (picture.isEmpty() || box.isEmpty()) return {};
  const QSizeF fitted = picture.scaled(box, Qt::KeepAspectRatio);
  return QRectF(QPointF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
}

void VideoSurface::initializeGL() {
  initializeOpenGLFunctions();
  program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex);
  program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragment);
  program.bindAttributeLocation("position", 0);
  program.bindAttributeLocation("texcoord", 1);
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

void VideoSurface::upload(const VideoPicture &pic) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    // Upload whole pitches; the texture coordinates cut off the padding.
    const int w = pic.pitch[i], h = pic.lines[i];
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    if (textureSize[i][0] != w || textureSize[i][1] != h) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pic.plane(i));
      textureSize[i][0] = w;
      textureSize[i][1] = h;
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, pic.plane(i));
    }
  }
  pictureSize = QSize(pic.width, pic.height);
  hd = pic.height > 576;
  lastSerial = pic.serial;
}

void VideoSurface::paintGL() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!ready || !frames) return;
  const std::shared_ptr<const VideoPicture> pic = frames->latest();
  if (!pic) return;
  if (pic->serial != lastSerial) upload(*pic);

  const qreal dpr = devicePixelRatioF();
  const QSizeF box(width() * dpr, height() * dpr);
  const QRectF r = fitRect(QSizeF(pictureSize), box);
  if (r.isEmpty()) return;
  const float x0 = float(r.left() / box.width() * 2 - 1), x1 = float(r.right() / box.width() * 2 - 1);
  const float y0 = float(1 - r.top() / box.height() * 2), y1 = float(1 - r.bottom() / box.height() * 2);
  const float su = float(pic->width) / float(pic->pitch[0]);
  const float sv = float(pic->height) / float(pic->lines[0]);
  const GLfloat vertices[] = {x0, y0, 0, 0, x1, y0, su, 0, x0, y1, 0, sv, x1, y1, su, sv};

  program.bind();
  static const GLfloat m601[] = {1, 1, 1, 0, -0.3918f, 2.0172f, 1.5960f, -0.8130f, 0};
  static const GLfloat m709[] = {1, 1, 1, 0, -0.2132f, 2.1124f, 1.7927f, -0.5329f, 0};
  program.setUniformValue("planeY", 0);
  program.setUniformValue("planeU", 1);
  program.setUniformValue("planeV", 2);
  glUniformMatrix3fv(program.uniformLocation("matrix"), 1, GL_FALSE, hd ? m709 : m601);
  program.setUniformValue("alpha", GLfloat(alpha));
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
}

void VideoSurface::mouseDoubleClickEvent(QMouseEvent *event) {
  if (onDoubleClick) onDoubleClick();
  event->accept();
}

void VideoSurface::mousePressEvent(QMouseEvent *event) {
  setFocus(Qt::MouseFocusReason);
  QOpenGLWidget::mousePressEvent(event);
}
