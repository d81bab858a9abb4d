/*
 * Downloads the addresses typed into a small window one after another, each with its own yt-dlp
 * process, into a folder the user picks. A batch runs from beginWithFolder through next and
 * startItem to itemEnded or launchFailed, which lead back to next until the queue is empty or
 * cancelled and finishBatch resets the controls. Process output is read on the main thread, parsed
 * on a worker queue and posted back with a run number, so results of an earlier process are
 * ignored. Widgets and batch state are touched only on the main thread.
 */
#include "download/download_window.h"

#include "download/output_reader.h"
#include "download/process_group.h"
#include "download/ytdlp_command.h"
#include "platform/serial_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>

// The status line: one line, cut off with "…" at the end when it does not fit.
class StatusLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // With a minimum width of zero a long message cannot force the window wider; the height still
  // follows the font.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  // Draws the text itself instead of calling QLabel, so markup in a message shows literally. Only
  // the painted text is shortened; text() still returns the whole message.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    const QRect box = contentsRect();
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
  }
};

namespace {

const QString kPrompt = QStringLiteral("다운로드할 영상 주소를 입력하세요.");
const QString kNoAddress = QStringLiteral("영상 주소를 입력하세요.");
const QString kBadAddress = QStringLiteral("http 또는 https로 시작하는 영상 주소를 확인하세요.");
const QString kChecking = QStringLiteral(" · 영상 확인 중…");
const QString kFailed = QStringLiteral("다운로드 실패 · 다른 영상 주소를 확인하세요.");
const QString kCancelled = QStringLiteral("다운로드를 취소했습니다.");
const QString kElsewhere = QStringLiteral("선택한 폴더가 아닌 곳에 저장되었습니다 · ");

// Interrupts yt-dlp and its children as Ctrl-C would, so they can stop cleanly; kills them when
// yt-dlp has not ended a few seconds later.
void interrupt(QProcess *proc) {
  // The signal goes to the process group, which the child modifier set in startItem makes yt-dlp
  // lead, so its helpers get it too.
  download::signalGroup(proc->processId(), SIGINT);
  // The process is the timer's context: once it has been deleted the kill no longer fires, so it
  // cannot hit a process id that has since been reused.
  QTimer::singleShot(DownloadController::killDelayMs, proc, [proc] {
    if (proc->state() != QProcess::NotRunning) download::signalGroup(proc->processId(), SIGKILL);
  });
}

}  // namespace

DownloadController::DownloadController(QWidget *parent)
    : QWidget(parent, Qt::Window), reader(std::make_unique<platform::SerialQueue>("download output")) {
  setWindowTitle(QStringLiteral("영상 다운로드"));

  input = new QLineEdit(this);
  input->setObjectName("input");
  input->setPlaceholderText(QStringLiteral("영상 링크 입력 · 여러 주소는 공백으로 구분"));
  input->setAccessibleName(QStringLiteral("영상 링크"));

  start = new QPushButton(QStringLiteral("저장 폴더 선택…"), this);
  start->setObjectName("start");
  stop = new QPushButton(QStringLiteral("취소"), this);
  stop->setObjectName("stop");
  stop->setEnabled(false);
  play = new QPushButton(QStringLiteral("저장한 파일 재생"), this);
  play->setObjectName("play");
  play->setEnabled(false);
  connect(start, &QPushButton::clicked, this, &DownloadController::begin);
  connect(stop, &QPushButton::clicked, this, &DownloadController::cancel);
  connect(play, &QPushButton::clicked, this, &DownloadController::open);

  progress = new QProgressBar(this);
  progress->setObjectName("progress");
  progress->setTextVisible(false);
  // A range of 0 to 1 at value 0 is the resting, empty bar. A range of 0 to 0 would make it
  // animate.
  progress->setRange(0, 1);
  progress->setValue(0);

  status = new StatusLabel(kPrompt, this);
  status->setObjectName("status");
  // The width hint of the text is ignored, so the layout gives the label the window's width
  // whatever the message length.
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  auto *row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(start);
  row->addWidget(stop);
  row->addStretch(1);
  row->addWidget(play);

  auto *stack = new QVBoxLayout(this);
  stack->setSpacing(10);
  stack->setContentsMargins(16, 12, 16, 12);
  stack->addWidget(input);
  stack->addLayout(row);
  stack->addWidget(progress);
  stack->addWidget(status);

  resize(500, 165);
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// Tasks on the worker capture this object, so the queue is drained before the members go. The
// drain is needed here as well, because cancelDownloads returns early when no batch is running.
DownloadController::~DownloadController() {
  cancelDownloads();
  reader->drain();
}

void DownloadController::showWindow() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

QString DownloadController::statusText() const { return status->text(); }

void DownloadController::setStatus(const QString &text) {
  status->setText(text);
  status->update();
}

// Writes to the output list only when it returns true. Otherwise the status line already says what
// is wrong and the caller just returns.
bool DownloadController::checkAddresses(QList<QUrl> *addresses) {
  const download::AddressList list = download::parseAddresses(input->text());
  switch (list.problem) {
    case download::AddressList::Problem::Invalid:
      setStatus(kBadAddress);
      return false;
    case download::AddressList::Problem::Empty:
      setStatus(kNoAddress);
      return false;
    case download::AddressList::Problem::None:
      break;
  }
  *addresses = list.addresses;
  return true;
}

void DownloadController::begin() {
  if (running) return;
  // The folder dialog is opened without blocking, so begin can be reached again while it is up;
  // the existing dialog is brought forward instead of a second one being created.
  if (chooser) {
    chooser->raise();
    return;
  }
  QList<QUrl> addresses;
  // This parse only avoids asking for a folder in vain. beginWithFolder parses the text again and
  // uses that result.
  if (!checkAddresses(&addresses)) return;
  QString from = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // The download location may be configured but not exist on disk; the home folder is the
  // fallback.
  if (!QFileInfo(from).isDir()) from = QDir::homePath();
  auto *dialog = new QFileDialog(this, QString(), from);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("여기에 저장"));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  chooser = dialog;
  connect(dialog, &QFileDialog::fileSelected, this, &DownloadController::beginWithFolder);
  dialog->open();
}

void DownloadController::beginWithFolder(const QString &chosen) {
  if (running || chosen.isEmpty()) return;
  QList<QUrl> addresses;
  if (!checkAddresses(&addresses)) return;
  queue = addresses;
  total = quint64(addresses.size());
  failures = 0;
  cancelled = false;
  folder = chosen;
  running = true;
  input->setEnabled(false);
  start->setEnabled(false);
  play->setEnabled(false);
  stop->setEnabled(true);
  // Forgets the file of the previous batch, so the play button is enabled at the end only if this
  // batch saved something.
  saved = QUrl();
  progress->setRange(0, 0);  // indeterminate: animates while the batch runs
  next();
}

void DownloadController::next() {
  if (queue.isEmpty() || cancelled) {
    finishBatch();
    return;
  }
  const QUrl address = queue.takeFirst();
  // The address has already left the queue, so the number counts from 1: with three addresses the
  // first call leaves two queued, and 3 - 2 gives "1 / 3".
  prefix = QStringLiteral("%1 / %2").arg(total - quint64(queue.size())).arg(total);
  setStatus(prefix + kChecking);
  startItem(address);
}

void DownloadController::finishBatch() {
  running = false;
  input->setEnabled(true);
  start->setEnabled(true);
  stop->setEnabled(false);
  play->setEnabled(saved.isValid());
  progress->setRange(0, 1);
  progress->setValue(0);
  // With failures and no cancel neither branch applies, and the error or summary set before the
  // last next() stays visible. cleanPath drops a trailing slash, without which fileName() would be
  // empty: "/a/b/" becomes "/a/b" and shows "b".
  if (cancelled)
    setStatus(kCancelled);
  else if (failures == 0)
    setStatus(QStringLiteral("%1개 저장 완료 · %2").arg(total).arg(QFileInfo(QDir::cleanPath(folder)).fileName()));
}

void DownloadController::startItem(const QUrl &address) {
  auto *proc = new QProcess(this);
  // Each start gets a new number, a retry of the same address included. Callbacks carry it, and
  // the handlers drop those that do not match activeRun.
  const quint64 run = ++runs;
  active = proc;
  activeRun = run;
  current = address;
  parts = download::newPartsFolderName();
  proc->setProgram(download::findYtDlp(QCoreApplication::applicationDirPath()));
  proc->setArguments(download::ytDlpArguments(parts, address, download::findRuntime(), dropped));
  proc->setWorkingDirectory(folder);
  // Error output is merged into standard output, so the single reader sees progress and error
  // messages in one stream.
  proc->setProcessChannelMode(QProcess::MergedChannels);
  // With the null device as input, a question from the child meets end of file instead of waiting
  // for an answer.
  proc->setStandardInputFile(QProcess::nullDevice());
  // Started here, on the main thread: yt-dlp's group ends with this program.
  proc->setChildProcessModifier(download::groupLeaderSetup());

  // The bytes are taken off the process here and read as lines on the worker; the reader object
  // is touched only there.
  auto out = std::make_shared<download::OutputReader>();
  connect(proc, &QProcess::readyReadStandardOutput, this, [this, proc, out, run] {
    reader->async([this, out, run, bytes = proc->readAllStandardOutput()] {
      const QString line = out->feed(bytes);
      if (!line.isEmpty())
        QMetaObject::invokeMethod(this, [this, run, line] { progressArrived(run, line); }, Qt::QueuedConnection);
    });
  });
  // Output still unread at exit is fed before finish(), behind the chunks queued earlier. The
  // ending is posted from the same task, so it reaches the main thread after the progress lines of
  // this run.
  connect(proc, &QProcess::finished, this, [this, proc, out, run](int code, QProcess::ExitStatus exitStatus) {
    reader->async([this, out, run, code, exitStatus, bytes = proc->readAllStandardOutput()] {
      out->feed(bytes);
      out->finish();
      const Ending ending{code, exitStatus, out->file(), out->error(), out->usageError()};
      QMetaObject::invokeMethod(this, [this, run, ending] { itemEnded(run, ending); }, Qt::QueuedConnection);
    });
  });
  // QProcess emits no finished signal when the program could not start, so this is the only way
  // such an item ends. Other errors are left to the finished handler.
  connect(proc, &QProcess::errorOccurred, this, [this, proc, run](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) launchFailed(run, proc->errorString());
  });
  proc->start();
}

void DownloadController::progressArrived(quint64 run, const QString &line) {
  if (run != activeRun || !active) return;
  setStatus(QStringLiteral("%1 · %2").arg(prefix, line));
}

// Counts the item as failed and goes on with the batch. The text stays visible only for the last
// item, since next() otherwise replaces it with the following item's status.
void DownloadController::launchFailed(quint64 run, const QString &text) {
  if (run != activeRun || !active) return;
  active->deleteLater();
  active = nullptr;
  activeRun = 0;
  removeParts();
  ++failures;
  setStatus(text);
  next();
}

void DownloadController::removeParts() {
  if (parts.isEmpty() || folder.isEmpty()) return;
  // Only the folder this download was given: a link in its place is removed, never followed.
  const QString path = QDir(folder).filePath(parts);
  // Clearing the name makes a second call return at once; startItem sets a new one.
  parts.clear();
  const QFileInfo info(path);
  // The link test comes first because isDir() is also true for a link to a directory, and removing
  // that recursively would delete the contents of its target.
  if (info.isSymLink()) QFile::remove(path);
  else if (info.isDir()) QDir(path).removeRecursively();
}

// The label may cut the message short, so the tooltip carries it in full.
void DownloadController::showFailure(const QString &text) {
  setStatus(text);
  // Tooltips show text that looks like markup as rich text: yt-dlp's words are shown as they are.
  status->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
}

void DownloadController::itemEnded(quint64 run, const Ending &ending) {
  if (run != activeRun || !active) return;
  active->deleteLater();
  active = nullptr;
  activeRun = 0;
  // The process has ended: what it left half-done (a cancel, a failure) goes with its folder.
  removeParts();

  // yt-dlp names the file relative to its working directory, the chosen folder.
  const QString file = ending.file.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absoluteFilePath(ending.file));
  // Success takes a normal exit, code 0 and a reported file that really exists; an exit code of 0
  // alone is not enough.
  const bool ok = ending.exitStatus == QProcess::NormalExit && ending.exitCode == 0 && !file.isEmpty() &&
                  QFileInfo(file).isFile();
  if (ok && download::savedInFolder(file, folder)) {
    saved = QUrl::fromLocalFile(file);
  } else if (ok) {
    // yt-dlp saved somewhere else than it was told: the file is left where it went, and the text
    // says where that is.
    ++failures;
    // Counted as a failure and not stored in saved, so the play button does not offer this file.
    showFailure(kElsewhere + QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()));
  } else if (!cancelled) {
    // An older yt-dlp refuses an option it does not know yet: the same item once more without it.
    const QString option = download::optionToDrop(ending.usageError, dropped);
    // The retry leaves queue and failures alone, so the item keeps its number. The option stays in
    // dropped, which also spares later items the refused attempt.
    if (!option.isEmpty()) {
      dropped.insert(option);
      setStatus(prefix + kChecking);
      startItem(current);
      return;
    }
    ++failures;
    showFailure(ending.error.isEmpty() ? kFailed : ending.error);
  }
  // After the last item a mixed result replaces the single error: three addresses with one failure
  // give 2 saved and 1 failed. If nothing was saved, the last error stays. After a cancel,
  // finishBatch overwrites this text.
  if (queue.isEmpty() && failures > 0 && saved.isValid())
    setStatus(QStringLiteral("저장 %1개 · 실패 %2개").arg(total - failures).arg(failures));
  next();
}

// Does not end the batch itself. The controls stay in their running state until the interrupted
// process ends and itemEnded reaches finishBatch through next().
void DownloadController::cancel() {
  cancelled = true;
  queue.clear();
  if (!active) return;
  if (active->state() == QProcess::Running)
    interrupt(active);
  else if (active->state() == QProcess::Starting)  // not yet yt-dlp: interrupt it once it is
    connect(active, &QProcess::started, active, [proc = active] { interrupt(proc); }, Qt::SingleShotConnection);
}

// Blocks until the running batch is over, for callers that cannot return to the event loop. The
// dialog is rejected first, so it cannot start a new batch.
void DownloadController::cancelDownloads() {
  if (chooser) chooser->reject();
  if (!running) return;
  cancel();
  // The timer set by interrupt() needs the event loop, which waitForFinished does not run, so the
  // kill after the delay is repeated here.
  if (active && active->state() != QProcess::NotRunning && !active->waitForFinished(killDelayMs)) {
    download::signalGroup(active->processId(), SIGKILL);
    active->waitForFinished(-1);
  }
  // The process's last output and its ending are on their way through the worker; let them
  // arrive now, so that the batch has ended when this returns.
  reader->drain();
  // Delivers the queued calls to this object at once. itemEnded then runs with cancelled set, so
  // it starts no retry, and finishBatch closes the batch.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void DownloadController::open() {
  // openFile is a callback that may be unset; the click then does nothing.
  if (saved.isValid() && openFile) openFile(saved);
}
