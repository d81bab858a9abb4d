// The cut-and-save flow driven through the real window: Ctrl+E, the menu items and the cut
// button, the progress sheet, the result alert and its three choices, with the real exporter
// (FFmpeg and libvlc) on clips made by ffmpeg, the freedesktop trash of the test HOME and a
// private D-Bus session bus for the file-manager reveal.
#include "core/formats.h"
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "export_test_support.h"
#include "open_dialogs.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "playlist/playlist.h"
#include "platform/serial_queue.h"
#include "segments/cut_flow.h"
#include "segments/cut_folders.h"
#include "segments/segment_exporter.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/player_window.h"
#include "media/media_timeline.h"
#include "ui/playlist_table.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>

namespace {

const QString kNothingMarked = QStringLiteral("[ 와 ] 키로 남길 구간을 먼저 지정하세요");
const QString kSaved = QStringLiteral("잘라낸 파일을 저장했습니다");
const QString kFailed = QStringLiteral("잘라 저장하지 못했습니다");
const QString kTrashFailed = QStringLiteral("원본을 휴지통으로 옮기지 못했습니다 · ");

// A dbus-daemon of this test alone (no service activation), started before the application.
struct PrivateBus {
  pid_t pid = 0;
  QByteArray address;
  QString configPath;
  void start(const QString &folder) {
    configPath = folder + "/bus.conf";
    QFile conf(configPath);
    if (!conf.open(QIODevice::WriteOnly)) return;
    conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=" +
               folder.toUtf8() +
               "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    conf.close();
    const QByteArray cmd = "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file='" + configPath.toUtf8() + "'";
    FILE *out = popen(cmd.constData(), "r");
    if (!out) return;
    char line[1024];
    if (fgets(line, sizeof line, out)) address = QByteArray(line).trimmed();
    if (fgets(line, sizeof line, out)) pid = pid_t(QByteArray(line).trimmed().toLongLong());
    pclose(out);
    if (!address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  }
  ~PrivateBus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};
PrivateBus bus;

// A stand-in file manager on the bus: records what it was asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QList<QStringList> shown;
 public slots:
  void ShowItems(const QStringList &uris, const QString &) { shown.append(uris); }
};

// Receives what QDesktopServices::openUrl would hand to the desktop.
class OpenRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl &url) { opened.append(url); }
};

// The cut flow's host without a Player: a playlist, a bare window and a retirement queue of its
// own; it records what the flow asks of the program.
class BareCutHost final : public CutHost {
 public:
  Playlist list;
  QWidget shell;
  platform::SerialQueue queue{QStringLiteral("org.navelta.test.retire")};
  QList<seg::Segment> marks;
  qint64 generation = 0;
  QStringList calls;          // releaseCurrentFile, load N, forgetCurrentFile, showEmpty
  QStringList presentAtRelease;  // whether each file of the list was still on disk then
  QStringList toasts;

  libvlc_instance_t *engine() const override { return nullptr; }
  Playlist &playlist() override { return list; }
  void filesChanged() override {}
  const QList<seg::Segment> &segments() const override { return marks; }
  QWidget *window() const override { return const_cast<QWidget *>(&shell); }
  void hidePreview() override {}
  void toast(const QString &text, double) override { toasts << text; }
  void alert(const QString &, const QString &) override {}
  void releaseCurrentFile() override {
    ++generation;
    calls << QStringLiteral("releaseCurrentFile");
    for (const QUrl &file : list.files) presentAtRelease << (QFile::exists(file.toLocalFile()) ? "on disk" : "gone");
  }
  qint64 loadGeneration() const override { return generation; }
  platform::SerialQueue &retirement() override { return queue; }
  void load(qint64 row) override {
    calls << QStringLiteral("load %1").arg(row);
    list.index = row;
  }
  void forgetCurrentFile() override { calls << QStringLiteral("forgetCurrentFile"); }
  void showEmpty() override { calls << QStringLiteral("showEmpty"); }
};

QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }
QList<QUrl> urls(const QStringList &paths) {
  QList<QUrl> list;
  for (const QString &p : paths) list << url(p);
  return list;
}

}  // namespace

class TestCutFlow : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QTemporaryDir work;
  int folders = 0;
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made
  FakeFileManager fileManager;
  OpenRecorder desktop;

  QString clip(const QString &name) const { return media.filePath(name); }
  // A new folder with copies of the clips: pairs of (generated clip, name in the folder).
  QString folderWith(const QList<QPair<QString, QString>> &copies) {
    const QString dir = work.filePath(QString("f%1").arg(++folders));
    QDir().mkpath(dir);
    for (const auto &[from, name] : copies)
      if (!QFile::copy(clip(from), dir + "/" + name)) return QString();
    return dir;
  }
  void emptyPlaylist() { playerfixture::emptyPlaylist(access); }
  // The playlist made of these files, the first one playing.
  void play(const QStringList &paths) {
    testdialogs::closeDialogs(access.window());
    emptyPlaylist();
    const qint64 g = access.generation();
    p->addURLs(urls(paths));
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.playlist().count() == paths.size(), 10000);
    QCOMPARE(access.playlist().files, urls(paths));
    QCOMPARE(access.playlist().index, qint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player && access.session().player->playing() && p->length() > 0, 10000);
  }
  void mark(const seg::SegmentList &segments) {
    access.segmentState().segments = segments;
    access.saveSegments();
  }
  void pressCtrlE() { QTest::keyClick(access.window()->windowHandle(), Qt::Key_E, Qt::ControlModifier); }
  static QMessageBox *alert(const QString &message) {
    for (QWidget *w : testdialogs::openDialogs())
      if (auto *box = qobject_cast<QMessageBox *>(w); box && box->text() == message) return box;
    return nullptr;
  }
  static QPushButton *button(QMessageBox *box, const QString &title) {
    for (QAbstractButton *b : box->buttons())
      if (b->text() == title) return qobject_cast<QPushButton *>(b);
    return nullptr;
  }
  // Waits until the cut has reported and its alert is up.
  void waitForResult() {
    QTRY_VERIFY_WITH_TIMEOUT(!access.cut().running(), 180000);
    QTRY_VERIFY_WITH_TIMEOUT(alert(kSaved) || alert(kFailed), 10000);
  }
  QAction *menuItem(const QString &menu, const QString &title) const {
    for (QAction *m : access.window()->menuBar()->actions())
      if (m->text() == menu)
        for (QAction *a : m->menu()->actions())
          if (a->text() == title) return a;
    return nullptr;
  }
  static QString names(const QStringList &paths) {
    QStringList list;
    for (const QString &path : paths) list << QFileInfo(path).fileName();
    return list.join('\n');
  }
  static qint64 sizes(const QStringList &paths) {
    qint64 sum = 0;
    for (const QString &path : paths) sum += QFileInfo(path).size();
    return sum;
  }
  static QString resultText(const QString &source, const QStringList &outputs) {
    return names(outputs) + "\n\n크기 " + sizeText(QFileInfo(source).size()) + " → " + sizeText(sizes(outputs)) +
           "\n원본을 휴지통으로 옮기면 잘라낸 파일만 남습니다.";
  }
  static QString trashed(const QString &path) {
    return testenv::home() + "/.local/share/Trash/files/" + QFileInfo(path).fileName();
  }

 private slots:
  void initTestCase() {
    QVERIFY(media.isValid() && work.isValid());
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    QDBusConnection fm = QDBusConnection::connectToBus(QString::fromUtf8(bus.address), "file-manager");
    QVERIFY(fm.isConnected());
    QVERIFY(fm.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
    QDesktopServices::setUrlHandler("file", &desktop, "open");

    const QStringList gop{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
                          "-keyint_min", "25", "-sc_threshold", "0", "-c:a", "aac", "-shortest"};
    QVERIFY(!testmedia::videoClip(clip("clip.mp4"), 30, "320x240", gop).isEmpty());
    QVERIFY(!testmedia::videoClip(clip("clip.mkv"), 30, "320x240", gop).isEmpty());
    // About 450 KB: on a disk of 600 KB a cut of most of it cannot fit beside it.
    for (const QString name : {"full.mkv", "full.mp4"})
      QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                                 "sine=sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-b:v",
                                 "280k", "-maxrate", "280k", "-bufsize", "280k", "-g", "25", "-c:a", "aac", "-b:a", "64k",
                                 "-shortest", clip(name)}));
    // Long enough that the engine path is still busy (a few seconds) when the test cancels it.
    QVERIFY(!testmedia::videoClip(clip("long.mkv"), 600, "320x240", gop).isEmpty());

    p = new Player;
    access = PlayerTestAccess(*p);
    p->applicationDidFinishLaunching();
    QVERIFY(access.engine());
    access.playlist().autoNext = false;  // the clip under test stays the current item
    QVERIFY(QTest::qWaitForWindowExposed(access.window()));
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
  }

  void cleanupTestCase() {
    if (!p) return;
    testdialogs::closeDialogs(access.window());
    p->releasePlayers();
    delete p;
  }

  void init() {
    if (p && access.window()) testdialogs::closeDialogs(access.window());
    desktop.opened.clear();
    fileManager.shown.clear();
  }

  // Every way in reaches the cut; without a loaded file or without segments it only says so.
  void nothingMarked_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<bool>("loaded");
    for (const char *via : {"Ctrl+E", "파일", "재생", "cut button"}) {
      QTest::addRow("%s, no segments", via) << QString(via) << true;
      QTest::addRow("%s, nothing loaded", via) << QString(via) << false;
    }
  }
  void nothingMarked() {
    QFETCH(QString, via);
    QFETCH(bool, loaded);
    const QString dir = folderWith({{"clip.mp4", "x.mp4"}});
    play({dir + "/x.mp4"});
    if (QTest::currentTestFailed()) return;
    if (loaded) {
      mark({});
    } else {
      emptyPlaylist();
      access.segmentState().segments = {{1000, 3000}};  // left over: without a current item they do not count
    }
    access.window()->toastLabel->clear();
    if (via == "Ctrl+E") pressCtrlE();
    else if (via == "cut button") access.window()->cutButton->click();
    else menuItem(via, QStringLiteral("구간만 남기고 잘라 저장…"))->trigger();
    QCOMPARE(access.toastText(), kNothingMarked);
    QVERIFY(!access.cut().running());
    QVERIFY(!access.cut().progressSheet());
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"x.mp4"});
    access.segmentState().segments.clear();
  }

  void controlsEnabled() {
    QVERIFY(access.window()->cutButton->isEnabled());
    QCOMPARE(access.window()->cutItems.size(), 2);
    for (QAction *item : access.window()->cutItems) QVERIFY(item->isEnabled());
  }

  // The exact cut from Ctrl+Shift+E and both menu bar items: the same sheet and result alert, and
  // the new file starts at the mark, not at the keyframe before it (a keyframe every second).
  void exactCut_data() {
    QTest::addColumn<QString>("via");
    QTest::newRow("Ctrl+Shift+E") << "Ctrl+Shift+E";
    QTest::newRow("file menu") << "파일";
    QTest::newRow("play menu") << "재생";
  }
  void exactCut() {
    QFETCH(QString, via);
    QCOMPARE(access.window()->exactCutItems.size(), 2);
    const QString dir = folderWith({{"clip.mp4", "x.mp4"}});
    const QString x = dir + "/x.mp4", out = dir + "/x 구간.mp4";
    play({x});
    if (QTest::currentTestFailed()) return;
    mark({{2520, 4000}});
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
    if (via == "Ctrl+Shift+E") QTest::keyClick(access.window()->windowHandle(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    else menuItem(via, QStringLiteral("구간만 정확히 잘라 저장…"))->trigger();
    QVERIFY(access.cut().running());
    QVERIFY(access.cut().currentExporter()->isExact());
    QVERIFY(access.cut().progressSheet());
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    QCOMPARE(access.playlist().files, urls({x, out}));
    // 1.48 s from the picture at 2.52 s; a plain cut would start at 2.0 s and last 2.0 s.
    const qint64 duration = testmedia::durationMs(out);
    QVERIFY2(std::abs(duration - 1480) <= 60, qPrintable(QString("%1 ms").arg(duration)));
    QCOMPARE(exporttest::decodeErrors(out), QString());
    button(box, QStringLiteral("원본 유지"))->click();
    QTRY_VERIFY(!alert(kSaved));
    access.segmentState().segments.clear();
  }

  // Marked segments get a faint tick where a plain cut of them starts (the keyframe before a
  // start that is not one), and hovering it says so.
  void timelineShowsPlainCutStart() {
    const QString dir = folderWith({{"clip.mp4", "x.mp4"}});
    play({dir + "/x.mp4"});
    if (QTest::currentTestFailed()) return;
    mark({{2520, 4000}, {6000, 8000}});
    MediaTimeline *t = access.window()->scrub;
    QTRY_VERIFY_WITH_TIMEOUT(t->cutStarts().size() == 2, 10000);
    QCOMPARE(t->cutStarts(), (QList<qint64>{2000, 6000}));
    const QList<CutStartTick> ticks = TimelineCell::cutStartTicks(t->rect(), t->duration(), t->segments(), t->cutStarts());
    QCOMPARE(ticks.size(), 1);  // the second segment starts on a keyframe
    QCOMPARE(t->cutStartTipAt(ticks.first().tick.center().x()), QStringLiteral("일반 자르기는 여기서 시작 0:02"));
    QCOMPARE(t->cutStartTipAt(ticks.first().region.right() + 30), QString());
    if (qEnvironmentVariableIsSet("NAVELTA_TIMELINE_SHOT")) t->grab().save(qEnvironmentVariable("NAVELTA_TIMELINE_SHOT"));
    // Cleared segments take their ticks along.
    mark({});
    QTRY_VERIFY_WITH_TIMEOUT(t->cutStarts().isEmpty(), 10000);
  }

  // A source the exact cut cannot encode gets the plain cut and a toast that says why.
  void exactCutFallsBackWithToast() {
    const QString dir = folderWith({{"clip.mp4", "x.mp4"}});
    QVERIFY(testmedia::ffmpeg({"-i", dir + "/x.mp4", "-t", "8", "-c:v", "mpeg4", "-g", "25", "-c:a", "copy", dir + "/m.mp4"}));
    QVERIFY(QFile::remove(dir + "/x.mp4"));
    play({dir + "/m.mp4"});
    if (QTest::currentTestFailed()) return;
    mark({{2520, 4000}});
    access.window()->toastLabel->clear();
    access.exportSegmentsExactly();
    QTRY_VERIFY_WITH_TIMEOUT(access.toastText().startsWith(QStringLiteral("정확히 자를 수 없어 키프레임에서 잘라 저장합니다 · ")), 20000);
    QVERIFY(access.toastText().contains("mpeg4"));
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    QVERIFY(QFile::exists(dir + "/m 구간.mp4"));
    button(box, QStringLiteral("원본 유지"))->click();
    QTRY_VERIFY(!alert(kSaved));
    access.segmentState().segments.clear();
  }

  // An MP4 is joined into one file right after the source; the alert names it and both sizes.
  void mp4JoinsIntoOneFile() {
    const QString dir = folderWith({{"clip.mp4", "x.mp4"}, {"clip.mkv", "y.mkv"}});
    const QString x = dir + "/x.mp4", y = dir + "/y.mkv", out = dir + "/x 구간.mp4";
    play({x, y});
    if (QTest::currentTestFailed()) return;
    const seg::SegmentList segments{{1000, 3000}, {4000, 6500}, {8000, 9500}};
    mark(segments);
    access.exportSegments();
    QPointer<QDialog> sheet = access.cut().progressSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->isVisible());
    QList<QLabel *> labels = sheet->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2);
    QCOMPARE(labels.at(1)->text(), QStringLiteral("구간 3개 · 총 0:06 → 파일 1개"));
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    QVERIFY(!access.cut().progressSheet());
    QVERIFY(!sheet || !sheet->isVisible());

    QCOMPARE(access.playlist().files, urls({x, out, y}));
    QCOMPARE(access.playlist().index, qint64(0));
    QCOMPARE(access.window()->table->count(), 3);
    const qint64 total = seg::segmentsTotal(segments);
    const qint64 duration = testmedia::durationMs(out);
    QVERIFY2(std::abs(duration - total) <= 1000, qPrintable(QString("%1 ms for %2 ms of segments").arg(duration).arg(total)));

    QCOMPARE(box->informativeText(), resultText(x, {out}));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->parentWidget(), static_cast<QWidget *>(access.window()));
    QCOMPARE(box->buttons().size(), 3);
    QVERIFY(button(box, QStringLiteral("원본을 휴지통으로")));
    QVERIFY(button(box, QStringLiteral("파일 관리자에서 보기")));
    QCOMPARE(box->defaultButton(), button(box, QStringLiteral("원본 유지")));
    QCOMPARE(box->buttonRole(button(box, QStringLiteral("원본을 휴지통으로"))), QMessageBox::DestructiveRole);

    // Keeping the source changes nothing more; its segments stay as they were.
    button(box, QStringLiteral("원본 유지"))->click();
    QTRY_VERIFY(!alert(kSaved));
    QTest::qWait(300);
    QVERIFY(QFile::exists(x));
    QCOMPARE(access.playlist().files, urls({x, out, y}));
    QCOMPARE(access.segmentState().segments, segments);
    QVERIFY(access.session().player);
    QVERIFY(testdialogs::openDialogs().isEmpty());
  }

  // An MKV goes through the engine: one file per segment, in order after the source.
  void mkvOneFilePerSegment() {
    const QString dir = folderWith({{"clip.mkv", "x.mkv"}, {"clip.mp4", "y.mp4"}});
    const QString x = dir + "/x.mkv", y = dir + "/y.mp4";
    const QStringList outs{dir + "/x 구간 1.mkv", dir + "/x 구간 2.mkv", dir + "/x 구간 3.mkv"};
    play({x, y});
    if (QTest::currentTestFailed()) return;
    mark({{1000, 3000}, {5000, 7000}, {9000, 11000}});
    pressCtrlE();
    QVERIFY(access.cut().running());
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    QCOMPARE(access.playlist().files, urls(QStringList{x} + outs + QStringList{y}));
    QCOMPARE(access.playlist().index, qint64(0));
    for (const QString &out : outs) QVERIFY2(QFileInfo(out).size() > 0, qPrintable(out));
    QCOMPARE(box->informativeText(), resultText(x, outs));
    QCOMPARE(box->informativeText().section('\n', 0, 2), names(outs));
  }

  // The sheet as it shows a long engine-path cut; keys and a second Ctrl+E are not taken; the
  // cancel button ends it with no message, no file and the playlist unchanged.
  void cancelLongCut() {
    const QString dir = folderWith({{"long.mkv", "long.mkv"}, {"clip.mp4", "y.mp4"}});
    const QString x = dir + "/long.mkv", y = dir + "/y.mp4";
    play({x, y});
    if (QTest::currentTestFailed()) return;
    mark({{0, 2000}, {2000, 590000}});
    pressCtrlE();
    QPointer<SegmentExporter> exporter = access.cut().currentExporter();
    QVERIFY(exporter);
    QPointer<QDialog> sheet = access.cut().progressSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->isVisible());

    // While the sheet is up the key commands are not taken and a second cut does not start.
    QVERIFY(access.session().player);
    const bool playing = access.session().player->playing();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QVERIFY(!access.handle(&space));
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    QVERIFY(!access.handle(&digit));
    QCOMPARE(access.session().player->playing(), playing);
    pressCtrlE();
    access.exportSegments();
    access.window()->cutButton->click();
    QVERIFY(exporter && access.cut().currentExporter() == exporter.data());
    QVERIFY(sheet && access.cut().progressSheet() == sheet.data());
    QCOMPARE(sheet->findChildren<QProgressBar *>().size(), 1);

    QCOMPARE(sheet->size(), QSize(380, 128));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->parentWidget(), static_cast<QWidget *>(access.window()));
    const QList<QLabel *> labels = sheet->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2);
    QCOMPARE(labels.at(0)->text(), QStringLiteral("구간만 남기고 잘라 저장하는 중…"));
    QCOMPARE(labels.at(1)->text(), QStringLiteral("구간 2개 → 구간마다 파일 1개 (이 형식은 한 파일로 합칠 수 없습니다)"));
    QProgressBar *bar = access.cut().progressBar();
    QVERIFY(bar);
    QCOMPARE(bar->width(), 340);
    const QList<QPushButton *> buttons = sheet->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QStringLiteral("취소"));
    QCOMPARE(buttons.first()->y() - (bar->y() + bar->height()), 14);
    QVERIFY(labels.at(0)->geometry().right() <= 360 && labels.at(1)->geometry().right() <= 360);
    QVERIFY(buttons.first()->geometry().bottom() < 128);

    // The bar follows the exporter; cancel while the second segment is being written.
    QTRY_VERIFY_WITH_TIMEOUT(!exporter || exporter->progress() >= 0.5, 60000);
    QVERIFY(exporter);
    QTRY_VERIFY(bar->value() >= 500);
    QVERIFY(QFile::exists(dir + "/long 구간 1.mkv"));
    buttons.first()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!access.cut().running(), 60000);
    QTRY_VERIFY(!sheet || !sheet->isVisible());
    QTest::qWait(500);
    QVERIFY(testdialogs::openDialogs().isEmpty());
    QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), (QStringList{"long.mkv", "y.mp4"}));
    QCOMPARE(access.playlist().files, urls({x, y}));
    QCOMPARE(access.playlist().index, qint64(0));
  }

  // Escape on the sheet asks the cut to stop; the sheet stays until the exporter reports.
  void escapeCancels() {
    const QString dir = folderWith({{"long.mkv", "long.mkv"}});
    play({dir + "/long.mkv"});
    if (QTest::currentTestFailed()) return;
    mark({{0, 590000}});
    access.exportSegments();
    QDialog *sheet = access.cut().progressSheet();
    QVERIFY(sheet);
    QVERIFY(access.cut().currentExporter());
    // Escape at once: a one-segment engine cut of this file ends within a second on a fast machine
    // (seen: the cut saved before its progress was polled past 5 %).
    sheet->reject();
    QTRY_VERIFY_WITH_TIMEOUT(!access.cut().running(), 60000);
    QTest::qWait(300);
    QVERIFY(testdialogs::openDialogs().isEmpty());
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"long.mkv"});
  }

  // The trash while the source plays: it leaves the list, the disk and the settings; the first
  // output plays.
  void trashWhilePlaying() {
    const QString dir = folderWith({{"clip.mkv", "x.mkv"}, {"clip.mp4", "y.mp4"}});
    const QString x = dir + "/x.mkv", y = dir + "/y.mp4";
    const QStringList outs{dir + "/x 구간 1.mkv", dir + "/x 구간 2.mkv"};
    play({x, y});
    if (QTest::currentTestFailed()) return;
    mark({{1000, 3000}, {5000, 7000}});
    QTest::qWait(600);
    access.save();
    const QString key = mediaKey(x);
    platform::Settings &settings = platform::Settings::shared();
    QVERIFY(settings.contains(key));
    QVERIFY(settings.contains(segmentsKeyFor(key)));
    pressCtrlE();
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    QCOMPARE(access.playlist().files, urls(QStringList{x} + outs + QStringList{y}));
    const quint64 made = access.playersCreated();
    button(box, QStringLiteral("원본을 휴지통으로"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(x), 10000);
    QVERIFY(QFile::exists(trashed(x)));
    QCOMPARE(QFileInfo(trashed(x)).size(), QFileInfo(clip("clip.mkv")).size());
    QTRY_COMPARE(access.playlist().files, urls(outs + QStringList{y}));
    QVERIFY(!settings.contains(key));
    QVERIFY(!settings.contains(segmentsKeyFor(key)));
    QCOMPARE(access.playlist().index, qint64(0));
    QCOMPARE(access.playlist().current(), url(outs.first()));
    QTRY_VERIFY_WITH_TIMEOUT(access.playersCreated() > made && access.session().player && access.session().player->playing(), 10000);
    QCOMPARE(access.memoryKey(), mediaKey(outs.first()));
    QCOMPARE(access.toastText(), QStringLiteral("원본을 휴지통으로 옮겼습니다"));
    QCOMPARE(access.window()->table->count(), 3);
  }

  // Nothing loads the source between the choice "원본을 휴지통으로" and its move: neither Space
  // nor a double click on its row while the retirement queue is still busy (held here by a task
  // of the test's). The move then goes as without them, and nothing writes the source's records
  // back afterwards.
  void noLoadBeforeTheTrash_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("Space") << "space";
    QTest::newRow("its row double-clicked") << "row";
  }
  void noLoadBeforeTheTrash() {
    QFETCH(QString, action);
    const QString dir = folderWith({{"clip.mkv", "x.mkv"}, {"clip.mp4", "y.mp4"}});
    const QString x = dir + "/x.mkv", y = dir + "/y.mp4";
    const QStringList outs{dir + "/x 구간 1.mkv", dir + "/x 구간 2.mkv"};
    play({x, y});
    if (QTest::currentTestFailed()) return;
    mark({{1000, 3000}, {5000, 7000}});
    QTest::qWait(600);
    access.save();
    const QString key = mediaKey(x);
    platform::Settings &settings = platform::Settings::shared();
    QVERIFY(settings.contains(key));
    pressCtrlE();
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);

    auto gate = std::make_shared<QSemaphore>();
    const auto open = qScopeGuard([gate] { gate->release(); });  // also when a check fails
    access.retirement().async([gate] { gate->acquire(); });
    const quint64 made = access.playersCreated();
    button(box, QStringLiteral("원본을 휴지통으로"))->click();
    QTRY_VERIFY(!alert(kSaved));
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
    QVERIFY(!access.session().player);
    const qint64 g = access.generation();
    if (action == "space") {
      QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
      QVERIFY(access.handle(&space));
    } else {
      emit access.window()->table->rowDoubleClicked(0);
    }
    QCOMPARE(access.generation(), g);
    QCOMPARE(access.playlist().current(), url(x));
    QVERIFY(QFile::exists(x));
    gate->release();

    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(x), 10000);
    QVERIFY(QFile::exists(trashed(x)));
    QTRY_COMPARE(access.playlist().files, urls(outs + QStringList{y}));
    QCOMPARE(access.playlist().current(), url(outs.first()));
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player && access.session().player->playing(), 10000);
    QCOMPARE(access.playersCreated(), made + 1);  // the first output's, and no other
    QCOMPARE(access.memoryKey(), mediaKey(outs.first()));
    QTest::qWait(600);
    access.save();
    QVERIFY(!settings.contains(key));
    QVERIFY(!settings.contains(segmentsKeyFor(key)));
    QCOMPARE(access.toastText(), QStringLiteral("원본을 휴지통으로 옮겼습니다"));
  }

  // The move to the trash fails: the toast with the reason when there is one, the source stays
  // on disk and in the list, and its row loads again (its player had been let go). The source
  // vanished before the choice, or the data home cannot hold a trash (a regular file on its
  // path), where Qt would report success for a file it put into the working directory.
  void failedTrashReloads_data() {
    QTest::addColumn<QString>("mishap");
    QTest::addColumn<bool>("described");
    QTest::newRow("source gone") << "gone" << true;
    QTest::newRow("no usable data home") << "data home" << false;
  }
  void failedTrashReloads() {
    QFETCH(QString, mishap);
    QFETCH(bool, described);
    const QString dir = folderWith({{"clip.mp4", "x.mp4"}, {"clip.mp4", "y.mp4"}});
    const QString x = dir + "/x.mp4", y = dir + "/y.mp4", out = dir + "/x 구간.mp4";
    play({x, y});
    if (QTest::currentTestFailed()) return;
    mark({{1000, 4000}});
    QTest::qWait(600);
    access.save();
    pressCtrlE();
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString cwd = QDir::currentPath();
    QTemporaryDir elsewhere;  // the working directory meanwhile
    if (mishap == "gone") {
      QVERIFY(QFile::remove(x));
    } else {
      QFile blocker(elsewhere.filePath("blocker"));
      QVERIFY(blocker.open(QIODevice::WriteOnly));
      qputenv("XDG_DATA_HOME", elsewhere.filePath("blocker/share").toUtf8());
      QVERIFY(QDir::setCurrent(elsewhere.path()));
    }
    const quint64 made = access.playersCreated();
    const qint64 g = access.generation();
    button(box, QStringLiteral("원본을 휴지통으로"))->click();
    // The move runs once the retired player is gone; the toast is read before the reloaded
    // (missing) file can be reported as unplayable, which replaces it.
    access.retirement().drain();
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
    qputenv("XDG_DATA_HOME", dataHome);
    QDir::setCurrent(cwd);
    const QString toast = access.toastText();
    QVERIFY2(toast.startsWith(kTrashFailed), qPrintable(toast));
    QCOMPARE(toast.size() > kTrashFailed.size(), described);
    QCOMPARE(access.playlist().files, urls({x, out, y}));
    QCOMPARE(access.playlist().index, qint64(0));
    QVERIFY(access.generation() > g + 1);  // the player was let go, then the row loaded again
    QTRY_VERIFY_WITH_TIMEOUT(access.playersCreated() > made, 10000);
    QCOMPARE(access.memoryKey(), mediaKey(x));
    QVERIFY(QFile::exists(out));
    if (mishap == "data home") {
      QCOMPARE(QDir(dir).entryList(QDir::Files), (QStringList{"x 구간.mp4", "x.mp4", "y.mp4"}));
      QVERIFY(QFileInfo(x).size() > 0);
      QVERIFY(platform::Settings::shared().contains(mediaKey(x)));
      QVERIFY(platform::Settings::shared().contains(segmentsKeyFor(mediaKey(x))));
      QDirIterator strays(elsewhere.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      QStringList found;
      while (strays.hasNext()) found << strays.next();
      QCOMPARE(found, QStringList{elsewhere.filePath("blocker")});
    }
  }

  // The trash on a full disk: the record of the trashed file cannot be written, so the source
  // stays where it was (not in the trash without a record the desktop could restore it by), the
  // toast says why, the records and the row stay, and the source plays again.
  void fullDiskTrashFails() {
    testenv::SmallDisk disk("8m");
    if (!disk.mounted) QSKIP(qPrintable("a small tmpfs cannot be mounted here (needs root): " + disk.error));
    const QString x = disk.filePath("x.mp4"), out = disk.filePath("x 구간.mp4");
    QVERIFY(QFile::copy(clip("clip.mp4"), x));
    const QByteArray original = [&] {
      QFile f(x);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    play({x});
    if (QTest::currentTestFailed()) return;
    mark({{1000, 4000}});
    pressCtrlE();
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    QVERIFY(testenv::fillUp(disk.filePath("filler")));
    const quint64 made = access.playersCreated();
    button(box, QStringLiteral("원본을 휴지통으로"))->click();
    access.retirement().drain();
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
    const QString toast = access.toastText();
    QVERIFY2(toast.startsWith(kTrashFailed) && toast.size() > kTrashFailed.size(), qPrintable(toast));
    QFile f(x);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original);
    QDirIterator trashed(disk.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList found;
    while (trashed.hasNext()) found << QFileInfo(trashed.next()).fileName();
    found.sort();
    QCOMPARE(found, (QStringList{"filler", "x 구간.mp4", "x.mp4"}));
    QCOMPARE(access.playlist().files, urls({x, out}));
    QVERIFY(platform::Settings::shared().contains(segmentsKeyFor(mediaKey(x))));
    QTRY_VERIFY_WITH_TIMEOUT(access.playersCreated() > made, 10000);
    QCOMPARE(access.memoryKey(), mediaKey(x));
    emptyPlaylist();  // the engine lets go of the files before the disk goes
    QTRY_VERIFY_WITH_TIMEOUT(!access.session().player, 10000);
  }

  // An output already in the list is not added twice; rows added before the current item keep
  // it the current item.
  void finishExportInsertsOnce() {
    const QString dir = folderWith({{"clip.mp4", "x.mp4"}, {"clip.mp4", "a.mp4"}, {"clip.mp4", "y.mp4"}, {"clip.mp4", "b.mp4"}});
    const QString x = dir + "/x.mp4", a = dir + "/a.mp4", y = dir + "/y.mp4", b = dir + "/b.mp4";
    play({x, a, y});
    if (QTest::currentTestFailed()) return;
    p->load(2);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player && access.session().player->playing(), 10000);
    access.cut().finishExport(url(x), urls({b, a}));
    QCOMPARE(access.playlist().files, urls({x, b, a, y}));
    QCOMPARE(access.playlist().index, qint64(3));
    QCOMPARE(access.playlist().current(), url(y));
    QTRY_VERIFY(alert(kSaved));
    QCOMPARE(alert(kSaved)->informativeText(), resultText(x, {b, a}));
    testdialogs::closeDialogs(access.window());
    // A source that is not listed leaves the playlist alone.
    access.cut().finishExport(url(dir + "/gone.mp4"), urls({b}));
    QCOMPARE(access.playlist().files, urls({x, b, a, y}));
    QTRY_VERIFY(alert(kSaved));
  }

  // The flow on its own, without a Player: the outputs join the list after the source, and a
  // source chosen for the trash moves only after the program let go of it (when it is the
  // current file) and after the retirement queue ran what was queued before; then the first
  // output is loaded in its place.
  void trashThroughBareHost_data() {
    QTest::addColumn<bool>("current");
    QTest::newRow("the current file") << true;
    QTest::newRow("another file") << false;
  }
  void trashThroughBareHost() {
    QFETCH(bool, current);
    const QString name = current ? "bare current.mp4" : "bare other.mp4";  // a name no other test trashes
    const QString dir = folderWith({{"clip.mp4", name}, {"clip.mp4", "o.mp4"}, {"clip.mp4", "y.mp4"}});
    const QString x = dir + "/" + name, o = dir + "/o.mp4", y = dir + "/y.mp4";
    BareCutHost host;
    host.list.files = urls({x, y});
    host.list.index = current ? 0 : 1;
    CutFlow flow(host);
    flow.finishExport(url(x), urls({o}));
    QCOMPARE(host.list.files, urls({x, o, y}));
    QCOMPARE(host.list.current(), url(current ? x : y));
    QTRY_VERIFY(alert(kSaved));
    QCOMPARE(alert(kSaved)->parentWidget(), &host.shell);

    QSemaphore held;
    host.queue.async([&held] { held.acquire(); });  // work of the player's that is still running
    button(alert(kSaved), QStringLiteral("원본을 휴지통으로"))->click();
    QVERIFY(flow.leavingForTrash(url(x)));
    QCOMPARE(host.calls, current ? QStringList{"releaseCurrentFile"} : QStringList());
    if (current) QCOMPARE(host.presentAtRelease, QStringList({"on disk", "on disk", "on disk"}));
    QTest::qWait(300);
    QVERIFY(QFile::exists(x));  // not before the queue is through
    held.release();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(x), 10000);
    QVERIFY(QFile::exists(trashed(x)));
    QTRY_COMPARE(host.toasts, QStringList{QStringLiteral("원본을 휴지통으로 옮겼습니다")});
    QVERIFY(!flow.leavingForTrash(url(x)));
    QCOMPARE(host.list.files, urls({o, y}));
    if (current) {
      QCOMPARE(host.calls, QStringList({"releaseCurrentFile", "forgetCurrentFile", "load 0"}));
      QCOMPARE(host.list.current(), url(o));
    } else {
      QCOMPARE(host.calls, QStringList());
      QCOMPARE(host.list.current(), url(y));
    }
    QVERIFY(QFile::remove(trashed(x)));
  }

  // The reveal asks the file manager on the session bus to show the outputs; without one the
  // folder opens.
  void reveal_data() {
    QTest::addColumn<bool>("answers");
    QTest::newRow("file manager answers") << true;
    QTest::newRow("no file manager") << false;
  }
  void reveal() {
    QFETCH(bool, answers);
    QDBusConnection fm = QDBusConnection::connectToBus(QString::fromUtf8(bus.address), "file-manager");
    if (answers) QVERIFY(fm.registerService("org.freedesktop.FileManager1"));
    else fm.unregisterService("org.freedesktop.FileManager1");
    const QString dir = folderWith({{"clip.mkv", "한글 \"이름\".mkv"}});
    const QString x = dir + "/한글 \"이름\".mkv";
    const QStringList outs{dir + "/한글 \"이름\" 구간 1.mkv", dir + "/한글 \"이름\" 구간 2.mkv"};
    play({x});
    if (QTest::currentTestFailed()) return;
    mark({{1000, 2000}, {4000, 5000}});
    pressCtrlE();
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    button(box, QStringLiteral("파일 관리자에서 보기"))->click();
    if (answers) {
      QTRY_COMPARE(fileManager.shown.size(), 1);
      QStringList expected;
      for (const QString &out : outs) expected << QString::fromUtf8(url(out).toEncoded());
      QCOMPARE(fileManager.shown.first(), expected);
      QCOMPARE(QUrl(fileManager.shown.first().first()).toLocalFile(), outs.first());
      QTest::qWait(300);
      QVERIFY(desktop.opened.isEmpty());
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(desktop.opened.size(), 1, 15000);
      QCOMPARE(desktop.opened.first(), url(dir));
      QVERIFY(fileManager.shown.isEmpty());
    }
    QVERIFY(QFile::exists(x));
    fm.unregisterService("org.freedesktop.FileManager1");
  }

  // Inputs that break the cut end in a clear alert with nothing written and the source as it
  // was; awkward names work and are shown as they are.
  void awkwardInput_data() {
    QTest::addColumn<QString>("clipName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mishap");  // done after loading, before Ctrl+E
    QTest::addColumn<QStringList>("outputs");  // empty: the cut fails
    QTest::addColumn<QString>("error");        // the alert's text; "*": any description
    const QString cannotOpen = QStringLiteral("원본 파일을 열 수 없습니다.");
    const QString engineFailed = QStringLiteral("이 파일은 잘라 저장하지 못했습니다.");
    QTest::newRow("deleted mp4") << "clip.mp4" << "x.mp4" << "delete" << QStringList() << cannotOpen;
    QTest::newRow("deleted mkv") << "clip.mkv" << "x.mkv" << "delete" << QStringList() << cannotOpen;
    QTest::newRow("folder became a file") << "clip.mp4" << "x.mp4" << "folder-to-file" << QStringList() << cannotOpen;
    QTest::newRow("folder not writable, mp4") << "clip.mp4" << "x.mp4" << "immutable" << QStringList() << "*";
    QTest::newRow("folder not writable, mkv") << "clip.mkv" << "x.mkv" << "immutable" << QStringList() << engineFailed;
    QTest::newRow("%2 in the name") << "clip.mp4" << "a %2 %1 b.mp4" << "" << QStringList{"a %2 %1 b 구간.mp4"} << "";
    QTest::newRow("quotes") << "clip.mkv" << "say \"hi\" 'x'.mkv" << ""
                            << QStringList{"say \"hi\" 'x' 구간 1.mkv", "say \"hi\" 'x' 구간 2.mkv"} << "";
    QTest::newRow("backslash") << "clip.mkv" << "back\\slash.mkv" << ""
                               << QStringList{"back\\slash 구간 1.mkv", "back\\slash 구간 2.mkv"} << "";
    QTest::newRow("korean, markup") << "clip.mp4" << "<b>한국어 & 영상.mp4" << "" << QStringList{"<b>한국어 & 영상 구간.mp4"} << "";
  }
  void awkwardInput() {
    QFETCH(QString, clipName);
    QFETCH(QString, name);
    QFETCH(QString, mishap);
    QFETCH(QStringList, outputs);
    QFETCH(QString, error);
    QString dir = folderWith({{clipName, name}});
    const QString x = dir + "/" + name;
    play({x});
    if (QTest::currentTestFailed()) return;
    mark({{1000, 3000}, {5000, 7000}});
    const QByteArray original = [&] {
      QFile f(x);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!original.isEmpty());
    std::unique_ptr<exporttest::ImmutableFolder> locked;
    QString moved;  // where the folder went when a file took its place
    if (mishap == "delete") {
      QVERIFY(QFile::remove(x));
    } else if (mishap == "folder-to-file") {
      moved = dir + ".away";
      QVERIFY(QDir().rename(dir, moved));
      QFile blocker(dir);
      QVERIFY(blocker.open(QIODevice::WriteOnly));
      blocker.write("not a folder");
    } else if (mishap == "immutable") {
      locked = std::make_unique<exporttest::ImmutableFolder>(dir);
      QVERIFY2(locked->ok, "chattr +i failed");
    }
    pressCtrlE();
    QTRY_VERIFY_WITH_TIMEOUT(!access.cut().running() && (alert(kSaved) || alert(kFailed)), 180000);
    locked.reset();

    if (outputs.isEmpty()) {
      QMessageBox *box = alert(kFailed);
      QVERIFY(box);
      if (error == "*") QVERIFY(!box->informativeText().isEmpty());
      else QCOMPARE(box->informativeText(), error);
      QVERIFY(!alert(kSaved));
      if (mishap == "folder-to-file") {
        QCOMPARE(QFileInfo(dir).isFile(), true);
        QCOMPARE(QDir(moved).entryList(QDir::Files), QStringList{name});
        dir = moved;
      } else if (mishap == "delete") {
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList());
      } else {
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{name});
      }
      QCOMPARE(access.playlist().files, urls({x}));
    } else {
      QMessageBox *box = alert(kSaved);
      QVERIFY(box);
      QStringList paths;
      for (const QString &o : outputs) paths << dir + "/" + o;
      QCOMPARE(box->informativeText(), resultText(x, paths));
      QStringList expectedFiles = outputs + QStringList{name};
      expectedFiles.sort();
      QStringList files = QDir(dir).entryList(QDir::Files);
      files.sort();
      QCOMPARE(files, expectedFiles);
      for (const QString &path : paths) QVERIFY2(QFileInfo(path).size() > 0, qPrintable(path));
      QCOMPARE(access.playlist().files, urls(QStringList{x} + paths));
    }
    if (mishap != "delete" && mishap != "folder-to-file") {
      QFile f(x);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), original);
    }
  }

  // A new output at a path where an older file once was does not take over that file's stored
  // position and segments: opened, it plays from its start with no segments.
  void outputsForgetOlderRecords_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("outputs");
    QTest::newRow("stream copy") << "x.mp4" << QStringList{"x 구간.mp4"};
    QTest::newRow("engine path") << "x.mkv" << QStringList{"x 구간 1.mkv", "x 구간 2.mkv"};
  }
  void outputsForgetOlderRecords() {
    QFETCH(QString, name);
    QFETCH(QStringList, outputs);
    const QString dir = folderWith({{"clip." + QFileInfo(name).suffix(), name}});
    const QString x = dir + "/" + name;
    platform::Settings &settings = platform::Settings::shared();
    for (const QString &o : outputs) {
      const QString key = mediaKey(dir + "/" + o);
      settings.setValue(key, positionRecord(20000, 30000));
      settings.setValue(segmentsKeyFor(key), QVariantList{QVariant(QVariantList{15000, 18000})});
    }
    play({x});
    if (QTest::currentTestFailed()) return;
    mark({{1000, 3000}, {5000, 7000}});
    pressCtrlE();
    waitForResult();
    QMessageBox *box = alert(kSaved);
    QVERIFY(box);
    for (const QString &o : outputs) {
      const QString key = mediaKey(dir + "/" + o);
      QVERIFY2(!settings.contains(key) && !settings.contains(segmentsKeyFor(key)), qPrintable(o));
    }
    // The folder is remembered for the sweep at the next start.
    QCOMPARE(cutfolders::recent().value(0), dir);
    button(box, QStringLiteral("원본 유지"))->click();
    QTRY_VERIFY(!alert(kSaved));
    const qint64 row = access.playlist().files.indexOf(url(dir + "/" + outputs.first()));
    QCOMPARE(row, qint64(1));
    const qint64 g = access.generation();
    p->load(row);
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g && access.session().player && access.session().player->playing() && p->length() > 0,
                             10000);
    QTest::qWait(1000);
    QVERIFY(access.segmentState().segments.isEmpty());
    QVERIFY2(p->position() < 10000, qPrintable(QString::number(p->position())));
  }

  // A disk that fills up during the cut: the failure alert, no offer to trash the source, nothing
  // written, the source and the playlist as they were.
  void fullDisk_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");  // "*": any description
    QTest::newRow("engine path") << "full.mkv" << QStringLiteral("이 파일은 잘라 저장하지 못했습니다.");
    QTest::newRow("stream copy") << "full.mp4" << "*";
  }
  void fullDisk() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    testenv::SmallDisk disk("600k");
    if (!disk.mounted) QSKIP(qPrintable("a small tmpfs cannot be mounted here (needs root): " + disk.error));
    const QString x = disk.filePath(name);
    QVERIFY(QFile::copy(clip(name), x));
    play({x});
    if (QTest::currentTestFailed()) return;
    mark({{500, 9500}});
    pressCtrlE();
    QTRY_VERIFY_WITH_TIMEOUT(!access.cut().running() && (alert(kSaved) || alert(kFailed)), 180000);
    QMessageBox *box = alert(kFailed);
    QVERIFY(box);
    QVERIFY(!alert(kSaved));
    if (error == "*") QVERIFY(!box->informativeText().isEmpty());
    else QCOMPARE(box->informativeText(), error);
    for (QWidget *w : testdialogs::openDialogs())
      if (auto *b = qobject_cast<QMessageBox *>(w)) QVERIFY(!button(b, QStringLiteral("원본을 휴지통으로")));
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    QCOMPARE(access.playlist().files, urls({x}));
    testdialogs::closeDialogs(access.window());
    emptyPlaylist();  // the engine lets go of the file before the disk goes
    QTRY_VERIFY_WITH_TIMEOUT(!access.session().player, 10000);
  }

  // Quitting while a cut runs stops it and leaves no partial file.
  void quitDuringCut() {
    const QString dir = folderWith({{"long.mkv", "long.mkv"}});
    auto *fresh = new Player;
    const PlayerTestAccess freshAccess(*fresh);
    fresh->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(freshAccess.window()));
    freshAccess.playlist().autoNext = false;
    const qint64 g = freshAccess.generation();
    fresh->addURLs({url(dir + "/long.mkv")});
    QTRY_VERIFY_WITH_TIMEOUT(freshAccess.generation() != g && freshAccess.session().player && freshAccess.session().player->playing(), 10000);
    freshAccess.segmentState().segments = {{0, 2000}, {2000, 590000}};
    freshAccess.exportSegments();
    QVERIFY(freshAccess.cut().running());
    QTRY_VERIFY_WITH_TIMEOUT(freshAccess.cut().currentExporter()->progress() >= 0.5, 60000);
    QVERIFY(QFile::exists(dir + "/long 구간 1.mkv"));
    fresh->applicationWillTerminate();
    QVERIFY(!freshAccess.cut().running());
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"long.mkv"});
    fresh->releasePlayers();
    delete fresh;
    QTest::qWait(300);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"long.mkv"});
    QVERIFY(testdialogs::openDialogs().isEmpty());
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
  }
};

int main(int argc, char **argv) {
  testenv::isolateHome();
  // The bus comes before the application, so that everything in it finds this one.
  bus.start(testenv::home() + "/runtime");
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  TestCutFlow tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_cut_flow.moc"
