// The texts of playlist rows and of the count label: meta line, duration badge, title and count.
#include "playlist/playlist_texts.h"
#include "test_env.h"

#include <QtTest>

// QtTest keeps table cells by their meta type, so this must come before the first addColumn or
// QFETCH of a MediaInfo.
Q_DECLARE_METATYPE(MediaInfo)

namespace {

MediaInfo info(qint64 duration, quint32 w, quint32 h, const QString &codec, qint64 bytes, bool video) {
  MediaInfo i;
  i.duration = duration;
  i.width = w;
  i.height = h;
  i.codec = codec;
  i.bytes = bytes;
  i.hasVideo = video;
  return i;
}

}  // namespace

class PlaylistTextsTest : public QObject {
  Q_OBJECT
 private slots:
  // The parts are joined by " · ", and a part that is not known disappears together with its
  // separator.
  void meta_data() {
    QTest::addColumn<MediaInfo>("record");
    QTest::addColumn<QString>("text");
    // Units are powers of 1000: 1234567890 bytes are 1.23 GB, shown with one decimal.
    QTest::newRow("1080p video, GB") << info(1000, 1920, 1080, "H.264", 1234567890, true)
                                     << "1920×1080 · H.264 · 1.2GB";
    QTest::newRow("audio, MB") << info(1000, 0, 0, "MP3", 5400000, false) << "오디오 · MP3 · 5.4MB";
    QTest::newRow("video without size") << info(1000, 0, 0, "HEVC", 20000000, true) << "HEVC · 20MB";
    // A picture size needs both sides; with one of them 0 it is left out.
    QTest::newRow("video with one side") << info(1000, 640, 0, "VP9", 0, true) << "VP9";
    // The unit is chosen before rounding. 999999 bytes are below 1,000,000, so they are shown in
    // KB, and 999.999 rounds to 1000.
    QTest::newRow("no codec") << info(1000, 320, 240, "", 999999, true) << "320×240 · 1000KB";
    QTest::newRow("1,000,000 bytes") << info(1, 0, 0, "FLAC", 1000000, false) << "오디오 · FLAC · 1.0MB";
    // Below 10 MB one decimal is shown, so 9.999999 becomes 10.0MB. From 10,000,000 bytes on the
    // decimal is dropped.
    QTest::newRow("9,999,999 bytes") << info(1, 0, 0, "", 9999999, false) << "오디오 · 10.0MB";
    QTest::newRow("10,000,000 bytes") << info(1, 0, 0, "", 10000000, false) << "오디오 · 10MB";
    // KB is used even below 1000 bytes: 0.999 rounds to 1.
    QTest::newRow("999 bytes") << info(1, 0, 0, "", 999, false) << "오디오 · 1KB";
    QTest::newRow("0 bytes: no size") << info(1, 0, 0, "AAC", 0, false) << "오디오 · AAC";
    QTest::newRow("negative bytes: no size") << info(1, 0, 0, "", -5, false) << "오디오";
    QTest::newRow("nothing known of a video") << info(-1, 0, 0, "", 0, true) << "";
  }
  void meta() {
    QFETCH(MediaInfo, record);
    QFETCH(QString, text);
    QCOMPARE(playlist::metaText(record), text);
    // A record wins over the extension.
    QCOMPARE(playlist::metaText(&record, "/m/clip.mkv"), text);
  }

  // Only a dot inside the file name with text on both sides splits off an extension. A dot in a
  // folder name, at the start or at the end does not, and the title then keeps the whole name.
  void names_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("extension");
    QTest::newRow("plain") << "/m/clip.mkv" << "clip" << "MKV";
    QTest::newRow("upper case") << "/m/CLIP.MKV" << "CLIP" << "MKV";
    QTest::newRow("mixed case ext") << "/m/a.Mp4" << "a" << "MP4";
    QTest::newRow("two dots") << "/m/show.s01e02.mp4" << "show.s01e02" << "MP4";
    QTest::newRow("korean") << "/영상/여름 휴가.mov" << "여름 휴가" << "MOV";
    QTest::newRow("no extension") << "/m/README" << "README" << "";
    QTest::newRow("dotted folder") << "/m.v/README" << "README" << "";
    QTest::newRow("hidden file") << "/m/.hidden" << ".hidden" << "";
    QTest::newRow("hidden with ext") << "/m/.hidden.mp4" << ".hidden" << "MP4";
    QTest::newRow("trailing dot") << "/m/name." << "name." << "";
  }
  void names() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(QString, extension);
    QCOMPARE(playlist::titleText(path), title);
    QCOMPARE(playlist::extensionText(path), extension);
    // Without a record the meta line is the extension.
    QCOMPARE(playlist::metaText(nullptr, path), extension);
  }

  void duration_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown") << -1LL << "";
    QTest::newRow("zero") << 0LL << "";
    // Any positive duration counts as known, so 1 ms gives 0:00, while 0 and -1 give no badge.
    QTest::newRow("1 ms") << 1LL << "0:00";
    QTest::newRow("7 s") << 7000LL << "0:07";
    // 3725 seconds are 3600 + 2 × 60 + 5. The hour appears only when there is one.
    QTest::newRow("1:02:05") << 3725000LL << "1:02:05";
  }
  void duration() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    const MediaInfo record = info(ms, 0, 0, "", 0, false);
    QCOMPARE(playlist::durationText(&record), text);
    QCOMPARE(playlist::durationText(nullptr), QString());
  }

  void count_data() {
    QTest::addColumn<QList<qint64>>("durations");  // -2: no record for that file
    QTest::addColumn<QString>("text");
    const qint64 none = -2;
    QTest::newRow("empty") << QList<qint64>{} << "비어 있음";
    // 1800000 + 1500000 + 425000 = 3725000 ms, which is 1:02:05.
    QTest::newRow("three known") << QList<qint64>{1800000, 1500000, 425000} << "3개 항목 · 1:02:05";
    // One file without a usable duration withholds the whole total, so a partial sum is never
    // shown as the length of the list.
    QTest::newRow("one without facts") << QList<qint64>{1800000, none, 425000} << "3개 항목";
    QTest::newRow("one without duration") << QList<qint64>{1800000, -1, 425000} << "3개 항목";
    QTest::newRow("one of zero length") << QList<qint64>{1800000, 0} << "2개 항목";
    QTest::newRow("short total") << QList<qint64>{61000} << "1개 항목 · 1:01";
    // The milliseconds are added before they are cut to seconds. 700 ms is a positive total, so
    // 0:00 is shown.
    QTest::newRow("sub-second total") << QList<qint64>{400, 300} << "2개 항목 · 0:00";
    QTest::newRow("single unknown") << QList<qint64>{none} << "1개 항목";
  }
  void count() {
    QFETCH(QList<qint64>, durations);
    QFETCH(QString, text);
    QList<QUrl> files;
    QHash<QString, MediaInfo> infos;
    for (int i = 0; i < durations.size(); ++i) {
      const QString path = QStringLiteral("/m/file%1.mp4").arg(i);
      files << QUrl::fromLocalFile(path);
      // Keyed by the local path, the same text the file's URL gives back; -2 leaves the file
      // without a record, unlike -1, which is a record without a duration.
      if (durations[i] != -2) infos.insert(path, info(durations[i], 0, 0, "", 0, false));
    }
    // A record of a file that is not listed any more does not count.
    infos.insert("/gone.mp4", info(5000, 0, 0, "", 0, false));
    QCOMPARE(playlist::countText(files, infos), text);
  }

  // The same label from a count and a ready total. An empty list ignores the total, and a total of
  // 0 is treated like an unknown one.
  void countFromTotal_data() {
    QTest::addColumn<qsizetype>("n");
    QTest::addColumn<qint64>("total");  // -1: unknown
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qsizetype(0) << 5000LL << "비어 있음";
    QTest::newRow("unknown") << qsizetype(12) << -1LL << "12개 항목";
    QTest::newRow("zero total") << qsizetype(2) << 0LL << "2개 항목";
    QTest::newRow("known") << qsizetype(2000) << 3600000LL << "2000개 항목 · 1:00:00";
  }
  void countFromTotal() {
    QFETCH(qsizetype, n);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    // The column holds a plain number, so -1 is turned into an empty optional here.
    QCOMPARE(playlist::countText(n, total < 0 ? std::nullopt : std::optional<qint64>(total)), text);
  }
};

NAVELTA_TEST_GUILESS_MAIN(PlaylistTextsTest)
#include "tst_playlist_texts.moc"
