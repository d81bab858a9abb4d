#pragma once
#include "segments/cut_host.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <memory>

class QDialog;
class QProgressBar;
class SegmentExporter;

// Cutting the current file down to its segments: the segment exporter runs behind a
// window-modal progress sheet; the new files join the playlist right after the source, and an
// alert asks whether to keep the source, move it to the trash or show the new files in the file
// manager. At most one cut runs at a time. Everything here runs on the main thread; only the
// ordering step of the trash waits on the player's retirement queue.
class CutFlow : public QObject {
  Q_OBJECT
 public:
  explicit CutFlow(CutHost &host);
  ~CutFlow() override;

  // Starts a cut of the current file: a toast when nothing is loaded or marked; nothing while a
  // cut runs.
  void exportSegments();
  // The same with the exact cut: every segment starts on its marked picture. A source the exact
  // cut cannot handle gets the plain cut, with a toast that says why.
  void exportSegmentsExactly();
  // Puts the outputs into the playlist after the source (those not listed yet) and asks what
  // becomes of the source.
  void finishExport(const QUrl &source, const QList<QUrl> &outputs);
  // Ends a running cut without a message (quitting): the exporter stops, waits for its worker
  // and removes what it had written.
  void cancel();
  bool running() const { return exporter != nullptr; }
  // Whether url is a source on its way to the trash: chosen to go, not moved yet. Nothing may
  // load it meanwhile (the move would take the file from under the new player, and its next save
  // would write back the records the move removes).
  bool leavingForTrash(const QUrl &url) const { return leaving.contains(url); }

  // The running cut and its sheet (tests look at them).
  SegmentExporter *currentExporter() const { return exporter.get(); }
  QDialog *progressSheet() const;
  QProgressBar *progressBar() const;

 private:
  void showSheet(qint64 count, bool joins, qint64 total);
  void closeSheet();
  void exportFinished(const QUrl &source, const QStringList &outputs, const QString &error);
  void moveToTrash(const QUrl &source, const QList<QUrl> &outputs);
  void trashWhenClosed(const QUrl &source, const QList<QUrl> &outputs, bool wasCurrent, qint64 generation);
  void reveal(const QList<QUrl> &outputs);

  CutHost &host;
  std::unique_ptr<SegmentExporter> exporter;
  QPointer<QDialog> sheet;
  QPointer<QProgressBar> bar;
  QTimer poll;  // reads the exporter's progress into the bar every 0.2 s
  QList<QUrl> leaving;  // sources between the choice "원본을 휴지통으로" and their move
  bool exactRequested = false;  // set only while exportSegmentsExactly starts a cut
};
