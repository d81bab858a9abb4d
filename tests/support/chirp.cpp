#include "chirp.h"

#include "child_process.h"
#include "test_media.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace chirp {
namespace {

constexpr int kPeriodsPerEstimate = 8;  // the pitch of 8 periods: a few ms, a few ms of media
constexpr double kRunToleranceMs = 30;
constexpr double kAgreeMs = 8;
constexpr double kJumpMs = 100;

struct Point {
  double at = 0;        // seconds into the recording (centre of the periods read)
  double firstAt = 0, lastAt = 0;  // the periods' first and last crossing
  double pos = 0;       // ms of media
};

QVector<float> decode(const QString &path) {
  QByteArray out;
  if (!testproc::run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-vn", "-ac", "1", "-ar",
                                QString::number(kRate), "-f", "s16le", "-"},
                     &out, nullptr, 120000))
    return {};
  QVector<float> samples(out.size() / 2);
  for (int i = 0; i < samples.size(); ++i) {
    qint16 v;
    std::memcpy(&v, out.constData() + 2 * i, 2);
    samples[i] = float(v) / 32768.0f;
  }
  return samples;
}

double level(const QVector<float> &x) {
  // The tone's amplitude: a high percentile of the peaks, so that silence and the odd spike do not count.
  QVector<float> peaks;
  for (int i = 0; i + 480 <= x.size(); i += 480) {
    float m = 0;
    for (int k = i; k < i + 480; ++k) m = std::max(m, std::abs(x[k]));
    peaks << m;
  }
  if (peaks.isEmpty()) return 0;
  std::sort(peaks.begin(), peaks.end());
  return peaks.at(int(peaks.size() * 0.9));
}

// Upward zero crossings, interpolated between samples, each after a swing through both signs.
QVector<double> crossings(const QVector<float> &x, double amplitude) {
  QVector<double> c;
  const float thr = float(0.1 * amplitude);
  bool low = false;
  for (int i = 1; i < x.size(); ++i) {
    if (x[i] < -thr) low = true;
    if (low && x[i - 1] < 0 && x[i] >= 0) {
      const double frac = x[i - 1] / double(x[i - 1] - x[i]);
      c << (i - 1 + frac) / kRate;
      low = false;
    }
  }
  return c;
}

QVector<Point> track(const QVector<float> &x, double amplitude, double offsetMs) {
  const QVector<double> c = crossings(x, amplitude);
  QVector<Point> points;
  for (int i = 0; i + kPeriodsPerEstimate < c.size(); ++i) {
    double shortest = 1e9, longest = 0;
    for (int k = i; k < i + kPeriodsPerEstimate; ++k) {
      shortest = std::min(shortest, c[k + 1] - c[k]);
      longest = std::max(longest, c[k + 1] - c[k]);
    }
    if (longest > shortest * 1.1) continue;  // not one steady tone (a jump, two tones, a gap)
    const double f = kPeriodsPerEstimate / (c[i + kPeriodsPerEstimate] - c[i]);
    if (f < kBaseHz * 0.9 || f > 4000) continue;
    Point p;
    p.firstAt = c[i];
    p.lastAt = c[i + kPeriodsPerEstimate];
    p.at = (p.firstAt + p.lastAt) / 2;
    p.pos = (f - kBaseHz) / kSweepHzPerSecond * 1000.0 + offsetMs;
    points << p;
  }
  return points;
}

// Stretches of steady playback: each point where the one before predicts it.
QVector<QVector<Point>> runs(const QVector<Point> &raw, double rate, double *dropoutMs) {
  // A reading counts when a neighbour agrees with it: the periods across a seam can look steady
  // and name a pitch that was never played.
  auto agree = [rate](const Point &a, const Point &b) {
    return std::abs(b.at - a.at) < 0.005 && std::abs(b.pos - a.pos - rate * 1000.0 * (b.at - a.at)) < kAgreeMs;
  };
  QVector<Point> points;
  for (int i = 0; i < raw.size(); ++i)
    if ((i > 0 && agree(raw[i - 1], raw[i])) || (i + 1 < raw.size() && agree(raw[i], raw[i + 1]))) points << raw[i];
  QVector<QVector<Point>> all;
  for (const Point &p : points) {
    if (!all.isEmpty()) {
      const Point &l = all.last().last();
      const double predicted = l.pos + rate * 1000.0 * (p.at - l.at);
      if (std::abs(p.pos - predicted) < kRunToleranceMs && p.at - l.at < 0.05) {
        all.last() << p;
        continue;
      }
    }
    all << QVector<Point>{p};
  }
  // Short runs are the garble of a seam, unless they continue the long run before or after them
  // (the edge of a fade); what remains and continues the run before is one run.
  auto continues = [rate](const Point &a, const Point &b, double tolerance) {
    return std::abs(b.pos - (a.pos + rate * 1000.0 * (b.at - a.at))) < tolerance;
  };
  QVector<QVector<Point>> kept;
  QVector<QVector<Point>> shortOnes;
  for (const QVector<Point> &r : all) {
    if (r.last().at - r.first().at < 0.03) {
      if (!kept.isEmpty() && shortOnes.isEmpty() && continues(kept.last().last(), r.first(), kRunToleranceMs))
        kept.last() += r;
      else
        shortOnes << r;
      continue;
    }
    QVector<Point> run = r;
    for (int k = int(shortOnes.size()) - 1; k >= 0; --k) {
      if (!continues(shortOnes[k].last(), run.first(), kRunToleranceMs)) break;
      run = shortOnes[k] + run;
    }
    shortOnes.clear();
    if (!kept.isEmpty()) {
      const Point &l = kept.last().last();
      const double predicted = l.pos + rate * 1000.0 * (run.first().at - l.at);
      // A stretch of silence after which the same sound goes on (a pause, or sound lost) is no jump.
      if (std::min(std::abs(run.first().pos - predicted), std::abs(run.first().pos - l.pos)) < kJumpMs) {
        *dropoutMs = std::max(*dropoutMs, (run.first().firstAt - l.lastAt) * 1000.0);
        kept.last() += run;
        continue;
      }
    }
    kept << run;
  }
  return kept;
}

// A 16th-order Butterworth high-pass at 5 kHz: the tone (below 3 kHz here) is far below its
// stop band's floor, a click's edges are not.
QVector<double> highPass(const QVector<float> &x) {
  constexpr int order = 16;
  constexpr double f0 = 5000.0;
  QVector<double> y(x.begin(), x.end());
  const double w0 = 2 * M_PI * f0 / kRate;
  for (int k = 1; k <= order / 2; ++k) {
    const double q = 1.0 / (2.0 * std::cos((2 * k - 1) * M_PI / (2.0 * order)));
    const double alpha = std::sin(w0) / (2 * q), cw = std::cos(w0);
    const double a0 = 1 + alpha;
    const double b0 = (1 + cw) / 2 / a0, b1 = -(1 + cw) / a0, b2 = (1 + cw) / 2 / a0;
    const double a1 = -2 * cw / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double &v : y) {
      const double in = v;
      const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = in;
      y2 = y1;
      y1 = out;
      v = out;
    }
  }
  return y;
}

double amplitudeAt(const QVector<float> &x, int from, int n, double hz) {
  std::complex<double> sum = 0;
  for (int k = 0; k < n; ++k) sum += double(x[from + k]) * std::polar(1.0, -2 * M_PI * hz * k / kRate);
  return 2 * std::abs(sum) / n;
}

double db(double ratio) { return ratio > 0 ? 20 * std::log10(ratio) : -200; }

}  // namespace

bool make(const QString &path, double seconds, const QStringList &outputArgs, bool video, const QStringList &videoArgs) {
  const QString d = QString::number(seconds, 'f', 3);
  QStringList args;
  if (video) args << "-f" << "lavfi" << "-i" << QString("testsrc2=size=320x240:rate=25:duration=%1").arg(d);
  args << "-f" << "lavfi" << "-i"
       << QString("aevalsrc='0.5*sin(2*PI*(%1*t+%2*t*t))':s=%3:d=%4")
              .arg(kBaseHz).arg(kSweepHzPerSecond / 2).arg(kRate).arg(d);
  if (video) args << videoArgs;
  args << outputArgs << path;
  return testmedia::ffmpeg(args);
}

Calibration calibrate(const QString &path) {
  Calibration c;
  const QVector<float> x = decode(path);
  const double a = level(x);
  if (a <= 0.01) return c;
  QVector<double> offsets;
  for (const Point &p : track(x, a, 0)) offsets << p.at * 1000.0 - p.pos;
  if (offsets.size() < 100) return c;
  std::sort(offsets.begin(), offsets.end());
  c.offsetMs = offsets.at(offsets.size() / 2);
  c.ok = true;
  return c;
}

Reading read(const QVector<float> &x, const Calibration &calibration, double rate) {
  Reading r;
  r.level = level(x);
  if (r.level <= 0.01) return r;
  const QVector<QVector<Point>> steady = runs(track(x, r.level, calibration.offsetMs), rate, &r.dropoutMs);
  for (const QVector<Point> &run : steady) r.heardMs += (run.last().lastAt - run.first().firstAt) * 1000.0;
  const QVector<double> high = highPass(x);
  for (int i = 1; i < steady.size(); ++i) {
    const Point &l = steady[i - 1].last(), &f = steady[i].first();
    Seam s;
    const double oldEnd = l.lastAt, newStart = f.firstAt;
    s.at = (oldEnd + newStart) / 2;
    s.endHeard = l.pos + rate * 1000.0 * (oldEnd - l.at);
    s.startHeard = f.pos - rate * 1000.0 * (f.at - newStart);
    const int from = std::max(0, int((std::min(oldEnd, newStart) - 0.015) * kRate));
    const int to = std::min(int(x.size()), int((std::max(oldEnd, newStart) + 0.015) * kRate));
    // Both sounds at once: windows of 4 ms where each tone has a quarter of the level; a plain
    // cut shows in windows across it too, half a window's worth, which is taken off.
    constexpr int w = kRate / 250, hop = kRate / 2000;
    int both = 0, mostBoth = 0;  // windows in a row
    for (int k = from; k + w <= to; k += hop) {
      const double t = (k + w / 2.0) / kRate;
      const double posOld = s.endHeard + rate * 1000.0 * (t - oldEnd);
      const double posNew = s.startHeard + rate * 1000.0 * (t - newStart);
      const double hzOld = kBaseHz + kSweepHzPerSecond * (posOld - calibration.offsetMs) / 1000.0;
      const double hzNew = kBaseHz + kSweepHzPerSecond * (posNew - calibration.offsetMs) / 1000.0;
      const bool together =
          amplitudeAt(x, k, w, hzOld) > 0.25 * r.level && amplitudeAt(x, k, w, hzNew) > 0.25 * r.level;
      both = together ? both + 1 : 0;
      mostBoth = std::max(mostBoth, both);
    }
    if (mostBoth > 0) s.overlapMs = std::max(0.0, ((mostBoth - 1) * hop - w / 2.0) * 1000.0 / kRate);
    int quiet = 0, longest = 0;
    for (int k = from; k < to; ++k) {
      quiet = std::abs(x[k]) < 0.03 * r.level ? quiet + 1 : 0;
      longest = std::max(longest, quiet);
    }
    // A tone passes zero every half period; only longer quiet is silence.
    s.silenceMs = longest * 1000.0 / kRate > 0.3 ? longest * 1000.0 / kRate : 0;
    double peak = 0;
    for (int k = from; k < to; ++k) peak = std::max(peak, std::abs(high[k]));
    s.clickDb = db(peak / r.level);
    r.seams << s;
  }
  // The steady reading of the same filter: inside the runs, away from their ends.
  for (const QVector<Point> &run : steady) {
    for (int k = int((run.first().firstAt + 0.05) * kRate); k + kRate / 100 < int((run.last().lastAt - 0.05) * kRate);
         k += kRate / 100) {
      if (k < kRate / 10) continue;  // the filter's own start
      double peak = 0;
      for (int j = k; j < k + kRate / 100; ++j) peak = std::max(peak, std::abs(high[j]));
      r.steadyHighDb = std::max(r.steadyHighDb, db(peak / r.level));
    }
  }
  return r;
}

}  // namespace chirp
