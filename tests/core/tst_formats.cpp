/*
 * Checks the text formatters, the engine's start arguments and options, and the filter for its log
 * messages against fixed expected values. A slot ending in _data fills a table, and Qt Test runs
 * the slot of the same name once per row, fetching the columns by name. Two tests change state
 * shared by the whole process, the numeric locale and the standard error descriptor, and put it
 * back before their results are compared, because a failing check leaves the slot at once.
 */
#include "core/engine.h"
#include "core/formats.h"
#include "core/seek_log.h"
#include "test_env.h"

#include <QFileInfo>
#include "child_process.h"
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <clocale>
#include <memory>
#include <string>
#include <QtTest>
#include <cstdarg>
#include <unistd.h>

class TestFormats : public QObject {
  Q_OBJECT
 private slots:
  void timeTextTable_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0LL << "0:00";
    QTest::newRow("negative") << -5000LL << "0:00";
    QTest::newRow("truncates") << 1999LL << "0:01";
    QTest::newRow("61 s") << 61000LL << "1:01";
    // 3599999 ms is 3599 whole seconds, the last value without an hours field; one millisecond
    // more gives 1:00:00.
    QTest::newRow("minutes not reduced") << 3599999LL << "59:59";
    QTest::newRow("one hour") << 3600000LL << "1:00:00";
    QTest::newRow("remaining example") << 3639000LL << "1:00:39";
    QTest::newRow("long") << 360000000LL << "100:00:00";
  }
  void timeTextTable() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(timeText(ms), text);
  }

  void sizeTextTable_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("small") << 999LL << "1KB";
    QTest::newRow("below half a KB") << 400LL << "1KB";
    QTest::newRow("zero") << 0LL << "1KB";
    // The unit is chosen before rounding: 999999 bytes is still below 1 MB and reads 1000KB. In
    // the same way 9999999 bytes keeps the decimal used below 10 MB and reads 10.0MB, while
    // 10000000 reads 10MB.
    QTest::newRow("999,999") << 999999LL << "1000KB";
    QTest::newRow("9,999,999") << 9999999LL << "10.0MB";
    QTest::newRow("kb") << 512000LL << "512KB";
    QTest::newRow("1 MB") << 1000000LL << "1.0MB";
    QTest::newRow("9.99 MB") << 9990000LL << "10.0MB";
    QTest::newRow("10 MB") << 10000000LL << "10MB";
    QTest::newRow("999 MB") << 999000000LL << "999MB";
    QTest::newRow("1 GB") << 1000000000LL << "1.0GB";
    QTest::newRow("2.5 GB") << 2500000000LL << "2.5GB";
  }
  void sizeTextTable() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(sizeText(bytes), text);
  }

  void badgeTable_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QString>("text");
    // Either side can earn a badge: 3800x100 is 4K by its long side alone, 2000x2000 by its short
    // side, since a long side of 2560 gives only 1440p. 1080x1920 shows that orientation does not
    // count.
    QTest::newRow("3840x1600") << 3840 << 1600 << "4K";
    QTest::newRow("2000x2000") << 2000 << 2000 << "4K";
    QTest::newRow("3800x100") << 3800 << 100 << "4K";
    QTest::newRow("2560x1440") << 2560 << 1440 << "1440p";
    QTest::newRow("1080x1920") << 1080 << 1920 << "1080p";
    QTest::newRow("1920x1000") << 1920 << 1000 << "1080p";
    QTest::newRow("1280x720") << 1280 << 720 << "720p";
    QTest::newRow("700x700") << 700 << 700 << "720p";
    QTest::newRow("854x480") << 854 << 480 << "480p";
    QTest::newRow("320x240") << 320 << 240 << "240p";
  }
  void badgeTable() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QString, text);
    QCOMPARE(resolutionBadge(w, h), text);
  }

  void engineArgumentsInOrder() {
    QCOMPARE(engineArguments(), (QStringList{"--ignore-config", "--no-media-library", "--no-video-title-show", "--no-osd",
                                             "--no-snapshot-preview", "--vout=vmem", "--file-caching=120"}));
    // The deleter releases the instance even when the check below fails and leaves the slot.
    const std::unique_ptr<libvlc_instance_t, void (*)(libvlc_instance_t *)> engine(
        createEngine(QCoreApplication::applicationDirPath()), libvlc_release);
    QVERIFY(engine);  // the real engine accepts them
  }

  // The engine reads the start option with a decimal point; a comma-decimal locale must not
  // turn 12.345 s into "12,345", which the engine reads as 12.
  void startOptionIgnoresTheLocale() {
    QTemporaryDir locales;
    ChildProcess make;
    make.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
    if (!make.waitForFinished(60000) || make.exitCode() != 0 || !QFileInfo(locales.filePath("de_DE.UTF-8")).isDir())
      QSKIP("localedef cannot build a comma-decimal locale here");
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    // Copied into a string because later setlocale calls may overwrite the buffer that the
    // returned pointer refers to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    QVERIFY(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
    char probe[32];
    // Without this probe the test would also pass if the new locale had no effect on number
    // formatting.
    std::snprintf(probe, sizeof probe, "%.3f", 12.345);
    const QByteArray commaLocale(probe);
    const QByteArray option = startTimeOption(12345);
    const QByteArray small = startTimeOption(5);
    // Restored before the comparisons, so that a failing one cannot leave the comma locale to the
    // tests that follow.
    std::setlocale(LC_NUMERIC, before.c_str());
    qunsetenv("LOCPATH");
    QCOMPARE(commaLocale, QByteArray("12,345"));  // the locale really writes a comma
    QCOMPARE(option, QByteArray(":start-time=12.345"));
    QCOMPARE(small, QByteArray(":start-time=0.005"));
  }

  // The spare's decoder cap: four threads up to 1080p either way round, the engine's choice above
  // and without a picture.
  void spareDecoder_data() {
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<QByteArray>("option");
    const QByteArray four(":avcodec-threads=4");
    QTest::newRow("no picture") << 0u << 0u << QByteArray();
    QTest::newRow("no height") << 1920u << 0u << QByteArray();
    QTest::newRow("360p") << 640u << 360u << four;
    QTest::newRow("1080p") << 1920u << 1080u << four;
    // Coded heights are often rounded up to a multiple of 16, and 68 * 16 = 1088, so this still
    // has to count as 1080p.
    QTest::newRow("1080p, coded height") << 1920u << 1088u << four;
    QTest::newRow("portrait 1080p") << 1080u << 1920u << four;
    QTest::newRow("2K DCI") << 2048u << 1080u << QByteArray();
    QTest::newRow("4K") << 3840u << 2160u << QByteArray();
    // The product, 1.6e19, fits neither 32 bits nor a signed 64-bit integer; a wrapped area could
    // look small and wrongly select the cap.
    QTest::newRow("no overflow") << 4000000000u << 4000000000u << QByteArray();
  }
  void spareDecoder() {
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QTEST(spareDecoderOption(width, height), "option");
  }

  void seekLogFilter_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("kept");
    QTest::newRow("seeking") << QByteArray("ts: seeking with 12%") << true;
    QTest::newRow("decoder") << QByteArray("Decoder wait done in 3 ms") << true;
    QTest::newRow("vout") << QByteArray("reusing provided vout") << true;
    QTest::newRow("preroll") << QByteArray("end of video preroll") << true;
    QTest::newRow("decoder threads") << QByteArray("allowing 4 thread(s) for decoding") << true;
    QTest::newRow("other") << QByteArray("buffering done") << false;
    QTest::newRow("case matters") << QByteArray("Seeking With") << false;
    // The marker is 12 bytes long, so the message stays at 600 bytes. Here it covers bytes 520 to
    // 531, past the part that is searched; below it covers 400 to 411 and is found.
    QByteArray late(600, 'x');
    late.replace(520, 12, "seeking with");
    QTest::newRow("beyond 511 bytes") << late << false;
    QByteArray early(600, 'x');
    early.replace(400, 12, "seeking with");
    QTest::newRow("within 511 bytes") << early << true;
  }
  void seekLogFilter() {
    QFETCH(QByteArray, message);
    QFETCH(bool, kept);
    // The message goes in as an argument of "%s", so the percent sign in "12%" is not parsed as a
    // conversion.
    const QByteArray line = logThroughSeekLog("%s", message.constData());
    QCOMPARE(!line.isEmpty(), kept);
    if (kept) {
      QVERIFY(line.startsWith("  +"));
      QVERIFY(line.contains(" ms  "));
      QVERIFY(line.endsWith("\n"));
      // At most 511 bytes of message, plus room for the time prefix and the newline.
      QVERIFY(line.size() <= 511 + 40);
    }
  }

 private:
  static void callSeekLog(const char *format, ...) {
    va_list args;
    va_start(args, format);
    seekLog(nullptr, 0, nullptr, format, args);
    va_end(args);
  }
  // Runs seekLog with standard error redirected into a file and returns what it wrote.
  static QByteArray logThroughSeekLog(const char *format, const char *text) {
    QTemporaryFile capture;
    // This text is not empty and lacks the "  +" prefix, so rows that expect a kept message and
    // rows that expect a dropped one both fail.
    if (!capture.open()) return "capture failed";
    // Flushed before the switch so that older buffered output goes to the real standard error, and
    // again before switching back so that the new output lands in the file.
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    callSeekLog(format, text);
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The duplicated descriptor shares its file offset with the capture file, so reading has to
    // start from the beginning again.
    capture.seek(0);
    return capture.readAll();
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestFormats)
#include "tst_formats.moc"
