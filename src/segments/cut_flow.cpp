#include "segments/cut_flow.h"

#include "core/formats.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/settings.h"
#include "platform/trash.h"
#include "playlist/memory_keys.h"
#include "playlist/playlist.h"
#include "segments/cut_folders.h"
#include "segments/export_texts.h"
#include "segments/segment_exporter.h"
#include "ui/chrome_views.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

namespace {

// These are UTF-8 literals with QString placeholders; text() must convert them before arg() can
// fill them in.
const char *const kNothingMarked = "[ 와 ] 키로 남길 구간을 먼저 지정하세요";
const char *const kSheetTitle = "구간만 남기고 잘라 저장하는 중…";
const char *const kJoinedDetail = "구간 %1개 · 총 %2 → 파일 1개";
const char *const kPerSegmentDetail = "구간 %1개 → 구간마다 파일 1개 (이 형식은 한 파일로 합칠 수 없습니다)";
const char *const kFailed = "잘라 저장하지 못했습니다";
const char *const kSaved = "잘라낸 파일을 저장했습니다";
const char *const kSavedDetail = "%1\n\n크기 %2 → %3\n원본을 휴지통으로 옮기면 잘라낸 파일만 남습니다.";
const char *const kTrashed = "원본을 휴지통으로 옮겼습니다";
const char *const kTrashFailed = "원본을 휴지통으로 옮기지 못했습니다 · ";

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

// A missing file or a folder counts as 0, so it adds nothing to the sum of the output sizes.
qint64 fileSize(const QUrl &url) {
  const QFileInfo info(url.toLocalFile());
  return info.isFile() ? info.size() : 0;
}

// Forgets the stored position and segments of a path: those of the file that is leaving, or of an
// older file once at the path a new cut output now takes (its records would otherwise pass on to
// the new file).
void forgetRecords(const QString &path) {
  const QString key = mediaKey(path);
  platform::Settings &settings = platform::Settings::shared();
  settings.remove(key);
  settings.remove(segmentsKeyFor(key));
}

// The progress sheet. Escape and the window's close button ask the cut to stop instead of
// closing the sheet: it stays until the exporter has reported.
class CutSheet : public QDialog {
 public:
  using QDialog::QDialog;
  std::function<void()> onCancel;
  // The base reject() is not called, so the dialog stays open. Only done(), which closeSheet uses,
  // ends it.
  void reject() override {
    if (onCancel) onCancel();
  }
};

}  // namespace

CutFlow::CutFlow(CutHost &cutHost) : host(cutHost) {
  poll.setInterval(200);
  connect(&poll, &QTimer::timeout, this, [this] {
    if (exporter && bar) bar->setValue(int(exporter->progress() * 1000.0 + 0.5));
  });
}

CutFlow::~CutFlow() { cancel(); }

QDialog *CutFlow::progressSheet() const { return sheet.data(); }
QProgressBar *CutFlow::progressBar() const { return bar.data(); }

void CutFlow::exportSegments() {
  const QList<seg::Segment> &segments = host.segments();
  if (host.playlist().index < 0 || segments.isEmpty()) {
    host.toast(text(kNothingMarked), 3);
    return;
  }
  if (exporter || !host.window()) return;
  host.hidePreview();
  const QUrl source = host.playlist().current();
  // A source that has gone since it was loaded is reported as such, instead of letting the
  // engine try to read a file that is not there.
  if (!QFileInfo(source.toLocalFile()).isFile()) {
    host.alert(text(kFailed), text(exporttext::kCannotOpen));
    return;
  }
  // Remembered before anything is written: a cut killed midway leaves its temporary output there.
  cutfolders::remember(QFileInfo(source.toLocalFile()).absolutePath());
  exporter = std::make_unique<SegmentExporter>(source.toLocalFile(), segments, host.engine());
  if (exactRequested) exporter->setExact(true, [this](const QString &why) { host.toast(why, 4); });
  showSheet(segments.size(), exporter->joinsSegments(), seg::segmentsTotal(segments));
  poll.start();
  exporter->startWithCompletion([this, source](const QStringList &outputs, const QString &error) {
    exportFinished(source, outputs, error);
  });
}

void CutFlow::exportSegmentsExactly() {
  // exportSegments reads the flag while it sets the exporter up and returns without waiting for
  // the cut. Resetting it here also covers the early returns, so the next plain cut does not
  // become an exact one.
  exactRequested = true;
  exportSegments();
  exactRequested = false;
}

void CutFlow::showSheet(qint64 count, bool joins, qint64 total) {
  auto *dialog = new CutSheet(host.window());
  dialog->setWindowTitle(QStringLiteral("구간만 남기고 잘라 저장"));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFixedSize(380, 128);
  auto *stack = new QVBoxLayout(dialog);
  stack->setContentsMargins(20, 18, 20, 16);
  stack->setSpacing(8);
  stack->addWidget(uiLabel(text(kSheetTitle), 13, QFont::DemiBold, QColor(242, 242, 245)));
  const QString detail = joins ? text(kJoinedDetail).arg(count).arg(timeText(total)) : text(kPerSegmentDetail).arg(count);
  stack->addWidget(uiLabel(detail, 12, QFont::Normal, QColor(161, 161, 170)));
  auto *progress = new QProgressBar;
  progress->setRange(0, 1000);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setFixedSize(340, 6);
  stack->addWidget(progress, 0, Qt::AlignLeft);
  stack->addSpacing(6);  // with the spacing before the button: a gap of 14 below the bar
  auto *cancelButton = new QPushButton(QStringLiteral("취소"));
  cancelButton->setAutoDefault(false);
  stack->addWidget(cancelButton, 0, Qt::AlignLeft);
  stack->addStretch(1);
  dialog->onCancel = [this, cancelButton] {
    cancelButton->setEnabled(false);
    if (exporter) exporter->cancel();
  };
  connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
  sheet = dialog;
  bar = progress;
  dialog->open();
}

void CutFlow::closeSheet() {
  if (!sheet) return;
  // The member is cleared before done(), so a nested call returns at the check above. Deletion is
  // deferred because the dialog may still be handling an event of its own.
  QDialog *dialog = sheet;
  sheet = nullptr;
  dialog->done(QDialog::Accepted);
  dialog->deleteLater();
}

void CutFlow::exportFinished(const QUrl &source, const QStringList &outputs, const QString &error) {
  poll.stop();
  closeSheet();
  exporter.reset();
  if (!error.isEmpty()) {
    host.alert(text(kFailed), error);
    return;
  }
  if (outputs.isEmpty()) return;  // cancelled
  QList<QUrl> urls;
  for (const QString &path : outputs) {
    forgetRecords(path);
    urls.append(QUrl::fromLocalFile(path));
  }
  finishExport(source, urls);
}

void CutFlow::cancel() {
  // A repeated call, such as the destructor's after one made on quitting, finds no exporter and
  // does nothing.
  if (!exporter) return;
  poll.stop();
  // Destroying the exporter cancels it and waits for its worker; whatever it wrote is removed
  // and its completion never runs.
  exporter.reset();
  closeSheet();
}

void CutFlow::finishExport(const QUrl &source, const QList<QUrl> &outputs) {
  if (!host.window() || outputs.isEmpty()) return;
  const qint64 sourceSize = fileSize(source);
  qint64 total = 0;
  QStringList names;
  for (const QUrl &out : outputs) {
    total += fileSize(out);
    names << QFileInfo(out.toLocalFile()).fileName();
  }

  Playlist &list = host.playlist();
  const qint64 row = list.files.indexOf(source);
  if (row >= 0) {
    qint64 at = row + 1;
    for (const QUrl &out : outputs)
      if (!list.files.contains(out)) list.files.insert(at++, out);
    // The current item stays the current item when rows arrive before it.
    if (list.index > row) list.index += at - (row + 1);
    host.filesChanged();
  }

  auto *box = new QMessageBox(host.window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Information);
  box->setText(text(kSaved));
  // One pass over the pattern: names that contain "%2" or markup are shown as they are.
  box->setInformativeText(text(kSavedDetail).arg(names.join('\n'), sizeText(sourceSize), sizeText(total)));
  box->setTextFormat(Qt::PlainText);
  if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
  QPushButton *keep = box->addButton(QStringLiteral("원본 유지"), QMessageBox::AcceptRole);
  QPushButton *trash = box->addButton(QStringLiteral("원본을 휴지통으로"), QMessageBox::DestructiveRole);
  QPushButton *show = box->addButton(QStringLiteral("파일 관리자에서 보기"), QMessageBox::ActionRole);
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  connect(box, &QMessageBox::buttonClicked, this, [this, trash, show, source, outputs](QAbstractButton *chosen) {
    if (chosen == trash) moveToTrash(source, outputs);
    else if (chosen == show) reveal(outputs);
  });
  box->open();
}

void CutFlow::moveToTrash(const QUrl &source, const QList<QUrl> &outputs) {
  Playlist &list = host.playlist();
  const qint64 row = list.files.indexOf(source);
  const bool current = row >= 0 && row == list.index;
  if (current) {
    // The engine players let go of the file before it moves: the main player (and a spare
    // prepared for the same file) go to the retirement queue, and pending loads become void.
    host.releaseCurrentFile();
  }
  const qint64 g = host.loadGeneration();
  leaving.append(source);
  QPointer<CutFlow> self(this);
  host.retirement().async([self, source, outputs, current, g] {
    platform::onMain([self, source, outputs, current, g] {
      if (self) self->trashWhenClosed(source, outputs, current, g);
    });
  });
}

void CutFlow::trashWhenClosed(const QUrl &source, const QList<QUrl> &outputs, bool wasCurrent, qint64 g) {
  Playlist &list = host.playlist();
  // Nothing else was loaded in the meantime: the source's row is still the one on screen.
  const bool current = wasCurrent && host.loadGeneration() == g;
  const platform::TrashResult trashed = platform::moveToTrash(source.toLocalFile());
  leaving.removeOne(source);
  if (!trashed.ok) {
    host.toast(text(kTrashFailed) + trashed.error, 5);
    if (current) {
      const qint64 row = list.files.indexOf(source);
      if (row >= 0) host.load(row);
    }
    return;
  }

  forgetRecords(source.toLocalFile());
  const qint64 row = list.files.indexOf(source);
  if (row >= 0) {
    list.files.removeAt(row);
    if (row < list.index) --list.index;
    else if (row == list.index) list.index = -1;
    if (current) host.forgetCurrentFile();
    host.filesChanged();
  }
  if (current) {
    qint64 next = list.files.indexOf(outputs.first());
    if (next < 0 && !list.files.isEmpty()) next = std::min<qint64>(std::max<qint64>(row, 0), list.count() - 1);
    if (next >= 0) host.load(next);
    else host.showEmpty();
  }
  host.toast(text(kTrashed), 2);
}

void CutFlow::reveal(const QList<QUrl> &outputs) {
  if (outputs.isEmpty()) return;
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(outputs.first().toLocalFile()).absolutePath());
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QStringList uris;
  // toEncoded percent-encodes spaces and non-ASCII letters, as a URI requires.
  for (const QUrl &out : outputs) uris << QString::fromUtf8(out.toEncoded());
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  // When no file manager answers, the folder opens instead.
  auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), this);
  // The call is asynchronous, so a slow file manager does not block the window. An error reply or
  // no answer within 10 seconds ends in the fallback, and the watcher is deleted later because it
  // is still emitting this signal.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher *w) {
    if (w->isError()) QDesktopServices::openUrl(folder);
    w->deleteLater();
  });
}
