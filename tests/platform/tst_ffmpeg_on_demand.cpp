// FFmpeg's format and codec libraries are not loaded at start (they keep some 18 MB resident
// through the ninety libraries they bring), and the first calls, also from several threads at
// once, load them and reach the real functions.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

namespace {
bool mapped(const char *library) {
  QFile maps("/proc/self/maps");
  if (!maps.open(QIODevice::ReadOnly)) return false;
  return maps.readAll().contains(library);
}

// The duration in milliseconds FFmpeg reads from the file's header and first packets; -1 on failure.
qint64 probedDuration(const QByteArray &path) {
  AVFormatContext *context = nullptr;
  if (avformat_open_input(&context, path.constData(), nullptr, nullptr) < 0) return -1;
  qint64 duration = -1;
  if (avformat_find_stream_info(context, nullptr) >= 0 && context->duration > 0) {
    // A decoder for the video stream must be found and opened too (that part lives in libavcodec).
    const AVCodec *decoder = nullptr;
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    AVCodecContext *codec = stream >= 0 && decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (codec && avcodec_parameters_to_context(codec, context->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0)
      duration = context->duration / 1000;
    avcodec_free_context(&codec);
  }
  avformat_close_input(&context);
  return duration;
}
}  // namespace

class FFmpegOnDemandTest : public QObject {
  Q_OBJECT
 private slots:
  void loadedOnFirstUseFromSeveralThreads();
};

void FFmpegOnDemandTest::loadedOnFirstUseFromSeveralThreads() {
  QVERIFY2(!mapped("/libavformat.so"), "libavformat was loaded at start");
  QVERIFY2(!mapped("/libavcodec.so"), "libavcodec was loaded at start");

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString clip = dir.filePath("clip.mp4");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2",
                          "-c:v", "libx264", "-pix_fmt", "yuv420p", clip});
  QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);

  // Four threads make their first FFmpeg calls at the same moment.
  std::atomic<bool> go{false};
  std::vector<qint64> durations(4, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < durations.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      durations[i] = probedDuration(QFile::encodeName(clip));
    });
  go = true;
  for (std::thread &t : threads) t.join();
  for (qint64 d : durations) QVERIFY2(d >= 1900 && d <= 2100, qPrintable(QString("duration %1 ms").arg(d)));
  QVERIFY(mapped("/libavformat.so"));
  QVERIFY(mapped("/libavcodec.so"));
}

QTEST_GUILESS_MAIN(FFmpegOnDemandTest)
#include "tst_ffmpeg_on_demand.moc"
