// Reading yt-dlp's combined output: saved file, error and progress lines, undecodable bytes,
// white space, replacement by later lines, lines split across reads at any point, and the bound
// on what a process printing without line breaks makes the reader hold.
#include <QTest>

#include "download/output_reader.h"
#include "support/test_env.h"

using download::OutputReader;

namespace {

// Holds what one pass over a stream left behind. The three strings are the reader's final values,
// so of several matching lines just the last shows, and an empty string stands for no accepted
// line of that kind.
struct Outcome {
  QString file, error, usageError;
  QStringList progress;  // every progress line, in order
};

// Feeds the stream in pieces of `piece` bytes; collects what each feed and the end report.
Outcome read(const QByteArray &stream, qsizetype piece) {
  // A new reader for each call keeps a partial line from one piece size out of the next run.
  OutputReader reader;
  Outcome out;
  for (qsizetype at = 0; at < stream.size(); at += piece) {
    // sliced() needs a range inside the data, so qMin shortens the last piece: 10 bytes in pieces
    // of 7 are fed as 7 and then 3. An empty stream skips the loop and goes straight to finish().
    const QString line = reader.feed(QByteArrayView(stream).sliced(at, qMin(piece, stream.size() - at)));
    // One feed returns at most one progress line, so this list is complete only if no piece
    // completes two of them. Pieces of one byte guarantee that.
    if (!line.isEmpty()) out.progress << line;
  }
  // Must come before the getters below. A last line without a line break counts only once the end
  // is reported; the "unterminated last line" row would otherwise still show /tmp/a.mp4.
  if (const QString line = reader.finish(); !line.isEmpty()) out.progress << line;
  out.file = reader.file();
  out.error = reader.error();
  out.usageError = reader.usageError();
  return out;
}

}  // namespace

// Qt Test pairs lines_data() with lines() by name and runs lines() once per row; the other slots
// run once, each with readers of its own.
class TestOutputReader : public QObject {
  Q_OBJECT
 private slots:
  void lines_data();
  void lines();
  void oneFeedReportsTheLastProgress();
  void overlongLinesStayBounded();
  void lineAtTheLimitIsRead();
};

void TestOutputReader::lines_data() {
  QTest::addColumn<QByteArray>("stream");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("error");
  QTest::addColumn<QString>("usageError");
  QTest::addColumn<QStringList>("progress");

  QTest::newRow("saved file") << QByteArray("[generic] x: Downloading webpage\nFILE:/tmp/a b [x].mp4\n")
                              << "/tmp/a b [x].mp4" << "" << "" << QStringList();
  QTest::newRow("Korean path") << QByteArray("FILE:/tmp/영상 [1].mp4\n") << "/tmp/영상 [1].mp4" << "" << ""
                               << QStringList();
  // yt-dlp's JSON form of the path: escaped line breaks, quotes and non-ASCII characters, spaces
  // at its ends kept; a quoted value that does not parse names no file.
  QTest::newRow("JSON path with a line break") << QByteArray("FILE:\"/tmp/a\\nb/\\uc601\\uc0c1 [1].mp4\"\n")
                                               << "/tmp/a\nb/영상 [1].mp4" << "" << "" << QStringList();
  QTest::newRow("JSON path with quotes, spaces at its ends")
      << QByteArray("FILE:\" /tmp/\\\"q\\\" \\r .mp4 \"\n") << " /tmp/\"q\" \r .mp4 " << "" << "" << QStringList();
  QTest::newRow("JSON path cut short") << QByteArray("FILE:\"/tmp/a\nb.mp4\"\n") << "" << "" << "" << QStringList();
  QTest::newRow("trailing spaces and CRLF") << QByteArray("  FILE:/tmp/x.mp4 \t \r\n") << "/tmp/x.mp4" << ""
                                            << "" << QStringList();
  QTest::newRow("later file replaces earlier") << QByteArray("FILE:/tmp/first.mp4\nFILE:/tmp/second.mp4\n")
                                               << "/tmp/second.mp4" << "" << "" << QStringList();
  QTest::newRow("unterminated last line") << QByteArray("FILE:/tmp/a.mp4\nFILE:/tmp/b.mp4") << "/tmp/b.mp4"
                                          << "" << "" << QStringList();
  QTest::newRow("error line") << QByteArray("  ERROR: [generic] Unable to download webpage  \n") << ""
                              << "ERROR: [generic] Unable to download webpage" << "" << QStringList();
  QTest::newRow("later error replaces earlier") << QByteArray("ERROR: one\nother\nERROR: two\n") << ""
                                                << "ERROR: two" << "" << QStringList();
  QTest::newRow("lower-case error is no error") << QByteArray("error: nothing\nError: nothing\n") << "" << ""
                                                << "" << QStringList();
  QTest::newRow("progress") << QByteArray("[download] Destination: x\n  0.0%\n 42.5%\r100.0%\n")
                            << "" << "" << "" << QStringList{"0.0%", "42.5%", "100.0%"};
  QTest::newRow("percent inside a line") << QByteArray("50% done\n") << "" << "" << "" << QStringList();
  QTest::newRow("file ending in percent") << QByteArray("FILE:/tmp/100%\n") << "/tmp/100%" << "" << ""
                                          << QStringList();
  QTest::newRow("undecodable file line") << QByteArray("FILE:/tmp/good.mp4\nFILE:/tmp/\xff\xfe.mp4\n")
                                         << "/tmp/good.mp4" << "" << "" << QStringList();
  QTest::newRow("undecodable error line") << QByteArray("ERROR: \xc3\x28 broken\n") << "" << "" << ""
                                          << QStringList();
  QTest::newRow("undecodable progress line") << QByteArray("\xe2\x82 50%\n 60%\n") << "" << "" << ""
                                             << QStringList{"60%"};
  QTest::newRow("undecodable noise between") << QByteArray("\x80\x81\x82\nFILE:/tmp/a.mp4\n\xff\n")
                                             << "/tmp/a.mp4" << "" << "" << QStringList();
  QTest::newRow("usage error") << QByteArray("Usage: yt-dlp [OPTIONS] URL [URL...]\n\n"
                                             "yt-dlp: error: no such option: --progress-delta\n")
                               << "" << "" << "yt-dlp: error: no such option: --progress-delta" << QStringList();
  QTest::newRow("usage error after an error line") << QByteArray("ERROR: x\nyt-dlp: error: no such option: --y\n")
                                                   << "" << "ERROR: x" << "yt-dlp: error: no such option: --y"
                                                   << QStringList();
  QTest::newRow("everything") << QByteArray("  3.0%\nFILE:/a\nERROR: x\n 99.9%\nFILE:/b\n") << "/b"
                              << "ERROR: x" << "" << QStringList{"3.0%", "99.9%"};
  QTest::newRow("empty stream") << QByteArray() << "" << "" << "" << QStringList();
}

void TestOutputReader::lines() {
  QFETCH(QByteArray, stream);
  QFETCH(QString, file);
  QFETCH(QString, error);
  QFETCH(QString, usageError);
  QFETCH(QStringList, progress);
  // Byte by byte splits every line and every UTF-8 sequence; 3 and 7 split them elsewhere.
  for (qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(7)}) {
    const Outcome out = read(stream, piece);
    QCOMPARE(out.file, file);
    QCOMPARE(out.error, error);
    QCOMPARE(out.usageError, usageError);
    // Larger pieces may complete several lines in one feed, which returns just the last progress,
    // so the full list is compared for single bytes only.
    if (piece == 1) QCOMPARE(out.progress, progress);
  }
}

void TestOutputReader::oneFeedReportsTheLastProgress() {
  OutputReader reader;
  // The lines after " 2.0%" and " 3.0%" that are no progress do not clear the result.
  QCOMPARE(reader.feed(" 1.0%\n 2.0%\nFILE:/x\n 3.0%\nother\n"), QString("3.0%"));
  // The result covers this feed alone; the earlier 3.0% is not reported again.
  QCOMPARE(reader.feed("no progress here\n"), QString());
  QCOMPARE(reader.feed(" 4.0"), QString());  // not complete yet
  // Raw bytes are counted before trimming: the space, "4", "." and "0" make 4.
  QCOMPARE(reader.pendingBytes(), 4);
  QCOMPARE(reader.feed("%\n"), QString("4.0%"));
  QCOMPARE(reader.file(), QString("/x"));
}

void TestOutputReader::overlongLinesStayBounded() {
  OutputReader reader;
  QVERIFY(reader.feed("FILE:/tmp/kept.mp4\n").isEmpty());
  // Megabytes without a line break, in pieces of the size a pipe delivers; an overlong line that
  // looks like a file line and ends in "%" must not count either.
  const QByteArray chunk(64 * 1024, 'x');
  QVERIFY(reader.feed("FILE:/tmp/overlong").isEmpty());
  // 160 pieces of 64 KiB add up to 10 MiB in a single line.
  for (int i = 0; i < 160; ++i) {
    QVERIFY(reader.feed(chunk).isEmpty());
    // Checked after each piece, since growth in between would go unseen at the end. One byte above
    // the limit is enough to tell a line that is too long from one exactly at the limit.
    QVERIFY2(reader.pendingBytes() <= OutputReader::lineLimit + 1, qPrintable(QString::number(reader.pendingBytes())));
  }
  // This feed alone would look like progress. It is the tail of the overlong line, so the reader
  // must still know that the line's start was too long.
  QVERIFY(reader.feed("50%\n").isEmpty());
  QCOMPARE(reader.file(), QString("/tmp/kept.mp4"));
  // The line break ends the overlong state as well; anything left over would spoil the next line.
  QCOMPARE(reader.pendingBytes(), 0);
  // One huge piece at once is bounded too, and the lines after it are read again.
  const QByteArray huge = QByteArray(3 * 1024 * 1024, '\xff') + "\n 7.0%\nFILE:/tmp/after.mp4\nERROR: late";
  QCOMPARE(reader.feed(huge), QString("7.0%"));
  // Only "ERROR: late" is still waiting here, as no line break followed it.
  QVERIFY(reader.pendingBytes() <= OutputReader::lineLimit + 1);
  // finish() takes in the waiting error line but returns progress only, hence the empty result.
  QVERIFY(reader.finish().isEmpty());
  QCOMPARE(reader.file(), QString("/tmp/after.mp4"));
  QCOMPARE(reader.error(), QString("ERROR: late"));
}

void TestOutputReader::lineAtTheLimitIsRead() {
  // The two fives are the lengths of "FILE:" and "/tmp/". All characters are ASCII, so characters
  // and bytes count the same.
  const QString path = "/tmp/" + QString(OutputReader::lineLimit - 5 - 5, QChar('a'));
  const QByteArray atLimit = "FILE:" + path.toUtf8();
  QCOMPARE(atLimit.size(), OutputReader::lineLimit);
  OutputReader reader;
  reader.feed(atLimit.left(1000));
  // The line break does not count towards the limit, and the length is that of the joined line,
  // not of either piece.
  reader.feed(atLimit.mid(1000) + "\n");
  QCOMPARE(reader.file(), path);
  // Before its line break this line has the 6 bytes of "FILE:/" plus lineLimit more. Dropping it
  // must leave the earlier path in place.
  reader.feed("FILE:/" + QByteArray(OutputReader::lineLimit, 'b') + "\n");
  QCOMPARE(reader.file(), path);  // one byte over: dropped
}

NAVELTA_TEST_GUILESS_MAIN(TestOutputReader)
#include "tst_output_reader.moc"
