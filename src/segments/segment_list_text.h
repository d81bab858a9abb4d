#pragma once
#include "segments/segment_rules.h"

#include <QString>
#include <QStringView>

// Segment lists as text on the clipboard: written one segment a line ("0:12.480 - 0:18.200"),
// read back from that form, from chapter lists ("0:12 제목", each chapter running to the next)
// and from CSV rows ("start,end[,name]" in seconds). Clipboard text can be anything, of any size:
// the reading looks at a bounded part of it and keeps only segments that fit the file.
namespace seg {

inline constexpr qsizetype kPasteCharsRead = 4 * 1024 * 1024;  // characters looked at; the rest is ignored
inline constexpr qsizetype kPasteLinesRead = 100000;           // lines looked at
inline constexpr qsizetype kPasteLineLength = 512;             // longer lines are no segment line

inline constexpr char kCopiedText[] = "구간 %1개를 복사했습니다";
inline constexpr char kPastedText[] = "구간 %1개를 추가했습니다";
inline constexpr char kNothingToPasteText[] = "붙여넣을 구간이 없습니다";

// "0:12.480": the time text of the segment menu with the milliseconds after a point.
QString timeTextMs(qint64 ms);
// One line per segment, "start - end", joined by line feeds.
QString segmentListText(const SegmentList &list);

// The segments the text names that fit a file of `length` ms (nothing when the length is not
// known): a start at 0 or later, an end clamped to length - 700, at least 500 ms long. Lines that
// are none of the three forms, reversed ranges and ranges past the end are skipped; the result is
// in text order, not merged.
SegmentList parseSegmentList(QStringView text, qint64 length);

// Copy: the text and its toast; nothing to copy without segments (beep).
struct CopyResult {
  bool accepted = false;
  QString text;
  Toast toast;
};
CopyResult decideCopy(const SegmentList &list);

// Paste: the current list with the pasted segments merged in by the marking rules; without a
// usable segment the list stays as it is and the toast says so.
struct PasteResult {
  bool accepted = false;
  SegmentList segments;  // accepted: the merged list; else the current one
  qint64 added = 0;      // usable segments in the text
  Toast toast;
};
PasteResult decidePaste(const SegmentList &current, QStringView text, qint64 length);

}  // namespace seg
