// Which subtitle files belong to a media file (by name, not by the engine's loose likeness), the
// names the track menus show, and which files are transport streams.
#include "core/subtitle_files.h"
#include "test_env.h"
#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks three functions: which subtitle names go with a media name, how an engine track name
// reads in a menu, and whether a file's content is a transport stream. QtTest calls each _data
// slot first and then runs the slot of the same name once per row, fetching the columns by name.
// Name matching is tried on plain string lists and then once on a real folder; the stream check
// generates its clips. The rows share no state, and each slot that needs files makes its own
// temporary folder.
class TestSubtitleFiles : public QObject {
  Q_OBJECT
 private slots:
  void matching_data() {
    QTest::addColumn<QString>("media");
    QTest::addColumn<QStringList>("folder");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("same base name") << "영상.mkv" << QStringList{"영상.srt", "다른 영상.srt", "영상.mkv"}
                                    << QStringList{"영상.srt"};
    QTest::newRow("another file's subtitles") << "노래.mp3" << QStringList{"에피소드 1.srt", "노래 가사.srt"}
                                              << QStringList{};
    QTest::newRow("a recording beside another's") << "녹화.ts" << QStringList{"다른 영상.srt"} << QStringList{};
    // Plain string order would put 영상.en.srt before 영상.srt, since e sorts before s; the file
    // without a language part must still lead, and the rest follow by name.
    QTest::newRow("language parts, plain first")
        << "영상.mkv" << QStringList{"영상.ko.srt", "영상.en.srt", "영상.srt", "영상.kor.ass"}
        << QStringList{"영상.srt", "영상.en.srt", "영상.ko.srt", "영상.kor.ass"};
    QTest::newRow("regions and scripts")
        << "movie.mp4" << QStringList{"movie.pt_BR.srt", "movie.en-US.vtt", "movie.zh-Hans.ass", "movie.es-419.srt"}
        << QStringList{"movie.en-US.vtt", "movie.es-419.srt", "movie.pt_BR.srt", "movie.zh-Hans.ass"};
    // The part after the base name must look like a language code: kor is accepted in the row
    // above, while korean, 감독판, an empty part and a second part after ko are refused.
    QTest::newRow("names that only begin alike")
        << "영상.mkv" << QStringList{"영상 2.srt", "영상2.srt", "영상.ko.2.srt", "영상.감독판.srt", "영상.korean.srt", "영상..srt"}
        << QStringList{};
    QTest::newRow("extensions in any case") << "a.mkv" << QStringList{"a.SRT", "a.Ko.VTT"} << QStringList{"a.SRT", "a.Ko.VTT"};
    QTest::newRow("not subtitle files") << "a.mkv" << QStringList{"a.txt", "a.idx", "a.nfo", "a.srt.bak", "a"}
                                        << QStringList{};
    // Only the last suffix comes off the media name, so the base is show.s01e02 and the shorter
    // show.srt does not belong to it.
    QTest::newRow("dots in the base name") << "show.s01e02.mkv" << QStringList{"show.s01e02.srt", "show.srt", "show.s01e02.ko.srt"}
                                           << QStringList{"show.s01e02.srt", "show.s01e02.ko.srt"};
    QTest::newRow("no extension") << "영상" << QStringList{"영상.srt"} << QStringList{"영상.srt"};
    QTest::newRow("spaces, dollar and a line break")
        << "a $HOME\nb.ts" << QStringList{"a $HOME\nb.srt", "a $HOME.srt", "a.srt"} << QStringList{"a $HOME\nb.srt"};
    QTest::newRow("numbers in natural order") << "v.mp4" << QStringList{"v.ko.srt", "v.en.srt"}
                                              << QStringList{"v.en.srt", "v.ko.srt"};
  }
  void matching() {
    QFETCH(QString, media);
    QFETCH(QStringList, folder);
    QFETCH(QStringList, expected);
    QCOMPARE(subtitleFilesFor(media, folder), expected);
  }

  // Read from the folder itself: folders named like subtitle files are not files.
  void besideTheFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + "/영상 $HOME";
    // This folder's name would match as a Korean subtitle, so its absence from the result below
    // shows that directories are skipped.
    QVERIFY(QDir().mkpath(folder + "/영상.ko.srt"));
    for (const char *name : {"영상.mp4", "영상.srt", "영상.en.srt", "다른 영상.srt"}) {
      QFile f(folder + "/" + QString::fromUtf8(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Results are full paths, plain name first. The parentheses keep the commas inside the braces
    // from splitting the macro's arguments.
    QCOMPARE(subtitleFilesBeside(folder + "/영상.mp4"), (QStringList{folder + "/영상.srt", folder + "/영상.en.srt"}));
    QCOMPARE(subtitleFilesBeside(dir.path() + "/missing/영상.mp4"), QStringList{});
  }

  void trackTitles_data() {
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("expected");
    QTest::newRow("subtitle") << "Track 1" << false << "자막 1";
    QTest::newRow("audio") << "Track 2" << true << "오디오 2";
    QTest::newRow("with a language") << "Track 1 - [Korean]" << false << "자막 1 - [Korean]";
    QTest::newRow("the file's own name") << "Commentary - [English]" << true << "Commentary - [English]";
    QTest::newRow("off") << "Disable" << false << "Disable";
    // The prefix alone is not enough: Tracker starts with Track but has no number after it, so it
    // stays as it is.
    QTest::newRow("a name that begins alike") << "Tracker" << true << "Tracker";
    QTest::newRow("empty") << "" << false << "";
  }
  void trackTitles() {
    QFETCH(QString, engine);
    QFETCH(bool, audio);
    QFETCH(QString, expected);
    QCOMPARE(trackTitle(engine, audio), expected);
  }

  void transportStreams_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("expected");
    QTest::newRow("transport stream") << "ts" << true;
    QTest::newRow("M2TS") << "m2ts" << true;
    QTest::newRow("MP4 named .ts") << "mp4" << false;
    QTest::newRow("empty") << "empty" << false;
    // No branch in the test handles this kind, so the path is never created.
    QTest::newRow("missing") << "missing" << false;
  }
  void transportStreams() {
    QFETCH(QString, kind);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    // The name ends in .ts for every kind, so the extension cannot decide the answer.
    const QString path = dir.path() + "/clip.ts";
    if (kind == "ts") QVERIFY(!testmedia::videoClip(path, 1, "160x120", {"-f", "mpegts"}).isEmpty());
    if (kind == "m2ts") QVERIFY(!testmedia::videoClip(path, 1, "160x120", {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}).isEmpty());
    if (kind == "mp4") QVERIFY(!testmedia::videoClip(path, 1, "160x120", {"-f", "mp4"}).isEmpty());
    // The temporary QFile closes at the end of the statement and leaves a zero-length file.
    if (kind == "empty") QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    QCOMPARE(looksLikeTransportStream(path), expected);
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestSubtitleFiles)
#include "tst_subtitle_files.moc"
