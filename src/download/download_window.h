#pragma once
#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QProgressBar;
class QPushButton;
class StatusLabel;

namespace platform {
class SerialQueue;
}

// The download window: takes web addresses, asks for a destination folder and downloads the
// addresses one after another with the external yt-dlp program, one process at a time, showing
// the item being worked on and its progress. The last file saved in a batch can be handed to the
// owner through openFile.
//
// A top-level window (also when given a parent); closing it only hides it, downloads go on.
// yt-dlp runs in the chosen folder (its name never passes through yt-dlp's own expansion of
// paths), with its intermediate files in a hidden folder of the item's own, which goes when the
// process has ended, whatever the outcome. An item counts as saved only when the file yt-dlp
// names lies in the chosen folder.
// yt-dlp runs without a shell, its standard output and standard error merged; its output is read
// on a worker thread and every result comes back to the main thread through queued calls. Updates
// from a process that is no longer the active one are dropped.
class DownloadController : public QWidget {
  Q_OBJECT
 public:
  explicit DownloadController(QWidget *parent = nullptr);
  // Cancels a running download and waits for its process to end.
  ~DownloadController() override;

  // What "저장한 파일 재생" does with the last saved file. Set by the owner; it should hold the
  // owner weakly (the window may outlive it).
  std::function<void(const QUrl &)> openFile;

  // Shows the window and brings it to the front (it is centred on the screen when created).
  void showWindow();

  // "저장 폴더 선택…": checks the addresses, then asks for the destination folder (a window-modal,
  // non-native folder chooser starting in the Downloads folder). Nothing while a batch runs.
  void begin();
  // Starts the batch of the field's addresses into folder; the folder chooser's confirmation
  // ends here. Checks the addresses again; nothing while a batch runs.
  void beginWithFolder(const QString &folder);
  // "취소": drops the items not yet started and interrupts the running process and its children
  // (SIGINT to its process group, then SIGKILL when it has not ended after a few seconds). The
  // batch ends when the process has.
  void cancel();
  // For quitting: cancels like cancel() and waits until no process is left running; the batch has
  // ended when this returns.
  void cancelDownloads();
  // "저장한 파일 재생": hands the last saved file to openFile when both exist.
  void open();

  bool isRunning() const { return running; }
  QString statusText() const;
  QUrl lastFile() const { return saved; }
  // The folder chooser while it is open, else null.
  QFileDialog *folderChooser() const { return chooser; }

  // How long an interrupted process has to end before it is killed.
  static constexpr int killDelayMs = 3000;

 private:
  struct Ending {
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QString file, error, usageError;
  };

  bool checkAddresses(QList<QUrl> *addresses);
  void next();
  void startItem(const QUrl &address);
  void progressArrived(quint64 run, const QString &line);
  void launchFailed(quint64 run, const QString &text);
  void itemEnded(quint64 run, const Ending &ending);
  void finishBatch();
  void setStatus(const QString &text);
  // An item's failure: the status line and its tooltip (as plain text).
  void showFailure(const QString &text);
  // Removes the running item's folder of intermediate files, once its process has ended.
  void removeParts();

  QLineEdit *input = nullptr;
  StatusLabel *status = nullptr;
  QPushButton *start = nullptr;
  QPushButton *stop = nullptr;
  QPushButton *play = nullptr;
  QProgressBar *progress = nullptr;
  QPointer<QFileDialog> chooser;

  QProcess *active = nullptr;  // the running yt-dlp process, owned by this window
  quint64 activeRun = 0;       // which process active is; 0 when none
  quint64 runs = 0;
  QUrl current;                // the address of the running item
  QString prefix;              // "n / total" of the running item
  QList<QUrl> queue;
  QString folder;
  QString parts;               // the running item's folder of intermediate files, in folder
  QUrl saved;                  // the last file saved in this batch
  quint64 total = 0;
  quint64 failures = 0;
  bool cancelled = false;
  bool running = false;
  // Options yt-dlp refused as unknown; left out for the rest of this window's life.
  QSet<QString> dropped;
  std::unique_ptr<platform::SerialQueue> reader;
};
