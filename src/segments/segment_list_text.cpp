#include "segments/segment_list_text.h"

#include "core/formats.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace seg {

namespace {

constexpr double kListSeconds = 1.5;  // the copy and paste toasts

// A run of at most `most` decimal digits at the front of s, consumed; none when there is no digit
// or more than `most` (a number that large is no time of any file).
std::optional<qint64> digits(QStringView &s, int most) {
  qsizetype n = 0;
  while (n < s.size() && s[n].isDigit() && s[n].unicode() < 128) ++n;
  if (n == 0 || n > most) return std::nullopt;
  qint64 v = 0;
  for (qsizetype i = 0; i < n; ++i) v = v * 10 + (s[i].unicode() - '0');
  s = s.mid(n);
  return v;
}

// ".480" after a time or a number of seconds: milliseconds (extra digits cut off); 0 without it.
std::optional<qint64> fraction(QStringView &s) {
  if (s.isEmpty() || s.front() != u'.') return qint64(0);
  s = s.mid(1);
  QStringView rest = s;
  const auto d = digits(rest, 9);
  if (!d) return std::nullopt;
  const qsizetype n = s.size() - rest.size();
  qint64 ms = *d;
  for (qsizetype i = n; i < 3; ++i) ms *= 10;
  for (qsizetype i = 3; i < n; ++i) ms /= 10;
  s = rest;
  return ms;
}

// "m:ss", "h:mm:ss", each with an optional ".fff", at the front of s (consumed): ms.
std::optional<qint64> clockTime(QStringView &s) {
  QStringView rest = s;
  qint64 parts[3] = {0, 0, 0};
  int count = 0;
  while (true) {
    const auto d = digits(rest, count == 0 ? 9 : 2);
    if (!d) return std::nullopt;
    parts[count++] = *d;
    if (count == 3 || rest.isEmpty() || rest.front() != u':') break;
    rest = rest.mid(1);
  }
  if (count < 2) return std::nullopt;
  const auto ms = fraction(rest);
  if (!ms) return std::nullopt;
  qint64 t = 0;
  if (count == 2) {
    if (parts[1] >= 60) return std::nullopt;
    t = (parts[0] * 60 + parts[1]) * 1000;
  } else {
    if (parts[1] >= 60 || parts[2] >= 60) return std::nullopt;
    t = ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000;
  }
  s = rest;
  return t + *ms;
}

// A CSV field of seconds ("12", "12.48"): ms. Signs, exponents and other text are no time.
std::optional<qint64> seconds(QStringView field) {
  QStringView s = field.trimmed();
  const auto whole = digits(s, 12);
  if (!whole) return std::nullopt;
  const auto ms = fraction(s);
  if (!ms || !s.isEmpty()) return std::nullopt;
  return *whole * 1000 + *ms;
}

bool isDash(QChar c) { return c == u'-' || c == u'\u2013' || c == u'\u2014' || c == u'~'; }

// "0:12.480 - 0:18.200" (the copy's own form; any dash).
std::optional<Segment> rangeLine(QStringView line) {
  QStringView s = line;
  const auto start = clockTime(s);
  if (!start) return std::nullopt;
  s = s.trimmed();
  if (s.isEmpty() || !isDash(s.front())) return std::nullopt;
  s = s.mid(1).trimmed();
  const auto end = clockTime(s);
  if (!end || !s.trimmed().isEmpty()) return std::nullopt;
  return Segment{*start, *end};
}

// "start,end[,name]" in seconds.
std::optional<Segment> csvLine(QStringView line) {
  const qsizetype first = line.indexOf(u',');
  if (first < 0) return std::nullopt;
  const qsizetype second = line.indexOf(u',', first + 1);
  const auto start = seconds(line.first(first));
  const auto end = seconds(second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1));
  if (!start || !end) return std::nullopt;
  return Segment{*start, *end};
}

// "0:12 제목": a chapter's start (the title may be empty).
std::optional<qint64> chapterLine(QStringView line) {
  QStringView s = line;
  const auto start = clockTime(s);
  if (!start || (!s.isEmpty() && !s.front().isSpace())) return std::nullopt;
  return start;
}

// The rules a marked segment keeps: within the file and its end guard, at least the shortest
// length a mark may make.
std::optional<Segment> fitted(Segment s, qint64 length) {
  const qint64 last = length - kEndGuardMs;
  if (s.start < 0 || s.end <= s.start || s.start >= last) return std::nullopt;
  s.end = std::min(s.end, last);
  if (s.end - s.start < kMinLengthMs) return std::nullopt;
  return s;
}

}  // namespace

QString timeTextMs(qint64 ms) {
  const qint64 t = std::max<qint64>(ms, 0);
  return timeText(t) + QString::asprintf(".%03lld", (long long)(t % 1000));
}

QString segmentListText(const SegmentList &list) {
  QStringList lines;
  for (const Segment &s : list) lines << timeTextMs(s.start) + QStringLiteral(" - ") + timeTextMs(s.end);
  return lines.join(u'\n');
}

SegmentList parseSegmentList(QStringView text, qint64 length) {
  SegmentList out;
  if (length <= 0) return out;
  text = text.first(std::min(text.size(), kPasteCharsRead));
  // Chapters run to the next chapter's start, so each is known only when the next one is read.
  // They end a millisecond before it: touching segments would merge into one, and a chapter
  // list is meant to stay a list of parts.
  std::optional<qint64> chapter;
  const auto closeChapter = [&](qint64 next) {
    if (chapter && next > *chapter)
      if (const auto s = fitted({*chapter, next - 1}, length)) out.append(*s);
  };
  qsizetype lines = 0;
  for (qsizetype at = 0; at < text.size() && lines < kPasteLinesRead; ++lines) {
    qsizetype end = text.indexOf(u'\n', at);
    if (end < 0) end = text.size();
    const QStringView line = text.sliced(at, end - at).trimmed();
    at = end + 1;
    if (line.isEmpty() || line.size() > kPasteLineLength) continue;
    std::optional<Segment> range = rangeLine(line);
    if (!range) range = csvLine(line);
    if (range) {
      if (const auto s = fitted(*range, length)) out.append(*s);
      continue;
    }
    if (const auto start = chapterLine(line)) {
      closeChapter(*start);
      chapter = *start;
    }
  }
  closeChapter(length);
  return out;
}

CopyResult decideCopy(const SegmentList &list) {
  CopyResult r;
  if (list.isEmpty()) return r;
  r.accepted = true;
  r.text = segmentListText(list);
  r.toast = {QString::fromUtf8(kCopiedText).arg(list.size()), kListSeconds};
  return r;
}

PasteResult decidePaste(const SegmentList &current, QStringView text, qint64 length) {
  PasteResult r;
  r.segments = current;
  const SegmentList pasted = parseSegmentList(text, length);
  if (pasted.isEmpty()) {
    r.toast = {QString::fromUtf8(kNothingToPasteText), kListSeconds};
    return r;
  }
  r.accepted = true;
  r.added = pasted.size();
  r.segments = normalizeSegments(current + pasted);
  r.toast = {QString::fromUtf8(kPastedText).arg(pasted.size()), kListSeconds};
  return r;
}

}  // namespace seg
