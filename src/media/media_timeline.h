#pragma once
#include "media/timeline_geometry.h"

#include <QList>
#include <QPair>
#include <QSlider>
#include <QString>

class QPainter;

// A horizontal slider drawn as a thin rounded bar with a white knob (the volume slider and the
// base of the timeline). A press anywhere on the bar moves the knob there and drags it from then
// on. The slider never takes keyboard focus and ignores the wheel.
//
// `userChanged` is the slider's action: sent on the press, on every change while dragging and
// once more after the release, when isSliderDown() is already false again. Programmatic
// setValue() does not send it.
class ThinSlider : public QSlider {
  Q_OBJECT
 public:
  explicit ThinSlider(QWidget *parent = nullptr);

  TimelineCell &timelineCell() { return m_cell; }
  const TimelineCell &timelineCell() const { return m_cell; }
  bool hot() const { return m_cell.hot; }
  void setHot(bool hot);
  QColor fillColor() const { return m_cell.fillColor; }
  void setFillColor(const QColor &color);
  QColor trackColor() const { return m_cell.trackColor; }
  void setTrackColor(const QColor &color);

  // Position of the knob as (value − minimum) / (maximum − minimum).
  double fraction() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void userChanged(int value);

 protected:
  TimelineLane lane() const { return TimelineCell::lane(rect()); }
  void drawBar(QPainter &painter) const;
  void drawKnob(QPainter &painter) const;
  // Moves the knob to the pointer's x; answers whether the value changed.
  bool trackTo(double x);

  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  TimelineCell m_cell;
};

// The seek bar: a ThinSlider over 0 … 1,000,000 that also draws the marked segments and the
// pending start mark, turns hot while the pointer is over it, and reports `scrubbing` while the
// knob is dragged. The hover preview comes with the preview machinery; its entry points exist
// and do nothing yet.
class MediaTimeline : public ThinSlider {
  Q_OBJECT
 public:
  static constexpr int kResolution = 1'000'000;

  explicit MediaTimeline(QWidget *parent = nullptr);

  void setFraction(double fraction);  // clamped to [0, 1]; does not send userChanged

  qint64 duration() const { return m_duration; }
  void setDuration(qint64 ms);
  qint64 startMark() const { return m_startMark; }
  void setStartMark(qint64 ms);  // -1: none
  const QList<QPair<qint64, qint64>> &segments() const { return m_segments; }
  void setSegments(const QList<QPair<qint64, qint64>> &segments);
  void setSegments(const QList<QPair<qint64, qint64>> &segments, bool active);
  bool segmentsActive() const { return m_segmentsActive; }
  void setSegmentsActive(bool active);
  bool hasVideo() const { return m_hasVideo; }
  void setHasVideo(bool hasVideo);
  bool scrubbing() const { return m_scrubbing; }

  // Hover preview (filled in with the preview machinery).
  void setPreviewURL(const QString &path);
  void prepareFrames();
  void previewAtFraction(double fraction);
  void hidePreview();

 signals:
  // The knob's fraction whenever userChanged is sent.
  void scrubbed(double fraction);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  void hover(double x);

  qint64 m_duration = 0;
  qint64 m_startMark = -1;
  QList<QPair<qint64, qint64>> m_segments;
  bool m_segmentsActive = false;
  bool m_hasVideo = false;
  bool m_scrubbing = false;
};
