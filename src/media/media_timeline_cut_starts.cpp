// The timeline's ticks where a plain cut of each segment really starts: looked up on the
// "cut-starts" queue whenever the segments change, drawn faintly, explained on hover.
#include "core/formats.h"
#include "media/media_timeline.h"
#include "platform/serial_queue.h"
#include "segments/plain_cut_start.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QToolTip>

void MediaTimeline::setCutStarts(const QList<qint64> &ms) {
  if (m_cutStarts == ms) return;
  m_cutStarts = ms;
  update();
}

void MediaTimeline::refreshCutStarts() {
  // The number advances even when there is nothing to look up, so an answer still under way for
  // the earlier segments is dropped.
  const quint64 asked = ++m_cutStartsAsked;
  m_cutStarts.clear();
  if (m_segments.isEmpty() || !m_url.isLocalFile()) return;
  QList<qint64> starts;
  for (const auto &s : m_segments) starts.append(s.first);
  if (!m_cutStartQueue) m_cutStartQueue = std::make_shared<platform::SerialQueue>(QStringLiteral("cut-starts"));
  const QString path = m_url.toLocalFile();
  QPointer<MediaTimeline> self(this);
  // The job works on its own copies of the path and starts, and never touches the widget from the
  // queue's thread.
  m_cutStartQueue->async([self, asked, path, starts] {
    const QList<qint64> found = plainCutStarts(path, starts);
    // Posted to the application object because the timeline may be gone by then; self is tested on
    // the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, asked, found] {
          // If the segments change twice, the first answer carries 1 while the counter stands at
          // 2, and is ignored.
          if (self && self->m_cutStartsAsked == asked) self->setCutStarts(found);
        },
        Qt::QueuedConnection);
  });
}

QString MediaTimeline::cutStartTipAt(double x) const {
  // Both edges of a region count, and where regions overlap the first tick in the list wins.
  for (const CutStartTick &t : TimelineCell::cutStartTicks(rect(), m_duration, m_segments, m_cutStarts))
    if (x >= t.region.left() && x <= t.region.right())
      return QStringLiteral("일반 자르기는 여기서 시작 ") + timeText(t.ms);
  return {};
}

void MediaTimeline::showCutStartTip(QMouseEvent *event) {
  const QString tip = cutStartTipAt(event->position().x());
  if (tip.isEmpty()) QToolTip::hideText();
  else QToolTip::showText(event->globalPosition().toPoint() + QPoint(0, 16), tip, this);
}
