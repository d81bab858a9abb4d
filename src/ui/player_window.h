#pragma once
#include "media/media_timeline.h"
#include "ui/fill_view.h"
#include "ui/hover_button.h"
#include "ui/stage_view.h"
#include "ui/window_commands.h"

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>

class Fader;
class QAction;
class QLabel;
class QMenu;
class PlaylistTable;
class VideoSurface;

// What the transport bar shows after a tick; the controller reads the engine, the window only draws.
struct PlaybackDisplay {
  qint64 time = 0;
  qint64 length = 0;
  bool playing = false;    // the play button offers pause
  bool bigPlay = false;    // the big play button shows (paused with an item)
  bool muted = false;      // the mute button shows the muted symbol
  bool subtitles = false;  // a subtitle track is on
};

// The main window: header band, stage with the video views and overlays, sidebar with the
// playlist, transport bar, toasts and the chrome rules (automatic hiding, full screen, always on
// top, size presets). It makes no engine call: the controller tells it what to show, and its
// controls send the controller commands (the signals below).
class PlayerWindow : public QMainWindow {
  Q_OBJECT
 public:
  PlayerWindow();

  // Chrome.
  void toast(const QString &text, double seconds);
  QString toastText() const;
  bool toastVisible() const;
  // User activity: notes the moment and shows the bar when an item is loaded.
  void activity(bool hasItem);
  void setHUDShown(bool shown);
  void updateChrome(double now, bool hasItem, bool playing);
  void compactHUD();
  void layoutStage();
  void pointerMoved();  // shows a pointer hidden with the bar

  // What the stage shows.
  void showLoading(const QString &name);  // a file starts loading
  void showEmptyStage();
  void showPlayback(const PlaybackDisplay &d);
  void showBadge(const QString &text, bool hasVideo);
  void showSegments(qint64 length, qint64 startMark, const QList<QPair<qint64, qint64>> &marks, bool on);
  void setPlaying(bool playing);
  bool showsPlaying() const { return playingShown; }
  void setSpeed(const QString &text, const QColor &color);
  void setAutoNext(bool on);
  void setRemember(bool on);  // the check mark of the memory item
  void showTimes(qint64 time, qint64 length);  // the labels only (the slider's drag preview)

  // The timeline.
  void scrubSetFraction(double f);
  double scrubFraction() const;
  bool scrubbing() const;

  // Sidebar and playlist rows.
  void side();
  void updateSideButton();
  void reloadTable(qint64 count, qint64 current);
  void refreshRow(qint64 row);
  void selectRow(qint64 row);
  // The selected row, -1 when no row is selected.
  qint64 selectedRow() const;
  bool tableHasFocus() const;
  void updateCount(const QString &text);
  void updateCurrentCell(qint64 row, double progress, const QString &status);

  // Window.
  void toggleFullscreen();
  void setFloating(bool on);
  void onTop(QAction *sender);  // inverts the item's check mark and the window level with it
  // Size presets 2 to 5 for a picture of the given size (0 × 0 without video).
  void resizePreset(qint64 preset, unsigned videoWidth, unsigned videoHeight);
  // Brings the window back and to the front; under Wayland only with the launcher's activation
  // token (or while the program itself has the focus).
  void showPlayer(const QString &activationToken = {});
  // An alert with a message and an informative text, as a sheet on the window.
  void alert(const QString &message, const QString &informative);
  // Pops the menu under the view; the bar stays while it is open.
  void popMenu(QMenu *menu, QWidget *view);

  // Views.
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
  PlaylistTable *table = nullptr;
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
  FillView *toastView = nullptr;
  QLabel *toastLabel = nullptr;
  Fader *hudFader = nullptr;
  Fader *toastFader = nullptr;
  QAction *memoryItem = nullptr;
  QAction *autoItem = nullptr;
  QAction *downloadItem = nullptr;
  QList<QAction *> cutItems;  // the menu items that cut to the segments
  QList<QAction *> exactCutItems;  // the menu items that cut to the segments exactly (Ctrl+Shift+E)

  // Chrome state.
  bool hudShown = true;
  double lastActivity = 0;
  bool menuOpen = false;
  bool pointerHidden = false;  // hidden with the bar in full screen until it moves
  QList<QWidget *> compactFirst;   // hidden below a bar width of 600
  QList<QWidget *> compactSecond;  // hidden below a bar width of 470
  QTimer toastTimer;

 signals:
  // What the controls ask for; the controller carries it out.
  void command(WindowCommand command);
  void filesDropped(const QList<QUrl> &urls);  // on the stage or the playlist
  void rowChosen(qint64 row);                  // a double click on a playlist row
  void rowShown(int row);                      // a playlist row shown for the first time
  void memoryChosen(QAction *item);            // the memory item, its check mark already flipped
  void trackMenuShowing(QMenu *menu);          // a track submenu about to open

 protected:
  void closeEvent(QCloseEvent *event) override;
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  void buildMenuBar();
  void buildHeader(QWidget *content);
  void buildStage();
  void buildHUD();
  void buildSidebar();
  void connectControls();
  void fullscreenChanged(bool entered);
  HoverButton *hudButton(const QString &label, const QString &symbol, double size, double box);
  HoverButton *chromeButton(const QString &label, const QString &symbol);

  bool playingShown = false;
  bool sidebarBeforeFullscreen = false;  // the sidebar was hidden when full screen began
  bool maximizedBeforeFullscreen = false;
  bool stageFocusGiven = false;
};
