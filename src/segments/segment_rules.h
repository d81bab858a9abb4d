#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

namespace platform {
class Settings;
}

// The segment rules that need neither the engine nor a widget: the list and its normal form,
// the decisions behind the segment commands (which state they produce and which toast they
// show), the stored form under a file's "segments." key and the load-time start rule.
// Player keeps the state (segments, segmentsOn, a, activeSegment) and applies the results.
namespace seg {

// A time range of the file in ms, start first.
struct Segment {
  qint64 start = 0;
  qint64 end = 0;
  friend bool operator==(const Segment &, const Segment &) = default;
};
using SegmentList = QList<Segment>;

inline constexpr qint64 kMinLengthMs = 500;  // shortest segment a mark can create
inline constexpr qint64 kEndGuardMs = 700;   // a segment never reaches into the last 700 ms

// Toast texts (UTF-8; %1, %2 filled with QString::arg) and how long they stay.
inline constexpr char kMarkAText[] = "구간 시작 %1 · ] 키로 끝을 지정하세요";
inline constexpr char kMarkBText[] =
    "구간 %1개 · 총 %2 저장됨  ·  Ctrl+E 또는 [잘라 저장] 버튼으로 이 구간만 남길 수 있습니다";
inline constexpr char kMarkCancelledText[] = "구간 지정을 취소했습니다";
inline constexpr char kAllRemovedText[] = "모든 구간을 지웠습니다";
inline constexpr char kSegmentsOnText[] = "지정한 구간만 재생합니다";
inline constexpr char kSegmentsOffText[] = "전체 영상을 재생합니다";
inline constexpr char kRemainingText[] = "구간 %1개 남음";
inline constexpr double kMarkASeconds = 2.5;
inline constexpr double kMarkBSeconds = 5.0;
inline constexpr double kEditSeconds = 1.5;        // clear, toggle, remove
inline constexpr double kMarkBExtraActivity = 2.5;  // seconds added to lastActivity after a mark

// Keys and entries of the stored record.
inline constexpr char kPositionPrefix[] = "position.";
inline constexpr char kSegmentsPrefix[] = "segments.";
inline constexpr char kListEntry[] = "list";
inline constexpr char kOnEntry[] = "on";
inline constexpr char kRepeatEntry[] = "repeat";  // passes of each segment; 0: until the user moves on
inline constexpr char kPauseEntry[] = "pause";    // ms held between two passes

// How the segments are practised: how many passes each segment gets before the next, and how
// long the last picture is held, silent, between two passes. The menu offers these values only;
// a stored value outside them counts as the default.
struct Practice {
  int repeat = 1;    // 1, 2, 3, 5; 0: the active segment repeats until the user moves on
  qint64 pause = 0;  // 0, 1000, 2000, 3000 or 5000 ms
  friend bool operator==(const Practice &, const Practice &) = default;
};
inline constexpr int kRepeatChoices[] = {1, 2, 3, 5, 0};
inline constexpr qint64 kPauseChoices[] = {0, 1000, 2000, 3000, 5000};
// Menu titles of the choices: "1번" … "계속", "쉬지 않음", "1초" ….
QString repeatTitle(int repeat);
QString pauseTitle(qint64 pause);

struct Toast {
  QString text;  // empty: no toast
  double seconds = 0;
};

// "segments." + the digits of a "position." media key; empty for an empty key or any text
// that is not a media key (nothing is then read or written).
QString segmentsKey(const QString &mediaKey);

bool segmentsLive(bool on, const SegmentList &list);
// Sum of end - start over all segments, saturating instead of overflowing.
qint64 segmentsTotal(const SegmentList &list);
// Sorted by start; overlapping and touching segments merged into one.
SegmentList normalizeSegments(SegmentList list);
// Index of the first segment (list order) with start <= t < end, or -1.
qint64 segmentIndexAt(const SegmentList &list, qint64 t);
// Where playback goes from t outside the segments: the first segment (list order) starting
// after t, else 0 (back to the first); -1 for an empty list.
qint64 nextSegmentIndex(const SegmentList &list, qint64 t);
bool validIndex(const SegmentList &list, qint64 i);

// markA: the start mark is the engine time. Refused (beep, nothing changes) without a player
// or while the engine has no time yet (time < 0).
struct MarkAResult {
  bool accepted = false;
  qint64 a = -1;  // the new mark when accepted
  Toast toast;
};
MarkAResult decideMarkA(bool hasPlayer, qint64 time);

// markB: close the segment from the mark a to the engine time (-1 without a player), the end
// clamped to length - 700 when length > 0. Anything but Added beeps and leaves a pending.
enum class MarkBOutcome { Added, NoStartMark, TooShort, TooCloseToEnd };
struct MarkBResult {
  MarkBOutcome outcome = MarkBOutcome::NoStartMark;
  SegmentList segments;   // Added: the normalized list with the new segment; else unchanged
  qint64 end = -1;        // Added: the end that was used
  qint64 containing = -1; // Added: index of the segment containing the mark (activeSegment)
  Toast toast;
};
MarkBResult decideMarkB(const SegmentList &list, qint64 a, qint64 time, qint64 length);

// clear: a pending mark is cancelled first; otherwise all segments go; with neither nothing
// happens at all (no update, no toast).
enum class ClearOutcome { Nothing, MarkCancelled, AllRemoved };
struct ClearResult {
  ClearOutcome outcome = ClearOutcome::Nothing;
  qint64 a = -1;
  SegmentList segments;
  Toast toast;
};
ClearResult decideClear(qint64 a, const SegmentList &list);

// toggleSegments: refused (beep) with no segments.
struct ToggleResult {
  bool accepted = false;
  bool on = false;  // the new segmentsOn when accepted
  Toast toast;
};
ToggleResult decideToggle(const SegmentList &list, bool on);

// removeSegment: ignored for an index outside the list.
struct RemoveResult {
  bool accepted = false;
  SegmentList segments;
  Toast toast;
};
RemoveResult decideRemove(const SegmentList &list, qint64 index);

// Stored form: {"list": [[start, end], ...], "on": segmentsOn}, with "repeat" and "pause" only
// when they differ from the defaults (a reader that does not know them reads the same segments).
QVariantMap storedRecord(const SegmentList &list, bool on, const Practice &practice = {});

struct LoadedSegments {
  SegmentList segments;
  bool on = true;
  Practice practice;  // the defaults when the record has none
};
// The list from the value stored under the segments key (invalid QVariant: none stored) or,
// when no dictionary is stored there, from slots 1 and 2 of the position record (empty: none).
// Values may be typed or strings (as the INI backend gives them back); malformed pairs are
// skipped, pairs are kept in stored order without merging.
LoadedSegments loadSegments(const QVariant &stored, const QVariantList &positionRecord);
// Reads the record of mediaKey when remember is on and the key is set, then loadSegments.
LoadedSegments readSegments(const platform::Settings &settings, const QString &mediaKey, bool remember,
                            const QVariantList &positionRecord);
// Writes the record (or removes it for an empty list) when remember is on and the key is set.
void writeSegments(platform::Settings &settings, const QString &mediaKey, bool remember, const SegmentList &list,
                   bool on, const Practice &practice = {});

// Load steps after the segments are read: with live segments a restore position outside all
// of them becomes the first segment's start and that segment the active one; fast input only
// without live segments.
struct LoadStart {
  qint64 restore = -1;
  qint64 activeSegment = -1;
  bool fastInput = true;
};
LoadStart loadStart(const SegmentList &list, bool on, qint64 restore);

}  // namespace seg
