#pragma once
#include "core/engine.h"
#include "media/media_info.h"
#include "platform/serial_queue.h"
#include "segments/segment_rules.h"
#include "media/media_timeline.h"
#include "ui/fill_view.h"
#include "ui/hover_button.h"
#include "ui/stage_view.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <cfloat>
#include <memory>

class QAction;
class QKeyEvent;
class QColor;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPushButton;
class QSlider;
class QTableWidget;
class QWidget;
class Fader;
class TSIndex;
class VideoSurface;
struct ScanResult;

// The application controller: owns the engine, the players, the playlist, the per-file state and
// every view. Its operations live in one source file per subsystem (player_*.cpp).
class Player : public QObject {
  Q_OBJECT
 public:
  explicit Player(QObject *parent = nullptr);
  ~Player() override;

  // Start-up and shut-down.
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  void applicationOpenURLs(const QList<QUrl> &urls);
  // Stops and releases the engine players (before the views they draw into go away).
  void releasePlayers();

  // Loading and the tick.
  void load(qint64 i);
  void tick();
  VlcMedia mediaFor(const QUrl &url, bool fast, qint64 start);
  qint64 length();
  qint64 position();
  bool hasTrack(int id, bool audio);

  // Seeking.
  void seek(qint64 t) { seekFast(t, false); }
  void seekFast(qint64 t, bool fast);
  bool keyframeJump(qint64 t, qint64 after, qint64 before);
  void jump(qint64 t);
  void step(qint64 d);
  void back10() { step(-10000); }
  void fwd10() { step(10000); }
  void seekSlider();
  void previewAtFraction(double) {}  // the hover preview arrives later

  // Playlist.
  void addURLs(const QList<QUrl> &urls);
  void filesChanged();
  void removeSelectedRow();
  void toggleAuto();
  void updateAutoButton();
  void choose();
  void openFiles();
  void previous() { load(index - 1); }
  void next() { load(index + 1); }
  void toggle();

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
  bool segmentsLive() const { return seg::segmentsLive(segmentsOn, segments); }
  void beep();
  // Segment playback (the clock, enforcement and the spare player arrive with segment playback).
  void ensureSegmentClock() {}
  void enforceSegments(qint64) {}
  void holdLoopAt(qint64) {}
  void retireSpare() {}
  void updateLoopButton() {}

  // Window, toasts, chrome.
  void toast(const QString &text, double seconds);
  void activity();
  void updateChrome();
  void updateChrome(double now);  // the same with the clock read by the caller
  void compactHUD();
  void refreshRow(qint64 row);
  void updateCount();
  void updateSideButton();
  void windowDidResignKey();
  void applyVolume();
  void windowWillClose();
  void side();                  // shows or hides the sidebar
  void onTop(QAction *sender);  // inverts the item's check mark and the window level with it
  void resize(qint64 preset);   // window size presets 1 to 5
  void fullscreen() { toggleFullscreen(); }  // full screen on or off
  void showPlayer();                         // brings the window back and to the front

  // Playback controls: volume, mute, speed, track menus, subtitle file, snapshot, file information.
  void changeVolume();
  void mute();
  void setSpeed(float s);
  void updateSpeedButton();
  void cycleSpeed();
  void fillTrackMenu(QMenu *menu, bool audio);
  void menuNeedsUpdate(QMenu *menu);
  void audioTrack(int id);
  void subtitleTrack(int id);
  void popMenu(QMenu *menu, QWidget *view);
  void audioMenu();
  void subsMenu();
  void subtitle();
  void subtitleChosen(qint64 g, const QString &path);  // completion of the subtitle panel
  void snapshot();
  void snapshotChosen(qint64 g, const QString &path);  // completion of the save panel
  void info();
  // An alert with a message and an informative text, as a sheet on the main window.
  void alert(const QString &message, const QString &informative);
  static QString speedText(float s);
  static QColor speedColor(float s);

  // Keys.
  bool handle(QKeyEvent *event);
  void help();
  // Gives the transport-bar controls of the playback commands their actions (end of window building).
  void connectControls();

  // Read access for tests and views.
  const QList<QUrl> &playlist() const { return files; }
  qint64 currentIndex() const { return index; }
  qint64 loadGeneration() const { return generation; }
  libvlc_media_player_t *enginePlayer() const { return player ? player->handle() : nullptr; }
  libvlc_instance_t *engineInstance() const { return engine; }
  QMainWindow *mainWindow() const { return window; }
  platform::SerialQueue &retirementQueue() { return retirement; }
  const QString &memoryKey() const { return key; }
  bool isAutoNext() const { return autoNext; }
  bool isRemembering() const { return remember; }
  QString toastText() const;
  bool toastVisible() const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  friend class PlayerTestAccess;
  void buildMenuBar();
  void buildWindow();
  void buildHeader(QWidget *content);
  void buildStage();
  void buildHUD();
  void buildSidebar();
  void retirePlayer();  // hands `player` to the retirement queue
  void continueLoad(qint64 g, const QUrl &url);
  void showEmptyStage();
  void setHUDShown(bool shown);
  void installFrameLog(libvlc_media_player_t *p);
  void startScript(const QString &value);
  void scriptStep();
  void startMediaServices();
  void cancelDownloads() {}             // the download window arrives later
  void setFloating(bool on);
  std::shared_ptr<TSIndex> indexForURL(const QUrl &url);
  qint64 tsDuration() const;
  void setPreviewURL(const QUrl &) {}  // the hover preview arrives later
  void scrubSetFraction(double f);
  double scrubFraction() const;
  bool scrubbing() const;
  void selectRow(qint64 row);
  void setPlaySymbol(bool pause);
  void tickDisplay(int state, qint64 time, qint64 len, bool holding);
  void tickBadge(qint64 time);
  void updateCurrentCell(double progress, const QString &status);
  void updateTimeline(qint64 len);
  void setMuteSymbol(const QString &symbol);
  void setSubtitleTint(bool active);
  void setTimelineHasVideo(bool video);
  void layoutStage();
  void reloadTable();
  void toggleFullscreen();
  void fullscreenChanged(bool entered);  // the window entered or left full screen
  void pointerMoved();                   // shows a pointer hidden with the bar
  HoverButton *hudButton(const QString &label, const QString &symbol, double size, double box);
  HoverButton *chromeButton(const QString &label, const QString &symbol);
  qint64 probedDuration(const QString &path) const;
  void mergeScan(const ScanResult &result);

 public:
  // Fields (names as the rest of the system uses them).
  libvlc_instance_t *engine = nullptr;
  std::unique_ptr<EnginePlayer> player;
  bool remember = true;
  bool autoNext = true;
  QList<QUrl> pending;
  bool launched = false;
  bool keyboardInstalled = false;

  QList<QUrl> files;
  qint64 index = -1;
  qint64 generation = 0;
  QString key;
  std::shared_ptr<TSIndex> ts;  // index of the current file when it is a transport stream
  QString slave;
  qint64 restore = -1;
  qint64 a = -1;
  qint64 activeSegment = -1;
  qint64 spareSegment = -1;
  qint64 spareTarget = -1;
  qint64 loopTarget = -1;
  qint64 lastSave = -1;
  seg::SegmentList segments;
  bool segmentsOn = false;
  bool fastInput = false;
  bool hadMedia = false;
  bool videoKnown = false;
  bool reportedFailure = false;
  bool lastPlaying = false;
  quint64 ticks = 0;
  quint64 playersCreated = 0;  // engine players made by loads (diagnostics and tests)
  qint64 jumpTarget = 0;
  qint64 heldLength = 0;
  double jumpUntil = 0;
  bool heldPaused = false;
  bool unmuteAfter = false;
  bool tracksPending = false;
  int keepAudio = 0;
  int keepSpu = 0;
  qint64 settleTarget = 0;
  double settleUntil = 0;
  double swapWaitUntil = 0;
  float speed = 1.0f;
  bool hudShown = true;
  double lastActivity = 0;
  bool menuOpen = false;

  QHash<QString, MediaInfo> infos;  // probed facts by file path
  QSet<QString> requested;
  mutable QMutex wantedLock;
  QSet<QString> wanted;

  platform::SerialQueue retirement;
  platform::SerialQueue scan;
  QTimer tickTimer;
  QTimer toastTimer;
  QTimer scriptTimer;
  QStringList script;  // test-script commands still to run

  // Views.
  QMainWindow *window = nullptr;
  FillView *header = nullptr;
  QLabel *titleLabel = nullptr;
  QLabel *badge = nullptr;
  FillView *badgeBox = nullptr;
  HoverButton *sideButton = nullptr;
  HoverButton *downloadButton = nullptr;
  HoverButton *infoButton = nullptr;
  StageView *stage = nullptr;
  VideoSurface *surface = nullptr;
  VideoSurface *spareSurface = nullptr;
  QWidget *emptyView = nullptr;
  HoverButton *bigPlay = nullptr;
  FillView *sidebar = nullptr;
  QLabel *countLabel = nullptr;
  HoverButton *autoButton = nullptr;
  QTableWidget *table = nullptr;
  QWidget *hud = nullptr;
  QLabel *elapsed = nullptr;
  QLabel *remain = nullptr;
  MediaTimeline *scrub = nullptr;
  HoverButton *playButton = nullptr;
  HoverButton *muteButton = nullptr;
  HoverButton *subsButton = nullptr;
  HoverButton *audioButton = nullptr;
  HoverButton *speedButton = nullptr;
  HoverButton *loopButton = nullptr;
  HoverButton *cutButton = nullptr;
  HoverButton *prevButton = nullptr;
  HoverButton *nextButton = nullptr;
  HoverButton *fullButton = nullptr;
  ThinSlider *volume = nullptr;
  QList<QWidget *> compactFirst;   // hidden below a bar width of 600
  QList<QWidget *> compactSecond;  // hidden below a bar width of 470
  Fader *hudFader = nullptr;
  FillView *toastView = nullptr;  // the toast panel (`toast` is the operation)
  Fader *toastFader = nullptr;
  bool sidebarBeforeFullscreen = false;  // the sidebar was hidden when full screen began
  bool pointerHidden = false;            // hidden with the bar in full screen until it moves
  QLabel *toastLabel = nullptr;
  QString playSymbol;   // symbol the play button shows
  QString muteSymbol;   // symbol the mute button shows
  QAction *memoryItem = nullptr;
  QAction *autoItem = nullptr;
};
