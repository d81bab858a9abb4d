// Practising with the segments: the passes of each segment, the hold between two, and the
// segment list as text on the clipboard.
#include "app/player.h"
#include "segments/segment_list_text.h"

#include <QClipboard>
#include <QGuiApplication>

void Player::setRepeat(int repeat) {
  segmentState.practice.repeat = repeat;
  saveSegments();
  updateLoopButton();
}

void Player::setPause(qint64 pause) {
  segmentState.practice.pause = pause;
  saveSegments();
  updateLoopButton();
}

void Player::copySegments() {
  const seg::CopyResult r = seg::decideCopy(segmentState.segments);
  if (!r.accepted) {
    beep();
    return;
  }
  QGuiApplication::clipboard()->setText(r.text);
  toast(r.toast.text, r.toast.seconds);
}

// The clipboard's text is read in bounded parts (see parseSegmentList), so that any text keeps
// the window responsive; the segments already there stay, merged with the new ones.
void Player::pasteSegments() {
  if (!session.player || playlist.index < 0) {
    beep();
    return;
  }
  const QString text = QGuiApplication::clipboard()->text();
  const seg::PasteResult r = seg::decidePaste(segmentState.segments, text, length());
  if (r.accepted) {
    // The indexes change: the spare and the passes start over on the new list.
    retireSpare();
    segmentState.segments = r.segments;
    segmentState.segmentsOn = true;
    segmentState.activeSegment = -1;
    saveSegments();
    updateLoopButton();
    ensureSegmentClock();
  }
  toast(r.toast.text, r.toast.seconds);
}
