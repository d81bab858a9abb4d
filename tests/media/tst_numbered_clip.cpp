// The numbered-stripes fixture that the picture-time and cutting tests read frames by: every
// container it is written into decodes (through the ffmpeg CLI) to pictures whose stripes give back
// the frame's own number, also when the picture is scaled and letterboxed as a view shows it.
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "clip_helpers.h"
#include "support/numbered_clip.h"
#include "test_media.h"

class NumberedClipTest : public QObject {
  Q_OBJECT
  QTemporaryDir temp;

 private slots:
  void readsBackTheFrameNumber_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("videoArgs");
    QTest::newRow("mp4") << "n.mp4" << QStringList{};
    QTest::newRow("mkv") << "n.mkv" << QStringList{};
    QTest::newRow("ts") << "n.ts" << QStringList{};
    QTest::newRow("avi") << "n.avi" << QStringList{};
    QTest::newRow("flv") << "n.flv" << QStringList{};
    QTest::newRow("mpeg-ps") << "n.mpg" << QStringList{"-c:v", "mpeg2video", "-q:v", "4", "-g", "25"};
    QTest::newRow("webm") << "n.webm" << QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "400k",
                                                     "-g", "25"};
  }
  void readsBackTheFrameNumber() {
    QFETCH(QString, name);
    QFETCH(QStringList, videoArgs);
    const QString clip = numbered::clip(temp.filePath(name), 3.0, 25, 25, "320x180", videoArgs);
    QVERIFY2(!clip.isEmpty(), qPrintable(name));
    for (const int frame : {0, 1, 37, 74}) {
      // Picked by its index in decoding order, so that no container's seeking can pick another.
      const QString png = temp.filePath("f.png");
      QFile::remove(png);
      QVERIFY(testmedia::ffmpeg({"-i", clip, "-vf", QString("select=eq(n\\,%1)").arg(frame), "-frames:v", "1", png}));
      const QImage picture(png);
      QVERIFY(!picture.isNull());
      QCOMPARE(numbered::frameNumber(picture), frame);
      // The same picture shrunk into a letterboxed view.
      QImage view(400, 400, QImage::Format_RGB32);
      view.fill(Qt::black);
      QPainter(&view).drawImage(QRect(0, 110, 400, 225), picture);
      QCOMPARE(numbered::frameNumber(view), frame);
    }
  }

  void blackOrBlendedPicturesReadAsUnknown() {
    QImage black(320, 180, QImage::Format_RGB32);
    black.fill(Qt::black);
    QCOMPARE(numbered::frameNumber(black), -1);
    QImage grey(320, 180, QImage::Format_RGB32);
    grey.fill(QColor(140, 140, 140));
    QCOMPARE(numbered::frameNumber(grey), -1);
  }
};

QTEST_GUILESS_MAIN(NumberedClipTest)
#include "tst_numbered_clip.moc"
