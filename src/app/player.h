#pragma once
#include "core/engine.h"
#include "core/playback_session.h"
#include "platform/serial_queue.h"
#include "ui/playlist_model.h"
#include "ui/window_commands.h"
#include "playlist/file_memory.h"
#include "playlist/playlist.h"
#include "segments/cut_flow.h"
#include "app/player_cut_host.h"
#include "app/player_loop_host.h"
#include "segments/segment_loop.h"
#include "segments/segment_state.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <memory>

class QAction;
class QKeyEvent;
class QMenu;
class QColor;
class DownloadController;
class PlayerDesktop;
class PlayerWindow;
struct ScanResult;

// The application controller. It holds what spans the subsystems (the engine, the load counter,
// the speed, files handed over before start, the queues, the tick and the test script) and one
// member per component; each component owns the state of its subsystem. The operations keep the
// names the rest of the program calls them by.
class Player : public QObject {
  Q_OBJECT
 public:
  explicit Player(QObject *parent = nullptr);
  ~Player() override;

  // Start-up and shut-down.
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  void applicationOpenURLs(const QList<QUrl> &urls);
  // Files another launch handed over (already checked): opened like our own command line's, or,
  // when there are none, the window only comes to the front.
  void openHandedOver(const QList<QUrl> &urls, const QString &activationToken = {});
  // Stops and releases the engine players (before the views they draw into go away).
  void releasePlayers();

  // What the remote control asks and commands.
  qint64 currentIndex() const { return playlist.index; }
  qint64 loadGeneration() const { return generation; }
  EnginePlayer *enginePlayer() const { return session.player.get(); }
  qint64 position() const;
  qint64 length() const;
  void addURLs(const QList<QUrl> &urls);
  void toggle();
  void previous() { load(playlist.index - 1); }
  void next() { load(playlist.index + 1); }
  void jump(qint64 t);
  void setSpeed(float s);
  void changeVolume();
  void showPlayer();

  // What the components reach through their hosts.
  void load(qint64 i);
  void seek(qint64 t) { seekFast(t, false); }
  VlcMedia mediaFor(const QUrl &url, bool fast, qint64 start);
  void filesChanged();
  void toast(const QString &text, double seconds);
  void alert(const QString &message, const QString &informative);
  // Hands an engine player to the retirement queue, which stops and releases it.
  void retire(std::unique_ptr<EnginePlayer> old);
  // The frame log (NAVELTA_FRAME_LOG): installs its callbacks on a player, and makes it follow
  // the current main player.
  void installFrameLog(EnginePlayer &p);
  void followFrameLog();
  // Measures the lead of an engine player the picture clock does not follow (the spare).
  void measureLead(PictureClock::Request request);

 private:
  // Loading and the tick.
  void tick();
  bool hasTrack(int id, bool audio) const;

  // Seeking.
  void seekFast(qint64 t, bool fast);
  // Gives the player new media of the current file at t (the other input mode, a subtitle file
  // the engine cannot add while it plays), keeping tracks, mute and pause.
  void reopen(qint64 t, bool fast, bool wasPaused);
  // A fast jump in a file without a transport-stream index: the keyframe at or before t, found by
  // FFmpeg on the "keyframes" queue, then an exact seek there.
  void jumpToKeyframeBefore(qint64 t);
  void stepAfterPausedMove(qint64 readingBefore, int triesLeft);
  bool keyframeJump(qint64 t, qint64 after, qint64 before);
  void step(qint64 d);
  void back10() { step(-10000); }
  void fwd10() { step(10000); }
  void seekSlider();
  void previewAtFraction(double f);

  // Playlist.
  void removeSelectedRow();
  void toggleAuto();
  void choose();
  void openFiles();

  // Per-file memory.
  void save();
  double watchedFraction(const QUrl &url) const;
  QString statusForRow(qint64 row) const;
  void memory(QAction *sender);

  // Segments: the list, the start mark and their stored form.
  void loadSegments(const QVariantList &record);
  void saveSegments();
  void markA();
  void markB();
  void clear();
  void toggleSegments();
  void jumpSegment(qint64 i);
  void removeSegment(qint64 i);
  // Practising: passes of each segment and the hold between two; the list as text.
  void setRepeat(int repeat);
  void setPause(qint64 pause);
  void copySegments();
  void pasteSegments();
  bool segmentsLive() const { return segmentState.live(); }
  void beep();
  void ensureSegmentClock() { loop.ensureSegmentClock(); }
  void enforceSegments(qint64 t) { loop.enforceSegments(t); }
  void holdLoopAt(qint64 t) { loop.holdLoopAt(t); }
  void retireSpare() { loop.retireSpare(); }
  void updateLoopButton();
  void loopMenu();
  void exportSegments() { cut.exportSegments(); }
  void exportSegmentsExactly() { cut.exportSegmentsExactly(); }

  // Window commands that need the engine or the playlist.
  void activity();
  void updateChrome();
  void updateChrome(double now);  // the same with the clock read by the caller
  void side();
  void fullscreen();
  void onTop(QAction *sender);
  void refreshRow(qint64 row);
  void updateCount();
  // The playlist table's rows: what a row shows, and a row shown for the first time (its media
  // facts are asked for then).
  PlaylistRowData rowData(int row) const;
  void rowShown(int row);
  // Sends the waiting media-facts requests of rows still on screen while slots are free.
  void requestFacts();
  void applyVolume();
  void windowWillClose();
  void windowCommand(WindowCommand command);  // what the window's controls send
  void resize(qint64 preset);  // window size presets 1 to 5
  void download();  // shows the download window, made on first use

  // Playback controls: volume, mute, speed, track menus, subtitle file, snapshot, file information.
  void mute();
  void cycleSpeed();
  void fillTrackMenu(QMenu *menu, bool audio);
  void menuNeedsUpdate(QMenu *menu);
  void audioTrack(int id);
  void subtitleTrack(int id);
  void audioMenu();
  void subsMenu();
  void subtitle();
  void subtitleChosen(qint64 g, const QString &path);  // completion of the subtitle panel
  void snapshot();
  void snapshotChosen(qint64 g, const QString &path);  // completion of the save panel
  // Where the open, subtitle and snapshot panels start: the current file's folder, else the folder
  // last answered in one of them, else home.
  QString panelFolder() const;
  void info();
  static QString speedText(float s);
  static QColor speedColor(float s);

  // Keys.
  bool handle(QKeyEvent *event);
  void help();
  // Shows the next frame ("."), asking the engine once more when its step showed nothing.
  void stepFrame();

  // Read access for tests.
  const QList<QUrl> &files() const { return playlist.files; }
  const QString &memoryKey() const { return fileMemory.key; }
  QString toastText() const;
  bool toastVisible() const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

  // The coordinator's own helpers, and the tests' named way in.
  friend class PlayerCutHost;     // the cut flow's way in
  friend class PlayerLoopHost;    // the segment loop's way in
  friend class PlayerDesktop;     // the remote control and the screen saver
  friend class PlayerTestAccess;  // what tests and benchmarks read and drive

 private:
  // Every drop of the current player makes the delayed work that captured the older generation void.
  void retirePlayer() {
    ++generation;
    retire(std::move(session.player));
  }
  // The current file is let go before it moves to the trash: pending loads become void, its
  // memory is saved and its engine players (main and spare) go to the retirement queue.
  void releaseCurrentFile();
  void continueLoad(qint64 g, const QUrl &url);
  // The picture size FFmpeg reads from the loaded file, for players whose engine learns it late.
  void learnVideoSize(const QUrl &url);
  void useVideoSize(QSize size);
  void startScript(const QString &value);
  void scriptStep();
  void startMediaServices();
  void cancelDownloads();
  void setPreviewURL(const QUrl &url);
  void previewAtStart();  // NAVELTA_PREVIEW_AT
  void mergeScan(const ScanResult &result);
  void showEmpty();
  // Connects the window's commands and tells it the settings it shows (once, after making it).
  void connectWindow();
  void updateTimeline(qint64 len);

  // The tick's steps, in order.
  struct Observed {
    int state = 0;
    qint64 time = 0;
    qint64 length = 0;
    bool active = false;   // playing or paused with a known length
    bool holding = false;  // a reopening has not landed: its target is shown
  };
  Observed tickObserve();
  void tickReopening(Observed &o);
  void armReopenHold();
  void holdReopenedPicture();
  // A paused reopening plays on until its first picture, which the hold pauses at.
  bool awaitingReopenedPicture(const EnginePlayer &p) const;
  bool tickRestore(const Observed &o);
  bool tickPlayingOrEnded(const Observed &o);  // true when it loaded another item or let the player go
  void tickDisplay(const Observed &o);
  void tickBadge(const Observed &o, bool playing);
  void tickPictureClock();
  void repairPausedJump(double now);
  void retryFrameStep(double now);

  libvlc_instance_t *engine = nullptr;
  qint64 generation = 0;
  float speed = 1.0f;
  QList<QUrl> pending;  // handed over before the start finished
  bool launched = false;
  bool keyboardInstalled = false;
  quint64 ticks = 0;
  quint64 playersCreated = 0;  // engine players made by loads (diagnostics and tests)
  QString lastPanelFolder;     // the folder a file panel was last answered in

  PlaybackSession session;
  Playlist playlist;
  FileMemory fileMemory;
  SegmentState segmentState;
  PlayerLoopHost loopHost{*this};  // what the segment loop reaches of the program
  SegmentLoop loop{loopHost};
  PlayerCutHost cutHost{*this};  // what the cut-and-save flow reaches of the program
  CutFlow cut{cutHost};
  PlayerWindow *window = nullptr;
  std::unique_ptr<DownloadController> downloads;  // from the first download() on
  std::unique_ptr<PlayerDesktop> desktop;         // remote control and screen saver

  platform::SerialQueue retirement;
  platform::SerialQueue scan;
  platform::SerialQueue pictures;  // picture-clock matches, at the lowest CPU priority
  platform::SerialQueue keyframes;  // where fast jumps land
  quint64 seeksAsked = 0;           // every seek counts, so that a keyframe found too late is dropped
  QTimer tickTimer;
  QTimer scriptTimer;
  QStringList script;  // test-script commands still to run
};
