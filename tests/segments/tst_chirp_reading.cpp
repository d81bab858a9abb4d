// The reading of recorded tones that the sound tests rely on, checked on recordings made up here:
// known jumps, overlaps, gaps and cuts must be read back as what they are.
#include "chirp.h"
#include "test_env.h"

#include <QtTest>
#include <cmath>

namespace {
constexpr double kRate = chirp::kRate;

// The tone at media time `ms`, its phase continuous within each stretch.
double tone(double ms) {
  const double t = ms / 1000.0;
  return 0.5 * std::sin(2 * M_PI * (chirp::kBaseHz * t + chirp::kSweepHzPerSecond / 2 * t * t));
}

// Plays media [from, to) into the recording starting at sample `at`, with a linear fade of `fadeMs`
// at both ends (0: hard cut), mixed into what is there.
void play(QVector<float> &rec, int at, double from, double to, double fadeMs = 0) {
  const int n = int((to - from) / 1000.0 * kRate);
  if (rec.size() < at + n) rec.resize(at + n);
  const int fade = int(fadeMs / 1000.0 * kRate);
  for (int k = 0; k < n; ++k) {
    double g = 1;
    if (fade > 0) g = std::min({1.0, double(k) / fade, double(n - k) / fade});
    rec[at + k] += float(g * tone(from + k * 1000.0 / kRate));
  }
}
int samples(double ms) { return int(ms / 1000.0 * kRate); }
}  // namespace

class TestChirpReading : public QObject {
  Q_OBJECT
 private slots:
  void seams_data() {
    QTest::addColumn<double>("overlapMs");  // the two sounds played together (a fade across when fading)
    QTest::addColumn<double>("gapMs");      // nothing played between them
    QTest::addColumn<bool>("fade");
    QTest::newRow("plain cut") << 0.0 << 0.0 << false;
    QTest::newRow("heard together for 15 ms") << 15.0 << 0.0 << false;
    QTest::newRow("10 ms of silence") << 0.0 << 10.0 << false;
    QTest::newRow("a second of silence") << 0.0 << 1000.0 << false;
    QTest::newRow("5 ms crossfade") << 5.0 << 0.0 << true;
  }
  void seams() {
    QFETCH(double, overlapMs);
    QFETCH(double, gapMs);
    QFETCH(bool, fade);
    // 1 s of media 2000..3000, then a jump to 8000..9000.
    QVector<float> rec(samples(200));
    const int first = samples(200);
    play(rec, first, 2000, 3000 + overlapMs, fade ? overlapMs : 0);
    const int second = first + samples(1000 + gapMs);
    play(rec, second, 8000, 9000, fade ? overlapMs : 0);
    rec.resize(rec.size() + samples(200));
    const chirp::Reading r = chirp::read(rec, {true, 0}, 1.0);
    QCOMPARE(r.seams.size(), 1);
    const chirp::Seam &s = r.seams.first();
    const QString what = QString("end %1, start %2, together %3 ms, silence %4 ms, click %5 dB")
                             .arg(s.endHeard).arg(s.startHeard).arg(s.overlapMs).arg(s.silenceMs).arg(s.clickDb);
    // Where both are heard, neither is heard alone: the old one alone to the overlap's start, the new
    // one alone from its end.
    const double alone = fade ? 0 : overlapMs;
    QVERIFY2(std::abs(s.endHeard - 3000) < 8, qPrintable(what));
    QVERIFY2(std::abs(s.startHeard - (8000 + alone)) < 8, qPrintable(what));
    // A fade is heard together only while both are loud enough: less than its length.
    if (fade) QVERIFY2(s.overlapMs <= overlapMs, qPrintable(what));
    else QVERIFY2(std::abs(s.overlapMs - overlapMs) < 2.5, qPrintable(what));
    QVERIFY2(std::abs(s.silenceMs - gapMs) < 1.0, qPrintable(what));
    // A hard cut has a click; a fade has none.
    if (fade) QVERIFY2(s.clickDb < -46, qPrintable(what));
    else QVERIFY2(s.clickDb > -46, qPrintable(what));
    QVERIFY2(r.steadyHighDb < -60, qPrintable(QString("steady %1 dB").arg(r.steadyHighDb)));
  }

  // A pause (the same sound goes on after silence) is no jump; at a rate, positions advance faster.
  void pauseIsNoJump() {
    QVector<float> rec(samples(100));
    play(rec, samples(100), 2000, 3000);
    play(rec, rec.size() + samples(300), 3000, 4000);
    const chirp::Reading r = chirp::read(rec, {true, 0}, 1.0);
    QVERIFY(r.seams.isEmpty());
    QVERIFY2(std::abs(r.dropoutMs - 300) < 5, qPrintable(QString::number(r.dropoutMs)));
  }
  void offsetShiftsPositions() {
    QVector<float> rec(samples(100));
    play(rec, samples(100), 2000, 3000);
    play(rec, rec.size(), 6000, 7000);
    const chirp::Reading r = chirp::read(rec, {true, 25}, 1.0);
    QCOMPARE(r.seams.size(), 1);
    QVERIFY(std::abs(r.seams.first().endHeard - 3025) < 8);
    QVERIFY(std::abs(r.seams.first().startHeard - 6025) < 8);
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestChirpReading)
#include "tst_chirp_reading.moc"
