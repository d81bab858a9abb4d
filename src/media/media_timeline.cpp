/*
 * Draws a thin slider with a round knob, and a seek bar on top of it that adds segment marks and
 * hover handling. Mouse presses and drags go through trackTo, which turns the pointer's x into a
 * slider value. The handlers then send userChanged, which the timeline passes on as scrubbed with
 * the knob's fraction. Pointer moves without a drag go through hover to previewAtFraction instead,
 * and a single-shot timer spaces out the frame requests that follow. The timeline's press and
 * release handlers wrap those of the slider, and the order in which they set the scrubbing flag
 * matters to listeners.
 */
#include "media/media_timeline.h"

#include "media/hover_geometry.h"


#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// ThinSlider ------------------------------------------------------------------------------------

ThinSlider::ThinSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
  setFocusPolicy(Qt::NoFocus);
  // With tracking on, setSliderPosition changes value() at once even while the slider is held
  // down. trackTo relies on this when it compares value() before and after.
  setTracking(true);
}

void ThinSlider::setHot(bool hot) {
  if (m_cell.hot == hot) return;
  m_cell.hot = hot;
  update();
}

void ThinSlider::setFillColor(const QColor &color) {
  m_cell.fillColor = color;
  update();
}

void ThinSlider::setTrackColor(const QColor &color) {
  m_cell.trackColor = color;
  update();
}

double ThinSlider::fraction() const {
  return TimelineCell::fraction(sliderPosition(), minimum(), maximum());
}

QSize ThinSlider::sizeHint() const { return QSize(84, 20); }
QSize ThinSlider::minimumSizeHint() const { return QSize(16, 20); }

void ThinSlider::drawBar(QPainter &p) const {
  const TimelineBar bar = TimelineCell::bar(rect(), fraction(), m_cell.hot);
  QPainterPath track;
  track.addRoundedRect(bar.track, bar.radius, bar.radius);
  p.fillPath(track, m_cell.trackColor);
  if (bar.played) {
    QPainterPath played;
    played.addRoundedRect(*bar.played, bar.radius, bar.radius);
    p.fillPath(played, m_cell.fillColor);
  }
}

void ThinSlider::drawKnob(QPainter &p) const {
  p.save();
  const QRectF knob = TimelineCell::knob(rect(), fraction(), m_cell.hot);
  // A soft shadow of 3 px blur around the disc, black at alpha 0.45 where it meets the disc.
  const double r = knob.width() / 2, blur = 3;
  QRadialGradient shadow(knob.center(), r + blur);
  QColor dark(0, 0, 0);
  dark.setAlphaF(0.45f);
  shadow.setColorAt(0, dark);
  // Full darkness reaches to 1 px inside the disc's edge, so no light ring shows between disc and
  // shadow. With r = 6 the stop is 5 / 9 ≈ 0.56, and the shadow fades to nothing at 9 px. The max
  // keeps the stop valid for a radius below 1.
  shadow.setColorAt(std::max(0.0, (r - 1) / (r + blur)), dark);
  shadow.setColorAt(1, QColor(0, 0, 0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shadow);
  p.drawEllipse(knob.center(), r + blur, r + blur);
  p.setBrush(Qt::white);
  p.drawEllipse(knob);
  p.restore();
}

void ThinSlider::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  drawBar(p);
  drawKnob(p);
}

bool ThinSlider::trackTo(double x) {
  const double f = TimelineCell::fractionForX(lane(), x);
  // The subtraction is done in double so that a very wide range can't overflow int. Over 0 to
  // 1,000,000 a fraction of 0.25 gives 250,000.
  const int target = minimum() + int(std::lround(f * (double(maximum()) - minimum())));
  const int before = value();
  setSliderPosition(target);
  return value() != before;
}

void ThinSlider::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  event->accept();
  // Set before the knob moves, so that listeners to the value change already see isSliderDown() as
  // true. The press sends userChanged even if the value stays the same.
  setSliderDown(true);
  trackTo(event->position().x());
  emit userChanged(value());
}

void ThinSlider::mouseMoveEvent(QMouseEvent *event) {
  if (!isSliderDown()) {
    event->ignore();
    return;
  }
  event->accept();
  if (trackTo(event->position().x())) emit userChanged(value());
}

void ThinSlider::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !isSliderDown()) {
    event->ignore();
    return;
  }
  event->accept();
  // The release point itself isn't tracked: the value sent is the one left by the last press or
  // move.
  setSliderDown(false);
  emit userChanged(value());
}

// An ignored wheel event goes on to the parent widget, so scrolling over the slider still reaches
// what lies around it.
void ThinSlider::wheelEvent(QWheelEvent *event) { event->ignore(); }

// MediaTimeline ---------------------------------------------------------------------------------

MediaTimeline::MediaTimeline(QWidget *parent) : ThinSlider(parent), m_frames(hovering::kMemoryFrames) {
  setRange(0, kResolution);
  setValue(0);
  // Without mouse tracking, moves arrive only while a button is held, and hovering would show
  // nothing after the enter event.
  setMouseTracking(true);
  connect(this, &ThinSlider::userChanged, this, [this] { emit scrubbed(fraction()); });
  m_throttle.setSingleShot(true);
  m_throttle.setTimerType(Qt::PreciseTimer);
  // The bucket is read when the timer fires, not when it starts, so the request is for the latest
  // bucket stored.
  connect(&m_throttle, &QTimer::timeout, this,
          [this] { requestBucket(m_throttleBucket, QString::number(m_throttleBucket)); });
}

void MediaTimeline::setFraction(double f) {
  setValue(int(std::lround(std::clamp(f, 0.0, 1.0) * kResolution)));
}

void MediaTimeline::setDuration(qint64 ms) {
  if (m_duration == ms) return;
  m_duration = ms;
  update();
}

void MediaTimeline::setStartMark(qint64 ms) {
  if (m_startMark == ms) return;
  m_startMark = ms;
  update();
}

void MediaTimeline::setSegments(const QList<QPair<qint64, qint64>> &segments) {
  if (m_segments == segments) return;
  m_segments = segments;
  // The old ticks belong to the old segments, so they are dropped before the repaint. An equal
  // list returns above and starts no new lookup.
  refreshCutStarts();
  update();
}

void MediaTimeline::setSegments(const QList<QPair<qint64, qint64>> &segments, bool active) {
  setSegments(segments);
  setSegmentsActive(active);
}

void MediaTimeline::setSegmentsActive(bool active) {
  if (m_segmentsActive == active) return;
  m_segmentsActive = active;
  update();
}

// No repaint is needed: painting doesn't read the flag, only the hover preview does.
void MediaTimeline::setHasVideo(bool hasVideo) { m_hasVideo = hasVideo; }


void MediaTimeline::paintEvent(QPaintEvent *event) {
  ThinSlider::paintEvent(event);
  if (m_duration <= 0) return;
  // Marks lie on top of bar and knob.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  for (const SegmentMark &m : TimelineCell::segmentMarks(bounds, m_duration, m_segments,
                                                         m_segmentsActive)) {
    QPainterPath body;
    body.addRoundedRect(m.body, TimelineCell::kBodyRadius, TimelineCell::kBodyRadius);
    p.fillPath(body, TimelineCell::amber(m.bodyAlpha));
    p.fillRect(m.startTick, TimelineCell::amber(m.tickAlpha));
    p.fillRect(m.endTick, TimelineCell::amber(m.tickAlpha));
  }
  // Drawn after the segment bodies, so that the faint ticks stay visible on top of them.
  for (const CutStartTick &t : TimelineCell::cutStartTicks(bounds, m_duration, m_segments, m_cutStarts))
    p.fillRect(t.tick, QColor::fromRgbF(1, 1, 1, 0.45));
  if (const auto mark = TimelineCell::startMarkRect(bounds, m_duration, m_startMark))
    p.fillRect(*mark, TimelineCell::amber());
}

// Hover only counts in the active window, as the preview belongs to the window in use.
void MediaTimeline::hover(double x) {
  if (!isActiveWindow()) return;
  setHot(true);
  previewAtFraction(TimelineCell::fractionForX(lane(), x));
}

void MediaTimeline::enterEvent(QEnterEvent *event) {
  ThinSlider::enterEvent(event);
  hover(event->position().x());
}

void MediaTimeline::leaveEvent(QEvent *event) {
  ThinSlider::leaveEvent(event);
  if (isSliderDown()) return;  // the release decides
  setHot(false);
  hidePreview();
}

void MediaTimeline::mousePressEvent(QMouseEvent *event) {
  // Set before the base handler, which sends userChanged: listeners to the first scrubbed signal
  // must already see scrubbing() as true.
  if (event->button() == Qt::LeftButton) m_scrubbing = true;
  ThinSlider::mousePressEvent(event);
}

void MediaTimeline::mouseMoveEvent(QMouseEvent *event) {
  if (isSliderDown()) {
    ThinSlider::mouseMoveEvent(event);
    return;
  }
  event->accept();
  hover(event->position().x());
  showCutStartTip(event);
}

void MediaTimeline::hideEvent(QHideEvent *event) {
  ThinSlider::hideEvent(event);
  // This also stops the throttle timer, so a scheduled frame request isn't sent for a hidden
  // timeline.
  hidePreview();
}

void MediaTimeline::mouseReleaseEvent(QMouseEvent *event) {
  // Read before the base handler runs, because that handler clears isSliderDown().
  const bool dragging = isSliderDown() && event->button() == Qt::LeftButton;
  ThinSlider::mouseReleaseEvent(event);
  if (!dragging) return;
  // Cleared only after the base handler has sent the last userChanged, so its listeners still see
  // scrubbing() as true while isSliderDown() is already false.
  m_scrubbing = false;
  if (rect().contains(event->position().toPoint())) {
    previewAtFraction(TimelineCell::fractionForX(lane(), event->position().x()));
  } else {
    // Does the cooling down that leaveEvent put off while the knob was held.
    setHot(false);
    hidePreview();
  }
}
