// The hover preview of MediaTimeline: the panel, the frame caches and the throttled requests.
#include "core/formats.h"
#include "media/frame_grabber.h"
#include "media/hover_geometry.h"
#include "media/hover_panel.h"
#include "media/media_store.h"
#include "media/media_timeline.h"
#include "platform/clock.h"

#include <QGuiApplication>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {
// A preview frame as the memory cache keeps it: no larger than the panel's picture box at the
// highest pixel ratio of the screens. The frame grabber makes frames up to 400 pixels wide (what
// the disk keeps), over four times the pixels the panel shows at a ratio of 1; the prebuilt frames
// of a file of four minutes or more held 86 MB at that size.
QImage memoryForm(const QImage &frame) {
  const qreal ratio = std::max<qreal>(1, qGuiApp ? qGuiApp->devicePixelRatio() : 1);
  const QSize box(int(std::ceil(hovering::kMaxPictureWidth * ratio)),
                  int(std::ceil(hovering::kMaxPictureHeight * ratio)));
  if (frame.isNull() || (frame.width() <= box.width() && frame.height() <= box.height())) return frame;
  return frame.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
}  // namespace

FrameGrabber &MediaTimeline::grabber() const { return m_grabber ? *m_grabber : FrameGrabber::shared(); }

void MediaTimeline::setGrabber(FrameGrabber *grabber) { m_grabber = grabber; }

const HoverPanel *MediaTimeline::previewPanel() const { return m_panel.data(); }

bool MediaTimeline::previewVisible() const { return m_panel && m_panel->isVisible(); }

void MediaTimeline::setPreviewURL(const QString &path) {
  setPreviewURL(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
}

void MediaTimeline::setPreviewURL(const QUrl &url) {
  hidePreview();
  grabber().resetPreview();
  grabber().cancelPrebuild();
  m_url = url;
  m_failures = 0;
  m_aspect = QSizeF(16, 9);
  m_storeKey = url.isEmpty() ? QString() : MediaStore::keyForURL(url);
  m_step = 0;
  m_available.clear();
  m_duration = 0;
  m_hasVideo = false;
  m_segments.clear();
  m_cutStarts.clear();
  ++m_cutStartsAsked;
  m_startMark = -1;
  m_frames.clear();
  if (m_panel) m_panel->setFrame(QImage());
  update();
}

void MediaTimeline::prepareFrames() {
  if (m_step != 0 || m_storeKey.isEmpty() || m_url.isEmpty() || m_duration <= 0 || !m_hasVideo) return;
  MediaStore &store = grabber().store();
  m_step = store.previewStepForKey(m_storeKey, m_duration);
  m_available.unite(store.previewBucketsForKey(m_storeKey));
  QPointer<MediaTimeline> self(this);
  const QUrl url = m_url;
  grabber().prebuildURL(url, m_storeKey, m_step, m_duration, m_available, [self, url](qint64 b, const QImage &frame) {
    if (self && self->m_url == url) self->frameArrived(b, frame);
  });
}

// A frame for the current file: into memory and the known buckets, and onto the panel when it is
// the one the panel waits for.
void MediaTimeline::frameArrived(qint64 bucket, const QImage &arrived) {
  const QString key = QString::number(bucket);
  const QImage image = memoryForm(arrived);
  m_available.insert(bucket);
  m_frames.insert(key, new QImage(image));
  if (key == m_wantedKey && previewVisible()) showFrame(image);
}

void MediaTimeline::previewAtFraction(double f) {
  if (m_duration <= 0 || !isVisible() || m_url.isEmpty()) {
    hidePreview();
    return;
  }
  f = std::clamp(f, 0.0, 1.0);
  m_pointerFraction = f;
  const qint64 t = hovering::timeAt(m_duration, f);
  if (!m_panel) buildPanel();

  const HoverLayout layout = hovering::layout(m_hasVideo && m_failures <= 1, m_aspect);
  m_panel->applyLayout(layout);
  m_panel->setCaption(timeText(t));

  // Above the pointer, its bottom 6 points over the timeline, kept inside the window (in the
  // window's own coordinates: the panel is one of its children).
  QWidget *host = window();
  if (m_panel->parentWidget() != host) m_panel->setParent(host);
  const QPoint top = mapTo(host, QPoint(int(std::lround(TimelineCell::xForFraction(lane(), f))), 0));
  const int x = hovering::panelX(top.x(), layout.panel.width(), 0, host->width());
  m_panel->move(x, top.y() - hovering::kGap - layout.panel.height());
  if (!m_panel->isVisible()) m_panel->show();
  m_panel->raise();
  if (!layout.picture) return;

  if (m_step == 0) prepareFrames();
  const qint64 step = m_step != 0 ? m_step : hovering::localStep(m_duration);
  const qint64 b = hovering::bucketOf(t, step);
  m_wantedKey = QString::number(b);

  const QImage cached = frameAt(b);
  if (!cached.isNull()) {
    showFrame(cached);
    return;
  }
  const QImage standIn = nearestFrameTo(b);
  if (!standIn.isNull()) showFrame(standIn);
  // One request at a time, at least 80 ms after the previous one, always for the newest bucket.
  m_throttle.stop();
  m_throttleBucket = b;
  const double wait = std::max(m_lastRequest - platform::uptime() + hovering::kRequestSpacing, 0.0);
  m_throttle.start(int(std::ceil(wait * 1000)));
}

QImage MediaTimeline::frameAt(qint64 bucket) {
  const QString key = QString::number(bucket);
  if (const QImage *hit = m_frames.object(key)) return *hit;
  if (m_storeKey.isEmpty() || !m_available.contains(bucket)) return {};
  const QImage image = memoryForm(grabber().store().previewForKey(m_storeKey, bucket));
  if (image.isNull()) {
    m_available.remove(bucket);  // unreadable: asked for again by the next hover
    return {};
  }
  m_frames.insert(key, new QImage(image));
  return image;
}

QImage MediaTimeline::nearestFrameTo(qint64 bucket) {
  const auto near = hovering::nearestBucket(m_available, bucket, m_step);
  return near ? frameAt(*near) : QImage();
}

void MediaTimeline::requestBucket(qint64 bucket, const QString &key) {
  m_lastRequest = platform::uptime();
  emit frameRequested(bucket);
  QPointer<MediaTimeline> self(this);
  const QUrl url = m_url;
  grabber().previewURL(url, m_storeKey, bucket, [self, url, bucket, key](const QImage &frame) {
    if (!self || self->m_url != url) return;
    MediaTimeline &t = *self;
    if (!frame.isNull()) {
      t.m_failures = 0;
      t.frameArrived(bucket, frame);
      return;
    }
    // The second failure in a row leaves the file with the caption only.
    if (t.m_failures++ >= 1 && t.previewVisible() && !t.m_wantedKey.isNull()) t.previewAtFraction(t.m_pointerFraction);
  });
}

void MediaTimeline::showFrame(const QImage &image) {
  bool reshaped = false;
  if (image.width() > 0 && image.height() > 0) {
    const double before = m_aspect.height() / m_aspect.width();
    const double now = double(image.height()) / image.width();
    reshaped = std::abs(now - before) > 0.01;
    m_aspect = QSizeF(image.width(), image.height());
  }
  if (m_panel) m_panel->setFrame(image);
  if (reshaped) previewAtFraction(m_pointerFraction);
}

void MediaTimeline::hidePreview() {
  m_throttle.stop();
  m_wantedKey = QString();
  if (m_panel) m_panel->hide();
}

void MediaTimeline::buildPanel() {
  m_panel = new HoverPanel(window());
  // The panel belongs to the window but lives and dies with the timeline.
  connect(this, &QObject::destroyed, m_panel, [panel = m_panel.data()] { delete panel; });
}
