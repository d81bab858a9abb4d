#pragma once
#include "media/timeline_geometry.h"

#include <QCache>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>

class FrameGrabber;
namespace platform {
class SerialQueue;
}
class HoverPanel;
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
// knob is dragged.
//
// While the pointer hovers over it, a floating panel above the pointer shows the time under it and,
// for video, the preview frame of that time: from a memory cache of 300 frames, then from the
// media store, else requested from the frame grabber at most every 80 ms (the nearest cached frame
// within 24 steps stands in meanwhile). Two failed requests in a row leave the file with the caption
// only. Everything here runs on the main thread.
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
  // Where a plain cut of each segment really starts (the keyframe at or before its start; -1
  // unknown), looked up off the main thread whenever the segments change.
  const QList<qint64> &cutStarts() const { return m_cutStarts; }
  void setCutStarts(const QList<qint64> &ms);
  // The explanation shown while hovering a cut-start tick's region at x; empty elsewhere.
  QString cutStartTipAt(double x) const;

  // Switches the preview to a file (an empty location or path: none). Hides the panel, resets the
  // grabber's hover state and prebuild, clears the frames, duration, video flag, segments and
  // start mark.
  void setPreviewURL(const QUrl &url);
  void setPreviewURL(const QString &path);
  QUrl previewURL() const { return m_url; }
  // Once the file has a store key, a duration and video: reads the preview step and the frames on
  // disk and starts prebuilding the rest. Does nothing after the first time for a file.
  void prepareFrames();
  // Shows the panel for a fraction of the timeline (the knob's drag, the start-up hook, the mouse).
  void previewAtFraction(double fraction);
  // Hides the panel and cancels the scheduled request.
  void hidePreview();

  // The grabber used for frames; FrameGrabber::shared() unless set (its store is the one read).
  void setGrabber(FrameGrabber *grabber);
  FrameGrabber &grabber() const;

  // Hover state, for the tests and the start-up hook.
  const HoverPanel *previewPanel() const;
  bool previewVisible() const;
  QString wantedKey() const { return m_wantedKey; }
  qint64 previewStep() const { return m_step; }
  const QSet<qint64> &availableBuckets() const { return m_available; }
  qint64 failures() const { return m_failures; }
  // The frame of a bucket from memory, else from the store when it is known there.
  QImage frameAt(qint64 bucket);
  // The frame of the available bucket nearest to b within 24 steps.
  QImage nearestFrameTo(qint64 bucket);

 signals:
  // The knob's fraction whenever userChanged is sent.
  void scrubbed(double fraction);
  // A frame request went to the grabber (after the throttle).
  void frameRequested(qint64 bucket);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  void hover(double x);
  void refreshCutStarts();
  void showCutStartTip(QMouseEvent *event);
  void buildPanel();
  void showFrame(const QImage &image);
  void requestBucket(qint64 bucket, const QString &key);
  void frameArrived(qint64 bucket, const QImage &image);

  qint64 m_duration = 0;
  qint64 m_startMark = -1;
  QList<QPair<qint64, qint64>> m_segments;
  QList<qint64> m_cutStarts;
  quint64 m_cutStartsAsked = 0;  // advanced with every lookup; older answers are dropped
  std::shared_ptr<platform::SerialQueue> m_cutStartQueue;  // "cut-starts", made on first use
  bool m_segmentsActive = false;
  bool m_hasVideo = false;
  bool m_scrubbing = false;

  QPointer<FrameGrabber> m_grabber;
  QUrl m_url;
  QString m_storeKey;
  qint64 m_step = 0;
  QSet<qint64> m_available;
  QCache<QString, QImage> m_frames;
  QString m_wantedKey;  // null while the panel is hidden
  QTimer m_throttle;
  qint64 m_throttleBucket = 0;
  double m_lastRequest = -1e9;
  qint64 m_failures = 0;
  double m_pointerFraction = 0;
  QSizeF m_aspect{16, 9};
  QPointer<HoverPanel> m_panel;  // a child of the window, which may outlive or predecease it
};
