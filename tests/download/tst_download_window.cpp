// The download window with a stand-in yt-dlp (standin_ytdlp.py, placed first on PATH): the window
// and its folder chooser, counting through a batch, refused addresses, cancelling (also a process
// that ignores the interrupt, and at quit), failures, a missing yt-dlp, the retry without options
// an older yt-dlp refuses, addresses reaching yt-dlp as one argument, and output floods.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "download/download_window.h"
#include "download/ytdlp_command.h"
#include "support/test_env.h"

namespace {

// The folder name holds a space and non-ASCII letters, so batches saved into dest() also check
// that such a path survives the trip through yt-dlp's argument list and into lastFile(). The final
// status shows just this name, not the whole path.
const QString kFolderName = QStringLiteral("받은 영상");
const QString kCancelled = QStringLiteral("다운로드를 취소했습니다.");
// Expected when an item fails without an "ERROR:" line to show; the rows of failures_data() list
// such cases.
const QString kGeneric = QStringLiteral("다운로드 실패 · 다른 영상 주소를 확인하세요.");

QString python() {
  return QFileInfo::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                               : QStandardPaths::findExecutable("python3");
}

// Appends path as it is, so callers encode spaces themselves, as in "fail/HTTP%20Error%20404". The
// window splits its input at whitespace, and a plain space would turn one address into two words.
QString address(const QString &path) { return "https://media.test/" + path; }

// Signal 0 delivers nothing and just asks whether the process exists. A refusal for lack of
// permission still means it exists, so ESRCH alone counts as gone. A zombie counts as alive here:
// a false result also shows that the process was reaped. Use running() for processes this test
// cannot reap.
bool processAlive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

// A process's state and process group from /proc ("" for the state when it is gone).
struct ProcessStat {
  QByteArray state;
  // -1 matches no real process group, so an entry that could not be read is not taken for a member
  // of one.
  qint64 group = -1;
};
// Takes the pid as text so that runningInGroup() can pass the entry names of /proc unchanged. An
// entry without a readable stat file gives the empty default.
ProcessStat statOf(const QString &pid) {
  QFile f("/proc/" + pid + "/stat");
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray stat = f.readAll();
  // The second field is the program name in parentheses, and it may itself contain spaces or ')'.
  // Parsing therefore starts after the last ')': "12 (a) b) S 1 12 …" leaves "S 1 12 …", with the
  // state in field 0 and the group in field 2.
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return {};
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');  // state, parent, group, …
  if (fields.size() < 3) return {};
  return {fields[0], fields[2].toLongLong()};
}

// Running, not a zombie: a process whose parent is gone may wait unreaped for a while.
bool running(qint64 pid) {
  const QByteArray state = statOf(QString::number(pid)).state;
  return !state.isEmpty() && state != "Z";
}

// The processes of a process group that still run.
QList<qint64> runningInGroup(qint64 group) {
  QList<qint64> found;
  // The listing is a snapshot. A process that ends before its stat file is read gives an empty
  // state and is skipped, so callers poll this function instead of trusting one result.
  for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const ProcessStat stat = statOf(entry);
    if (stat.group == group && stat.state != "Z" && !stat.state.isEmpty()) found << entry.toLongLong();
  }
  return found;
}

// A missing file has size 0, so waiting for a size above 0 covers both "not created yet" and
// "still empty".
qint64 fileSize(const QString &path) { return QFileInfo(path).size(); }

// The folder of intermediate files a call was given ("-P temp:…"), checked to be one of the
// window's own hidden names.
QString partsIn(const QStringList &args) {
  for (const QString &a : args)
    if (a.startsWith("temp:")) {
      const QString name = a.mid(5);
      static const QRegularExpression own("^\\.navelta-download-[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$");
      return own.match(name).hasMatch() ? name : "not the window's own: " + name;
    }
  return {};
}

// The window on its own in this process, as the player would hold it: downloads the address
// into the folder and runs until it is killed.
int downloadAlone(int argc, char **argv) {
  // Has to be set before QApplication is constructed, which is when the platform plugin is chosen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  DownloadController window;
  // argv[3] is the address and argv[2] the folder, in the order childrenEndWhenThePlayerIsKilled()
  // passes them; main() has already checked the count.
  window.findChild<QLineEdit *>("input")->setText(QString::fromUtf8(argv[3]));
  window.beginWithFolder(QString::fromUtf8(argv[2]));
  // The event loop drives the download. The test ends this process with SIGKILL, so nothing after
  // this line and no destructor gets a chance to clean up.
  return app.exec();
}

// Peak resident memory of this process in KiB.
qint64 peakMemoryKiB() {
  // VmHWM is a high-water mark: it keeps a short peak even after the memory is given back, so the
  // difference of two readings bounds what was used in between.
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

}  // namespace

class TestDownloadWindow : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void windowAndControls();
  void folderChooser();
  void folderChooserCancelled();
  void folderChooserStartsInDownloads_data();
  void folderChooserStartsInDownloads();
  void refusedAddresses_data();
  void refusedAddresses();
  void twoAddressesCountUp();
  void addressesArriveAsOneArgument();
  void cancel_data();
  void cancel();
  void cancelWhileStarting();
  void secondOfThreeFails();
  void failures_data();
  void failures();
  void everyItemFails();
  void missingYtDlp();
  void refusedOptionsAreLeftOut();
  void hangingProcessIsKilled();
  void cancelDownloadsWaits_data();
  void cancelDownloadsWaits();
  void floodKeepsWindowResponsive();
  void closingKeepsWindowAndBatch();
  void folderChangedByYtDlp_data();
  void folderChangedByYtDlp();
  void noPartsLeftBehind_data();
  void noPartsLeftBehind();
  void failureTooltipIsPlainText_data();
  void failureTooltipIsPlainText();
  void childrenEndWithTheDownload_data();
  void childrenEndWithTheDownload();
  void childrenEndWhenThePlayerIsKilled();

 private:
  QString dest() const { return work->filePath(kFolderName); }
  QString logPath(const QString &name) const { return work->filePath("log/" + name); }
  void release(const QString &name) { QVERIFY(QFile(logPath("release-" + name)).open(QIODevice::WriteOnly)); }
  QList<QStringList> calls() const;
  qint64 pidOf(int call) const;
  qint64 childOf(const QString &name) const;  // the process id of the stand-in's child (/spawn)
  void run(const QStringList &paths);
  QString lastArgument(int call) const { return calls().value(call).value(calls().value(call).size() - 1); }
  template <typename T>
  T *child(const char *name) const { return w->findChild<T *>(name); }
  // The status tooltip's text as the tooltip shows it (rich text rendered, plain text as it is).
  QString tip() const {
    const QString raw = child<QLabel>("status")->toolTip();
    if (!Qt::mightBeRichText(raw)) return raw;
    QTextDocument doc;
    doc.setHtml(raw);
    return doc.toPlainText();
  }

  QTemporaryDir bin;
  // PATH with bin in front. init() sets it again before each test because missingYtDlp() replaces
  // it.
  QByteArray path;
  std::unique_ptr<QTemporaryDir> work;
  std::unique_ptr<DownloadController> w;
  // What the window handed to openFile in the current test; init() empties it.
  QList<QUrl> opened;
};

void TestDownloadWindow::initTestCase() {
  const QString script = QFINDTESTDATA("standin_ytdlp.py");
  QVERIFY2(!script.isEmpty(), "standin_ytdlp.py not found");
  QVERIFY2(!python().isEmpty(), "python3 is needed for the stand-in");
  QFile in(script), out(bin.filePath("yt-dlp"));
  QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
  // Writes the interpreter line with the path python() found, so that the copy can be started
  // directly as a program named yt-dlp.
  out.write("#!" + python().toUtf8() + "\n" + in.readAll());
  // Closing flushes the script and gives up the write handle; Linux refuses to execute a file that
  // is still open for writing.
  out.close();
  QVERIFY(out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  path = bin.path().toUtf8() + ":" + qgetenv("PATH");
  // folderChooser() compares canonical paths, and canonicalPath() is empty for a folder that does
  // not exist.
  QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
}

void TestDownloadWindow::init() {
  qputenv("PATH", path);
  work = std::make_unique<QTemporaryDir>();
  QVERIFY(work->isValid());
  QVERIFY(QDir(work->path()).mkpath("log"));
  QVERIFY(QDir(work->path()).mkpath(kFolderName));
  // Child processes inherit the environment at their start, so this has to be set before a batch
  // begins. It also reaches the separate player process, which is spawned with this environment.
  qputenv("NAVELTA_STANDIN_LOG", logPath("").toUtf8());
  opened.clear();
  w = std::make_unique<DownloadController>();
  // Replaces the handler behind the play button, so that a press is recorded instead of opening a
  // file.
  w->openFile = [this](const QUrl &url) { opened << url; };
  w->showWindow();
  // Mouse clicks and geometry checks need a window that is really shown and laid out.
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
}

void TestDownloadWindow::cleanup() {
  // The window goes before the folder its batches write into.
  w.reset();
  work.reset();
}

// Reads call-1, call-2 and so on up to the first number without a file. Every argument in a file
// ends in NUL, so "a\0b\0" splits into "a", "b" and an empty rest, which is dropped. Arguments
// with spaces or line breaks come back unchanged.
QList<QStringList> TestDownloadWindow::calls() const {
  QList<QStringList> list;
  for (int n = 1;; ++n) {
    QFile f(logPath(QString("call-%1").arg(n)));
    if (!f.open(QIODevice::ReadOnly)) return list;
    QStringList args;
    for (const QByteArray &a : f.readAll().split('\0')) args << QString::fromUtf8(a);
    args.removeLast();  // after the last NUL
    list << args;
  }
}

// call counts from 1; -1 means that no such start was recorded.
qint64 TestDownloadWindow::pidOf(int call) const {
  QFile f(logPath(QString("pid-%1").arg(call)));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toLongLong() : -1;
}

// Gives -1 without a file, and 0 when the file exists but is still empty, so callers have to check
// for a value above 0.
qint64 TestDownloadWindow::childOf(const QString &name) const {
  QFile f(logPath("child-" + name));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toLongLong() : -1;
}

// Enters the addresses (one per line) and starts the batch into dest().
void TestDownloadWindow::run(const QStringList &paths) {
  QStringList urls;
  for (const QString &p : paths) urls << address(p);
  child<QLineEdit>("input")->setText(urls.join('\n'));
  // Skips the folder chooser and returns while the batch is still running. The caller has to keep
  // the event loop going, with QTRY macros, for the batch to advance.
  w->beginWithFolder(dest());
}

void TestDownloadWindow::windowAndControls() {
  QCOMPARE(w->windowTitle(), QString("영상 다운로드"));
  QVERIFY(w->isWindow());
  QCOMPARE(w->size(), QSize(500, 165));
  auto *input = child<QLineEdit>("input");
  QCOMPARE(input->placeholderText(), QString("영상 링크 입력 · 여러 주소는 공백으로 구분"));
  QCOMPARE(input->accessibleName(), QString("영상 링크"));
  QCOMPARE(child<QPushButton>("start")->text(), QString("저장 폴더 선택…"));
  QCOMPARE(child<QPushButton>("stop")->text(), QString("취소"));
  QCOMPARE(child<QPushButton>("play")->text(), QString("저장한 파일 재생"));
  QVERIFY(child<QPushButton>("start")->isEnabled());
  QVERIFY(!child<QPushButton>("stop")->isEnabled());
  QVERIFY(!child<QPushButton>("play")->isEnabled());
  QVERIFY(input->isEnabled());
  QVERIFY(child<QProgressBar>("progress")->maximum() > 0);  // not animating
  QCOMPARE(w->statusText(), QString("다운로드할 영상 주소를 입력하세요."));
  // Top to bottom: field, buttons, progress bar, status; each as wide as the stack.
  const int field = input->geometry().top(), buttons = child<QPushButton>("start")->geometry().top(),
            bar = child<QProgressBar>("progress")->geometry().top(), label = child<QLabel>("status")->geometry().top();
  QVERIFY(field < buttons && buttons < bar && bar < label);
  // A margin of 16 on both sides leaves 500 - 32 = 468 for the full-width widgets.
  QCOMPARE(input->geometry().left(), 16);
  QCOMPARE(input->width(), 500 - 32);
  QCOMPARE(child<QLabel>("status")->width(), 500 - 32);
  // QRect::right() is the last pixel inside, not the one after it: a margin of 16 in a width of
  // 500 puts it at 499 - 16 = 483, which is 500 - 17.
  QVERIFY(child<QPushButton>("play")->geometry().right() == 500 - 17);
  // A long status is cut off instead of widening the window.
  run({QString("fail/") + QString(400, QChar('x'))});
  QTRY_VERIFY(!w->isRunning());
  // statusText() returns the whole message of 407 characters; the shortening affects just what is
  // drawn.
  QCOMPARE(w->statusText(), "ERROR: " + QString(400, QChar('x')));
  QCOMPARE(w->width(), 500);
}

void TestDownloadWindow::folderChooser() {
  child<QLineEdit>("input")->setText(address("ok/chosen"));
  QTest::mouseClick(child<QPushButton>("start"), Qt::LeftButton);
  QFileDialog *chooser = w->folderChooser();
  QVERIFY(chooser);
  QTRY_VERIFY(chooser->isVisible());
  // The test finds and clicks the dialog's buttons as child widgets, which works with Qt's own
  // dialog but not with a native one.
  QVERIFY(chooser->testOption(QFileDialog::DontUseNativeDialog));
  QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
  QVERIFY(chooser->testOption(QFileDialog::ShowDirsOnly));
  QVERIFY(!chooser->testOption(QFileDialog::ReadOnly));  // new folders allowed
  QCOMPARE(chooser->labelText(QFileDialog::Accept), QString("여기에 저장"));
  QCOMPARE(chooser->windowModality(), Qt::WindowModal);
  QCOMPARE(chooser->parentWidget(), w.get());
  // Canonical paths resolve links, so the same folder compares equal even if one side reaches it
  // through a link.
  QCOMPARE(QDir(chooser->directory()).canonicalPath(),
           QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).canonicalPath());
  // Pressing the button must not start yt-dlp before a folder is confirmed.
  QVERIFY(calls().isEmpty());
  chooser->setDirectory(dest());
  // The confirm button is found by the label checked above, so changing that text means changing
  // this search too.
  QPushButton *confirm = nullptr;
  for (QPushButton *b : chooser->findChildren<QPushButton *>())
    if (b->text() == "여기에 저장") confirm = b;
  QVERIFY(confirm);
  QTRY_VERIFY(confirm->isEnabled());
  QTest::mouseClick(confirm, Qt::LeftButton);
  QTRY_COMPARE(w->statusText(), "1개 저장 완료 · " + kFolderName);
  QCOMPARE(w->lastFile(), QUrl::fromLocalFile(dest() + "/chosen.mp4"));
  QTRY_VERIFY(!w->folderChooser());
}

// The chooser starts in the user's Downloads folder as the desktop names it (XDG_DOWNLOAD_DIR in
// user-dirs.dirs, often a Korean name), and in the home folder when that folder is missing.
void TestDownloadWindow::folderChooserStartsInDownloads_data() {
  QTest::addColumn<QString>("userDirs");  // the XDG_DOWNLOAD_DIR line's value; empty: no file
  QTest::addColumn<QString>("made");      // the folder that exists, below home; empty: none
  QTest::addColumn<QString>("expected");  // below home; empty: home itself
  QTest::newRow("Korean name") << "$HOME/다운로드" << "다운로드" << "다운로드";
  QTest::newRow("name with spaces") << "$HOME/My Downloads" << "My Downloads" << "My Downloads";
  QTest::newRow("no user-dirs file") << "" << "Downloads" << "Downloads";
  QTest::newRow("named folder missing") << "$HOME/받은 파일" << "" << "";
}

void TestDownloadWindow::folderChooserStartsInDownloads() {
  QFETCH(QString, userDirs);
  QFETCH(QString, made);
  QFETCH(QString, expected);
  QTemporaryDir home;
  const QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
  auto restore = qScopeGuard([&] {
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
  });
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
  if (!userDirs.isEmpty()) {
    QVERIFY(QDir(home.path()).mkpath(".config"));
    QFile f(home.filePath(".config/user-dirs.dirs"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/바탕화면\"\nXDG_DOWNLOAD_DIR=\"" +
            userDirs.toUtf8() + "\"\n");
  }
  if (!made.isEmpty()) QVERIFY(QDir(home.path()).mkpath(made));
  child<QLineEdit>("input")->setText(address("ok/chosen"));
  QTest::mouseClick(child<QPushButton>("start"), Qt::LeftButton);
  QFileDialog *chooser = w->folderChooser();
  QVERIFY(chooser);
  QTRY_VERIFY(chooser->isVisible());
  QCOMPARE(QDir(chooser->directory()).canonicalPath(),
           QDir(expected.isEmpty() ? home.path() : home.filePath(expected)).canonicalPath());
  chooser->reject();
  QTRY_VERIFY(!w->folderChooser());
}

void TestDownloadWindow::folderChooserCancelled() {
  child<QLineEdit>("input")->setText(address("ok/a"));
  w->begin();
  QVERIFY(w->folderChooser());
  w->begin();  // a second press while the chooser is open opens no second one
  QCOMPARE(w->findChildren<QFileDialog *>().size(), 1);
  w->folderChooser()->reject();
  QTRY_VERIFY(!w->folderChooser());
  QVERIFY(!w->isRunning());
  // Dismissing the chooser leaves the opening text in place; it is not reported as a cancelled
  // download.
  QCOMPARE(w->statusText(), QString("다운로드할 영상 주소를 입력하세요."));
  QVERIFY(calls().isEmpty());
}

void TestDownloadWindow::refusedAddresses_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("status");
  const QString bad = "http 또는 https로 시작하는 영상 주소를 확인하세요.";
  QTest::newRow("nothing") << " \n " << "영상 주소를 입력하세요.";
  QTest::newRow("ftp among valid") << address("ok/a") + "\nftp://media.test/b " + address("ok/c") << bad;
  QTest::newRow("bare word among valid") << address("ok/a") + " video" << bad;
  QTest::newRow("option among valid") << address("ok/a") + " --exec=touch" << bad;
  QTest::newRow("no host") << "https:///ok/a" << bad;
}

void TestDownloadWindow::refusedAddresses() {
  QFETCH(QString, text);
  QFETCH(QString, status);
  child<QLineEdit>("input")->setText(text);
  // Both ways in have to refuse: begin() before it opens a chooser, and beginWithFolder() before
  // it starts a process.
  w->begin();
  QVERIFY(!w->folderChooser());
  QCOMPARE(w->statusText(), status);
  w->beginWithFolder(dest());
  QCOMPARE(w->statusText(), status);
  QVERIFY(!w->isRunning());
  QVERIFY(child<QPushButton>("start")->isEnabled());
  // A process started by mistake would need a moment to write its call file, so an immediate check
  // could miss it.
  QTest::qWait(200);
  QVERIFY(calls().isEmpty());
}

void TestDownloadWindow::twoAddressesCountUp() {
  run({"wait/a", "wait/b"});
  // Compared without waiting: the status and the controls have to change within beginWithFolder()
  // itself, before the event loop runs again.
  QCOMPARE(w->statusText(), QString("1 / 2 · 영상 확인 중…"));
  QVERIFY(w->isRunning());
  QVERIFY(!child<QLineEdit>("input")->isEnabled());
  QVERIFY(!child<QPushButton>("start")->isEnabled());
  QVERIFY(!child<QPushButton>("play")->isEnabled());
  QVERIFY(child<QPushButton>("stop")->isEnabled());
  // A maximum of 0 is how QProgressBar shows a busy bar instead of a percentage.
  QCOMPARE(child<QProgressBar>("progress")->maximum(), 0);  // indeterminate
  QTRY_COMPARE(w->statusText(), QString("1 / 2 · 5.0%"));
  w->beginWithFolder(dest());  // no second batch while one runs
  QCOMPARE(calls().size(), 1);
  release("a");
  QTRY_COMPARE(w->statusText(), QString("2 / 2 · 5.0%"));
  QVERIFY(!child<QPushButton>("play")->isEnabled());  // only at the end of the batch
  release("b");
  QTRY_COMPARE(w->statusText(), "2개 저장 완료 · " + kFolderName);
  QVERIFY(!w->isRunning());
  QVERIFY(child<QPushButton>("play")->isEnabled());
  QVERIFY(!child<QPushButton>("stop")->isEnabled());
  QVERIFY(child<QPushButton>("start")->isEnabled());
  QVERIFY(child<QLineEdit>("input")->isEnabled());
  QVERIFY(child<QProgressBar>("progress")->maximum() > 0);
  QCOMPARE(calls().size(), 2);
  QCOMPARE(lastArgument(0), address("wait/a"));
  QCOMPARE(lastArgument(1), address("wait/b"));
  // After a batch, lastFile() is the file saved last, so the play button opens b.mp4 and not
  // a.mp4.
  QCOMPARE(w->lastFile(), QUrl::fromLocalFile(dest() + "/b.mp4"));
  QTest::mouseClick(child<QPushButton>("play"), Qt::LeftButton);
  QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(dest() + "/b.mp4")});
}

void TestDownloadWindow::addressesArriveAsOneArgument() {
  const QStringList typed = {address("ok/x?a=1;b=$(touch%20pwned)&c='q'\"z\"`id`|cat>pwned"),
                             address("ok/--exec=touch%20pwned"), address("ok/%20spaced%20name%0A")};
  child<QLineEdit>("input")->setText(typed.join(" \n "));
  w->beginWithFolder(dest());
  QTRY_COMPARE(w->statusText(), "3개 저장 완료 · " + kFolderName);
  const QList<QStringList> made = calls();
  QCOMPARE(made.size(), 3);
  for (int i = 0; i < 3; ++i) {
    const QUrl url(typed[i]);
    QCOMPARE(made[i], download::ytDlpArguments(partsIn(made[i]), url, download::findRuntime()));
    QCOMPARE(made[i].at(made[i].size() - 2), QString("--"));
    QCOMPARE(made[i].last(), url.toString(QUrl::FullyEncoded));
  }
  QVERIFY(made[0].last().contains("$(touch%20pwned)"));
  QVERIFY(made[1].last().endsWith("/ok/--exec=touch%20pwned"));
  QVERIFY(!QFileInfo::exists("pwned") && !QFileInfo::exists(dest() + "/pwned"));
}

// started is both the item that is waiting when the cancel comes and the number of starts expected
// in total. In the second row ok/a saves a.mp4, wait/b is interrupted as start 2, and ok/c is
// dropped, so a.mp4 stays playable.
void TestDownloadWindow::cancel_data() {
  QTest::addColumn<QStringList>("paths");
  QTest::addColumn<QString>("waiting");
  QTest::addColumn<int>("started");
  QTest::addColumn<QString>("saved");
  QTest::newRow("first of three") << QStringList{"wait/a", "ok/b", "ok/c"} << "a" << 1 << QString();
  QTest::newRow("second of three") << QStringList{"ok/a", "wait/b", "ok/c"} << "b" << 2 << "a.mp4";
}

void TestDownloadWindow::cancel() {
  QFETCH(QStringList, paths);
  QFETCH(QString, waiting);
  QFETCH(int, started);
  QFETCH(QString, saved);
  run(paths);
  QTRY_COMPARE(w->statusText(), QString("%1 / 3 · 5.0%").arg(started));
  QTest::mouseClick(child<QPushButton>("stop"), Qt::LeftButton);
  QTRY_VERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), kCancelled);
  QVERIFY2(QFileInfo::exists(logPath("sigint-" + waiting)), "the process got no interrupt");
  QVERIFY(!processAlive(pidOf(started)));
  QCOMPARE(calls().size(), started);  // the rest were dropped
  QCOMPARE(child<QPushButton>("play")->isEnabled(), !saved.isEmpty());
  QCOMPARE(w->lastFile(), saved.isEmpty() ? QUrl() : QUrl::fromLocalFile(dest() + "/" + saved));
  QVERIFY(tip().isEmpty());  // a cancel is no failure
  QVERIFY(child<QPushButton>("start")->isEnabled());
  QTest::qWait(300);
  QCOMPARE(calls().size(), started);
}

// Right after the start the process is not yt-dlp yet; the interrupt follows as soon as it is.
// (A waiting stand-in would otherwise wait a minute for a release that never comes.)
void TestDownloadWindow::cancelWhileStarting() {
  run({"wait/a", "ok/b"});
  QVERIFY(w->isRunning());
  w->cancel();
  QTRY_VERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), kCancelled);
  QVERIFY(tip().isEmpty());
  QVERIFY(calls().size() <= 1);
  if (calls().size() == 1) QTRY_VERIFY(!processAlive(pidOf(1)));
  QVERIFY(!QFileInfo::exists(dest() + "/b.mp4"));
}

void TestDownloadWindow::secondOfThreeFails() {
  run({"ok/a", "fail/Unable%20to%20download%20webpage", "ok/c"});
  QTRY_VERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), QString("저장 2개 · 실패 1개"));
  QCOMPARE(tip(), QString("ERROR: Unable to download webpage"));
  QVERIFY(child<QPushButton>("play")->isEnabled());
  QTest::mouseClick(child<QPushButton>("play"), Qt::LeftButton);
  QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(dest() + "/c.mp4")});
}

void TestDownloadWindow::failures_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("status");
  QTest::newRow("error line") << "fail/HTTP%20Error%20404" << "ERROR: HTTP Error 404";
  QTest::newRow("no output") << "silent" << kGeneric;
  QTest::newRow("named file missing") << "nofile" << kGeneric;
  // A saved file is not enough: the exit status decides too, so this item counts as failed.
  QTest::newRow("file saved but exit status 1") << "badexit/b" << kGeneric;
  // A usage error is no "ERROR:" line: the generic text, never yt-dlp's usage line.
  QTest::newRow("usage error about a needed option") << "usage" << kGeneric;
}

void TestDownloadWindow::failures() {
  QFETCH(QString, path);
  QFETCH(QString, status);
  run({path});
  QTRY_VERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), status);
  QCOMPARE(tip(), status);
  QVERIFY(!child<QPushButton>("play")->isEnabled());
  QCOMPARE(calls().size(), 1);  // no retry
}

void TestDownloadWindow::everyItemFails() {
  // A successful batch first, so that there is a saved file and an enabled play button for the
  // failing batch to clear.
  run({"ok/before"});
  QTRY_COMPARE(w->statusText(), "1개 저장 완료 · " + kFolderName);
  QVERIFY(child<QPushButton>("play")->isEnabled());
  run({"fail/one", "silent", "fail/three"});
  QVERIFY(!child<QPushButton>("play")->isEnabled());
  QTRY_VERIFY(!w->isRunning());
  // One start from the first batch and three from the second; no item is retried or skipped.
  QCOMPARE(calls().size(), 4);
  // When nothing was saved, the status is the last item's error and not a count.
  QCOMPARE(w->statusText(), QString("ERROR: three"));
  QVERIFY(!child<QPushButton>("play")->isEnabled());
  QVERIFY(!w->lastFile().isValid());
  // With no saved file, open() must not call openFile.
  w->open();
  QVERIFY(opened.isEmpty());
}

void TestDownloadWindow::missingYtDlp() {
  QTemporaryDir empty;
  qputenv("PATH", empty.path().toUtf8());
  // findYtDlp() returns a name to try even when there is no such program, which makes the probe
  // below possible.
  const QString program = download::findYtDlp(QCoreApplication::applicationDirPath());
  QVERIFY(!QFileInfo::exists(program));
  QProcess probe;
  // Fails to start the same program on purpose and takes QProcess's own message as the expected
  // status, so the test does not depend on Qt's wording.
  probe.start(program, {});
  QVERIFY(!probe.waitForStarted());
  const QString launchError = probe.errorString();
  QVERIFY(!launchError.isEmpty());

  run({"ok/a", "ok/b"});
  QTRY_VERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), launchError);
  QVERIFY(!child<QPushButton>("play")->isEnabled());
  QVERIFY(child<QPushButton>("start")->isEnabled());
  QVERIFY(calls().isEmpty());
  // Once yt-dlp is there again, the same window downloads.
  qputenv("PATH", path);
  run({"ok/a"});
  QTRY_COMPARE(w->statusText(), "1개 저장 완료 · " + kFolderName);
}

void TestDownloadWindow::refusedOptionsAreLeftOut() {
  const QString runtime = download::findRuntime();
  run({"old/a", "old/b"});
  QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), 20000);
  QCOMPARE(w->statusText(), "2개 저장 완료 · " + kFolderName);
  const QList<QStringList> made = calls();
  const QUrl a(address("old/a")), b(address("old/b"));
  int n = 0;
  const auto next = [&] { return partsIn(made.value(n++)); };
  QList<QStringList> expected = {download::ytDlpArguments(next(), a, runtime)};
  if (!runtime.isEmpty()) expected << download::ytDlpArguments(next(), a, runtime, {"--progress-delta"});
  const QSet<QString> both = {"--progress-delta", "--js-runtimes"};
  expected << download::ytDlpArguments(next(), a, runtime, both);
  // The second item starts without them at once: what was refused is remembered.
  expected << download::ytDlpArguments(next(), b, runtime, both);
  QCOMPARE(made, expected);
  QVERIFY(!made.last().contains("--progress-delta") && !made.last().contains("--js-runtimes"));
}

void TestDownloadWindow::hangingProcessIsKilled() {
  run({"hang/h", "ok/b"});
  QTRY_COMPARE(w->statusText(), QString("1 / 2 · 5.0%"));
  QTest::mouseClick(child<QPushButton>("stop"), Qt::LeftButton);
  QTRY_VERIFY(QFileInfo::exists(logPath("sigint-h")));
  QVERIFY(w->isRunning());  // it ignored the interrupt
  QVERIFY(processAlive(pidOf(1)));
  // The kill comes killDelayMs after the interrupt; the extra ten seconds allow for a slow
  // machine.
  QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), DownloadController::killDelayMs + 10000);
  QCOMPARE(w->statusText(), kCancelled);
  QVERIFY(!processAlive(pidOf(1)));
  QCOMPARE(calls().size(), 1);
}

void TestDownloadWindow::cancelDownloadsWaits_data() {
  QTest::addColumn<QString>("mode");
  QTest::newRow("ends on interrupt") << "wait";
  QTest::newRow("ignores the interrupt") << "hang";
}

void TestDownloadWindow::cancelDownloadsWaits() {
  QFETCH(QString, mode);
  run({mode + "/q", "ok/b"});
  QTRY_COMPARE(w->statusText(), QString("1 / 2 · 5.0%"));
  // Read before the cancel, while the process is known to run, so the later check is about this
  // very process.
  const qint64 pid = pidOf(1);
  QVERIFY(processAlive(pid));
  // Blocks until the process has ended, also when it must be killed first. The checks below
  // therefore compare at once, without QTRY; at quit no event loop would be left to finish the
  // work.
  w->cancelDownloads();
  QVERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), kCancelled);
  QVERIFY(!processAlive(pid));
  QVERIFY(QFileInfo::exists(logPath("sigint-q")));
  QVERIFY(child<QPushButton>("start")->isEnabled());
  w->cancelDownloads();  // nothing running: nothing happens
  QCOMPARE(w->statusText(), kCancelled);
  QCOMPARE(calls().size(), 1);
}

void TestDownloadWindow::floodKeepsWindowResponsive() {
  // Taken before the batch starts, so that memory used by earlier tests is not counted.
  const qint64 peakBefore = peakMemoryKiB();
  // Counts timer events on the main thread. They can fire only when the window's reading of the
  // output returns to the event loop.
  int ticks = 0;
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  run({"flood/f"});
  // 64 MiB without line breaks and with invalid UTF-8, then a progress line: it arrives while the
  // process still runs, and the main thread kept serving its timers meanwhile.
  QTRY_COMPARE_WITH_TIMEOUT(w->statusText(), QString("1 / 1 · 42.0%"), 120000);
  ticker.stop();
  QVERIFY(w->isRunning());
  QVERIFY(ticks > 0);
  // The reader keeps a bounded buffer. AddressSanitizer holds every freed block back for a while
  // (its quarantine), so there the peak says nothing about what the reader keeps.
  const qint64 grown = peakMemoryKiB() - peakBefore;
  if (testenv::slowdown() == 1)
    QVERIFY2(grown < 32 * 1024, qPrintable(QString("peak memory grew by %1 KiB").arg(grown)));
  release("f");
  QTRY_COMPARE(w->statusText(), "1개 저장 완료 · " + kFolderName);
  QCOMPARE(w->lastFile(), QUrl::fromLocalFile(dest() + "/f.mp4"));
}

void TestDownloadWindow::closingKeepsWindowAndBatch() {
  // A QPointer turns null when its object is deleted, so the check further down shows that closing
  // only hid the window.
  QPointer<DownloadController> guard(w.get());
  run({"wait/a"});
  QTRY_COMPARE(w->statusText(), QString("1 / 1 · 5.0%"));
  QVERIFY(w->close());
  QVERIFY(!w->isVisible());
  // Released after the close, so the item has to finish while the window is hidden.
  release("a");
  QTRY_COMPARE(w->statusText(), "1개 저장 완료 · " + kFolderName);
  QVERIFY(guard);
  w->showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  QVERIFY(child<QPushButton>("play")->isEnabled());
}

// yt-dlp takes the -P folder trimmed and with environment variables expanded (the stand-in does
// the same): a folder whose name changes that way gets nothing, and the item fails naming where
// the file went. A folder reached through a link is the same folder.
void TestDownloadWindow::folderChangedByYtDlp_data() {
  QTest::addColumn<QString>("chosen");  // a folder in the work folder, made by the test
  QTest::newRow("name ends in a space") << kFolderName + " ";
  QTest::newRow("name starts with a space") << " " + kFolderName;
  QTest::newRow("name holds a variable") << "$NAVELTA_TEST_SUBFOLDER";
  QTest::newRow("name holds $HOME") << "a$HOME";
  QTest::newRow("name holds a braced variable") << "b${HOME}c";
  QTest::newRow("name starts with a tilde") << "~";
  QTest::newRow("name holds a line break") << "첫 줄\n둘째 줄";
  QTest::newRow("name holds a percent and a colon") << "100% temp:x";
  QTest::newRow("reached through a link") << "link";
}

// What the user chose is where the file lands, whatever the folder's name: yt-dlp runs in it and
// never reads its name; the file is saved, reported as saved there, and can be played.
void TestDownloadWindow::folderChangedByYtDlp() {
  QFETCH(QString, chosen);
  qputenv("NAVELTA_TEST_SUBFOLDER", "elsewhere");
  const QString folder = work->filePath(chosen);
  if (chosen == "link") QVERIFY(QFile::link(dest(), folder));
  else QVERIFY(QDir().mkpath(folder));
  const QStringList before = QDir(work->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  child<QLineEdit>("input")->setText(address("ok/v"));
  w->beginWithFolder(folder);
  QTRY_VERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), "1개 저장 완료 · " + chosen);
  QCOMPARE(tip(), QString());
  QCOMPARE(w->lastFile(), QUrl::fromLocalFile(folder + "/v.mp4"));
  QVERIFY(QFileInfo(folder + "/v.mp4").isFile());
  QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"v.mp4"});
  QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
  QVERIFY(child<QPushButton>("play")->isEnabled());
  QTest::mouseClick(child<QPushButton>("play"), Qt::LeftButton);
  QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder + "/v.mp4")});
}

// A cancelled or failed download leaves none of yt-dlp's intermediate files (".part", ".ytdl",
// fragments) once its process has ended; files of the same kinds that are not the item's stay.
void TestDownloadWindow::noPartsLeftBehind_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("cancel");
  QTest::newRow("cancelled") << "wait/p" << true;
  QTest::newRow("killed after ignoring the interrupt") << "hang/p" << true;
  QTest::newRow("failed") << "fail/broken" << false;
}

void TestDownloadWindow::noPartsLeftBehind() {
  QFETCH(QString, path);
  QFETCH(bool, cancel);
  const QStringList others{"browser.mp4.part", "other [x].mp4.ytdl", "other [x].mp4.part-Frag3", "kept.mp4"};
  for (const QString &name : others) QVERIFY(QFile(dest() + "/" + name).open(QIODevice::WriteOnly));
  run({path});
  if (cancel) {
    QTRY_COMPARE(w->statusText(), QString("1 / 1 · 5.0%"));
    // The item's intermediate files are there while it runs.
    bool seen = QFileInfo::exists(dest() + "/p.mp4.part");
    for (const QString &dir : QDir(dest()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
      seen = seen || QDir(dest() + "/" + dir).entryList(QDir::Files).contains("p.mp4.part");
    QVERIFY2(seen, "the stand-in wrote no partial file");
    QTest::mouseClick(child<QPushButton>("stop"), Qt::LeftButton);
  }
  QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), 3 * DownloadController::killDelayMs + 10000);
  QStringList expected = others;
  expected.sort();
  QStringList left = QDir(dest()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  left.sort();
  QCOMPARE(left, expected);
}

// yt-dlp's words that look like markup are shown in the tooltip as they are.
void TestDownloadWindow::failureTooltipIsPlainText_data() {
  QTest::addColumn<QString>("error");
  QTest::newRow("tags") << "<b>bold</b> <a href='x'>link</a> <img src='/x.png'>";
  QTest::newRow("entities") << "&amp; &lt; &#65;";
  QTest::newRow("html document") << "<html><body><h1>403</h1></body></html>";
  QTest::newRow("plain") << "Unable to download webpage";
}

void TestDownloadWindow::failureTooltipIsPlainText() {
  QFETCH(QString, error);
  run({"fail/" + QString::fromLatin1(QUrl::toPercentEncoding(error))});
  QTRY_VERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), "ERROR: " + error);
  QCOMPARE(tip(), "ERROR: " + error);
}

// yt-dlp's own children (the stand-in's writer ignores SIGINT, SIGTERM and SIGHUP, and the
// stand-in leaves it behind when interrupted) end with the download: on cancel and at quit.
void TestDownloadWindow::childrenEndWithTheDownload_data() {
  QTest::addColumn<bool>("quit");
  QTest::newRow("cancel") << false;
  QTest::newRow("quit") << true;
}

void TestDownloadWindow::childrenEndWithTheDownload() {
  QFETCH(bool, quit);
  run({"spawn/s"});
  QTRY_COMPARE(w->statusText(), QString("1 / 1 · 5.0%"));
  const qint64 standIn = pidOf(1);
  const qint64 writer = childOf("s");
  QVERIFY(writer > 0);
  QCOMPARE(statOf(QString::number(standIn)).group, standIn);  // yt-dlp leads a group of its own
  QCOMPARE(statOf(QString::number(writer)).group, standIn);
  // The writer must have written something first, or the unchanged size at the end would prove
  // nothing.
  QTRY_VERIFY(fileSize(logPath("writes-s")) > 0);
  if (quit) {
    // cancelDownloads() is the path taken at quit: it waits by itself, whereas the button needs
    // the event loop to finish.
    w->cancelDownloads();
  } else {
    QTest::mouseClick(child<QPushButton>("stop"), Qt::LeftButton);
    QTRY_VERIFY(!w->isRunning());
  }
  QVERIFY(!w->isRunning());
  QCOMPARE(w->statusText(), kCancelled);
  QVERIFY2(QFileInfo::exists(logPath("sigint-s")), "yt-dlp got no interrupt");
  // The writer is not this process's child, so it may stay a zombie for a while after its end.
  // running() ignores that state, and processAlive() would not.
  QTRY_VERIFY2(!running(writer), "yt-dlp's child still runs");
  QTRY_COMPARE(runningInGroup(standIn), QList<qint64>());
  // If anything still wrote, the file would grow during the wait.
  const qint64 written = fileSize(logPath("writes-s"));
  QTest::qWait(200);
  QCOMPARE(fileSize(logPath("writes-s")), written);
}

// The player is killed (SIGKILL, no quit) while yt-dlp runs: yt-dlp and its children end too.
void TestDownloadWindow::childrenEndWhenThePlayerIsKilled() {
  // These byte arrays own the text that args points into, so they have to live until the spawn
  // call has returned.
  const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
  const QByteArray folder = QFile::encodeName(dest()), url = address("spawn/k").toUtf8();
  char *args[] = {const_cast<char *>(self.constData()), const_cast<char *>("--download-alone"),
                  const_cast<char *>(folder.constData()), const_cast<char *>(url.constData()), nullptr};
  pid_t player = 0;
  QCOMPARE(::posix_spawn(&player, self.constData(), nullptr, nullptr, args, environ), 0);
  QTRY_VERIFY_WITH_TIMEOUT(fileSize(logPath("child-k")) > 0 && fileSize(logPath("writes-k")) > 0, 30000);
  const qint64 standIn = pidOf(1), writer = childOf("k");
  QVERIFY(running(standIn) && running(writer));
  QCOMPARE(::kill(player, SIGKILL), 0);
  int status = 0;
  // Reaps the player and confirms that it is gone before its descendants are checked.
  QCOMPARE(::waitpid(player, &status, 0), player);
  // The player can no longer reap its children, so the check is for a running process and not for
  // an existing one.
  QTRY_VERIFY2_WITH_TIMEOUT(!running(standIn), "yt-dlp outlived the player", 10000);
  QTRY_VERIFY2_WITH_TIMEOUT(!running(writer), "yt-dlp's child outlived the player", 10000);
  QTRY_COMPARE(runningInGroup(standIn), QList<qint64>());
}

int main(int argc, char **argv) {
  // Handled before the test setup, because this process is the player of
  // childrenEndWhenThePlayerIsKilled() and not a test run; QTest must not see these arguments.
  if (argc == 4 && QByteArray(argv[1]) == "--download-alone") return downloadAlone(argc, argv);
  testenv::isolateHome();
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  TestDownloadWindow tc;
  // Tells QFINDTESTDATA where this source file lies, which initTestCase() uses to find
  // standin_ytdlp.py. QTEST_MAIN would do it, but this program has a main() of its own.
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}
#include "tst_download_window.moc"
