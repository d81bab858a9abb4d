/*
 * Decides what the segment commands do to a list of time ranges, and converts that list to and
 * from its stored record. The decide functions change nothing they are given and return the new
 * state with its toast for the caller to apply. On load, readSegments fetches the record,
 * loadSegments parses it, and loadStart picks the opening position; writeSegments goes the other
 * way through storedRecord. Only decideMarkB normalizes the list, so a loaded one may be unsorted
 * or overlapping, and the lookups scan in list order.
 */
#include "segments/segment_rules.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/formats.h"
#include "platform/settings.h"

namespace seg {

namespace {

Toast toast(const char *text, double seconds) { return {QString::fromUtf8(text), seconds}; }

// A stored time: an integer, or a text/number that reads as one. Booleans, containers and
// non-finite numbers are not times.
std::optional<qint64> storedTime(const QVariant &v) {
  // An entry absent from the record arrives as an invalid QVariant (UnknownType), so a missing
  // value and an unusable one both give nullopt.
  switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
      return std::nullopt;
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      // The limits sit just inside the qint64 range (about 9.22e18), because converting a double
      // beyond it is undefined. Fractions are cut toward zero: 1500.9 gives 1500.
      if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
      return qint64(d);
    }
    default: {
      bool ok = false;
      const qint64 n = platform::Settings::toInteger(v, &ok);
      if (!ok) return std::nullopt;
      return n;
    }
  }
}

// A stored array: a list of values, or a list of texts as the INI backend returns it.
std::optional<QVariantList> storedArray(const QVariant &v) {
  if (v.typeId() == QMetaType::QVariantList) return v.toList();
  if (v.typeId() == QMetaType::QStringList) {
    QVariantList out;
    for (const QString &s : v.toStringList()) out << s;
    return out;
  }
  return std::nullopt;
}

}  // namespace

QString segmentsKey(const QString &mediaKey) {
  const QString prefix = QString::fromLatin1(kPositionPrefix);
  // "position.42" becomes "segments.42"; the bare prefix "position." gives an empty key, which
  // readSegments and writeSegments treat as no record.
  if (!mediaKey.startsWith(prefix) || mediaKey.size() == prefix.size()) return {};
  return QString::fromLatin1(kSegmentsPrefix) + mediaKey.mid(prefix.size());
}

bool segmentsLive(bool on, const SegmentList &list) { return on && !list.isEmpty(); }

qint64 segmentsTotal(const SegmentList &list) {
  constexpr qint64 most = std::numeric_limits<qint64>::max();
  qint64 total = 0;
  for (const Segment &s : list) {
    qint64 length = 0;
    // Stored values may span the whole qint64 range, so even a single length can overflow; the
    // order of the ends then gives the sign to saturate to.
    if (qSubOverflow(s.end, s.start, &length)) length = s.end > s.start ? most : -most;
    if (qAddOverflow(total, length, &total)) return length > 0 ? most : -most;
  }
  return total;
}

SegmentList normalizeSegments(SegmentList list) {
  std::stable_sort(list.begin(), list.end(), [](const Segment &x, const Segment &y) { return x.start < y.start; });
  SegmentList out;
  for (const Segment &s : list) {
    // The strict comparison merges touching segments: {0,1000} and {1000,2000} become {0,2000}.
    // Taking the larger end below keeps {0,5000} whole when {1000,2000} lies inside it.
    if (out.isEmpty() || out.last().end < s.start) out.append(s);
    else out.last().end = std::max(out.last().end, s.end);
  }
  return out;
}

qint64 segmentIndexAt(const SegmentList &list, qint64 t) {
  // The end is exclusive, so at t = 2000 the segment {1000,2000} is already over and a segment
  // starting at 2000 matches.
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i].start <= t && t < list[i].end) return i;
  return -1;
}

qint64 nextSegmentIndex(const SegmentList &list, qint64 t) {
  if (list.isEmpty()) return -1;
  // In an unsorted list this is the first match, not the nearest: for {5000,6000}, {1000,2000} and
  // t = 0 the result is index 0.
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i].start > t) return i;
  return 0;
}

bool validIndex(const SegmentList &list, qint64 i) { return i >= 0 && i < list.size(); }

MarkAResult decideMarkA(bool hasPlayer, qint64 time) {
  MarkAResult r;
  if (!hasPlayer || time < 0) return r;
  r.accepted = true;
  r.a = time;
  r.toast = {QString::fromUtf8(kMarkAText).arg(timeText(time)), kMarkASeconds};
  return r;
}

MarkBResult decideMarkB(const SegmentList &list, qint64 a, qint64 time, qint64 length) {
  MarkBResult r;
  r.segments = list;
  if (a < 0) return r;  // NoStartMark
  // The time is -1 without a player, and since a is not negative here, that case ends as TooShort
  // too.
  if (time < a || time - a < kMinLengthMs) {
    r.outcome = MarkBOutcome::TooShort;
    return r;
  }
  qint64 end = time;
  // With length 10000 the latest end is 9300. A mark at 9000 closed at 9500 passes the first
  // length check, but is clamped to 300 ms and refused below.
  if (length > 0 && time >= length - kEndGuardMs) end = length - kEndGuardMs;
  // The clamp can pull the end back to the mark or before it; such a segment would be shorter
  // than any mark may make (or inverted), so the mark is refused like a too-short one.
  if (end < a || end - a < kMinLengthMs) {
    r.outcome = MarkBOutcome::TooCloseToEnd;
    return r;
  }
  r.segments.append({a, end});
  r.outcome = MarkBOutcome::Added;
  r.segments = normalizeSegments(r.segments);
  r.end = end;
  // Sorting and merging can move the new segment, so its index is looked up by the mark. Adding
  // {800,2000} to {0,1000}, {5000,6000} gives {0,2000}, {5000,6000} and index 0.
  for (qsizetype i = 0; i < r.segments.size(); ++i)
    if (r.segments[i].start <= a && a < r.segments[i].end) r.containing = i;
  // The two-argument arg() fills both places in one pass, and count and total describe the merged
  // list.
  r.toast = {QString::fromUtf8(kMarkBText)
                 .arg(QString::number(r.segments.size()), timeText(segmentsTotal(r.segments))),
             kMarkBSeconds};
  return r;
}

ClearResult decideClear(qint64 a, const SegmentList &list) {
  ClearResult r;
  r.a = a;
  r.segments = list;
  // A pending mark shields the list: the first clear drops only the mark, and a second one is
  // needed to remove the segments.
  if (a >= 0) {
    r.outcome = ClearOutcome::MarkCancelled;
    r.a = -1;
    r.toast = toast(kMarkCancelledText, kEditSeconds);
  } else if (!list.isEmpty()) {
    r.outcome = ClearOutcome::AllRemoved;
    r.segments.clear();
    r.toast = toast(kAllRemovedText, kEditSeconds);
  }
  return r;
}

ToggleResult decideToggle(const SegmentList &list, bool on) {
  ToggleResult r;
  r.on = on;
  if (list.isEmpty()) return r;
  r.accepted = true;
  r.on = !on;
  // The text follows the new r.on, so the flip must come first.
  r.toast = toast(r.on ? kSegmentsOnText : kSegmentsOffText, kEditSeconds);
  return r;
}

RemoveResult decideRemove(const SegmentList &list, qint64 index) {
  RemoveResult r;
  r.segments = list;
  // removeAt needs an index inside the list, so a refused call returns the list unchanged.
  if (!validIndex(list, index)) return r;
  r.accepted = true;
  r.segments.removeAt(index);
  r.toast = r.segments.isEmpty()
                ? toast(kAllRemovedText, kEditSeconds)
                : Toast{QString::fromUtf8(kRemainingText).arg(r.segments.size()), kEditSeconds};
  return r;
}

QString repeatTitle(int repeat) {
  return repeat == 0 ? QStringLiteral("계속") : QStringLiteral("%1번").arg(repeat);
}

QString pauseTitle(qint64 pause) {
  return pause == 0 ? QStringLiteral("쉬지 않음") : QStringLiteral("%1초").arg(pause / 1000);
}

QVariantMap storedRecord(const SegmentList &list, bool on, const Practice &practice) {
  QVariantList pairs;
  // The outer QVariant keeps each pair as one element. Appending a bare QVariantList would join
  // its items to the outer list, and loadSegments would then find numbers instead of pairs and
  // skip them.
  for (const Segment &s : list) pairs << QVariant(QVariantList{QVariant(qlonglong(s.start)), QVariant(qlonglong(s.end))});
  QVariantMap record{{QString::fromLatin1(kListEntry), pairs}, {QString::fromLatin1(kOnEntry), on}};
  const Practice defaults;
  if (practice.repeat != defaults.repeat) record.insert(QString::fromLatin1(kRepeatEntry), practice.repeat);
  if (practice.pause != defaults.pause) record.insert(QString::fromLatin1(kPauseEntry), qlonglong(practice.pause));
  return record;
}

namespace {
// A stored practice value counts only when it is one the menu offers.
template <typename T, std::size_t N>
T storedChoice(const QVariant &v, const T (&choices)[N], T fallback) {
  const auto n = storedTime(v);
  if (!n) return fallback;
  // The comparison is made in 64 bits, so a stored 4294967298 is not narrowed to a repeat of 2 but
  // falls back.
  for (T c : choices)
    if (qint64(c) == *n) return c;
  return fallback;
}
}  // namespace

LoadedSegments loadSegments(const QVariant &stored, const QVariantList &positionRecord) {
  LoadedSegments r;
  // Once a map is stored it decides alone: even if its list is missing or has no usable pair, the
  // position record is not consulted.
  if (stored.typeId() == QMetaType::QVariantMap) {
    const QVariantMap record = stored.toMap();
    const auto list = storedArray(record.value(QString::fromLatin1(kListEntry)));
    for (const QVariant &item : list.value_or(QVariantList{})) {
      const auto pair = storedArray(item);
      if (!pair || pair->size() != 2) continue;
      const auto start = storedTime(pair->at(0));
      const auto end = storedTime(pair->at(1));
      // A negative start is no place on the file's timeline; such a pair is as malformed
      // as an inverted one.
      if (!start || !end || *start < 0 || *start >= *end) continue;
      r.segments.append({*start, *end});
    }
    const QVariant on = record.value(QString::fromLatin1(kOnEntry));
    // Without an "on" entry the flag keeps its default, true.
    if (on.isValid()) r.on = platform::Settings::toBool(on);
    r.practice.repeat = storedChoice(record.value(QString::fromLatin1(kRepeatEntry)), kRepeatChoices, 1);
    r.practice.pause = storedChoice(record.value(QString::fromLatin1(kPauseEntry)), kPauseChoices, qint64(0));
    return r;
  }
  // Older records carried one segment in slots 1 and 2 of the position record.
  if (positionRecord.size() > 2) {
    const auto start = storedTime(positionRecord.at(1));
    const auto end = storedTime(positionRecord.at(2));
    if (start && end && *start >= 0 && *start < *end) r.segments.append({*start, *end});
  }
  return r;
}

LoadedSegments readSegments(const platform::Settings &settings, const QString &mediaKey, bool remember,
                            const QVariantList &positionRecord) {
  const QString key = segmentsKey(mediaKey);
  // With remember off or no key the value stays invalid, so loadSegments still tries the position
  // record.
  const QVariant stored = remember && !key.isEmpty() && settings.contains(key) ? settings.value(key) : QVariant();
  return loadSegments(stored, positionRecord);
}

void writeSegments(platform::Settings &settings, const QString &mediaKey, bool remember, const SegmentList &list,
                   bool on, const Practice &practice) {
  const QString key = segmentsKey(mediaKey);
  if (!remember || key.isEmpty()) return;
  // Removing the key also drops the on flag and the practice values stored with it.
  if (list.isEmpty()) settings.remove(key);
  else settings.setValue(key, storedRecord(list, on, practice));
}

LoadStart loadStart(const SegmentList &list, bool on, qint64 restore) {
  LoadStart r;
  r.restore = restore;
  const bool live = segmentsLive(on, list);
  // A live list is not empty, so first() is valid. If restore already lies in a segment it is kept
  // and activeSegment stays -1; a restore of -1 lies before any loaded segment and moves to the
  // first start.
  if (live && segmentIndexAt(list, restore) < 0) {
    r.restore = list.first().start;
    r.activeSegment = 0;
  }
  r.fastInput = !live;
  return r;
}

}  // namespace seg
