// The key handler, the shortcut summary and the menu bar, driven by real key events sent to the
// real main window while real clips play.
#include "core/command_line.h"
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "download/download_window.h"
#include "ui/player_window.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "open_dialogs.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include "ui/playlist_table.h"
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

namespace {
// Records the keys that reach widgets, i.e. the keys the handler let through.
class KeyRecorder : public QObject {
 public:
  // Holds a key once, however many widgets see it. Tests clear it right before the press they want
  // to judge.
  QList<int> keys;
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
      const int key = static_cast<QKeyEvent *>(event)->key();
      // A key press that a widget ignores travels on to its parent, which has the same filter, so
      // one press can arrive here several times.
      if (!keys.contains(key)) keys.append(key);
    }
    // The event is passed on untouched, so recording does not change what the key does.
    return false;
  }
};

// Separators have no text of their own; the dashes keep their place visible in the expected lists.
QStringList actionTitles(const QList<QAction *> &actions) {
  QStringList titles;
  for (QAction *a : actions) titles << (a->isSeparator() ? QStringLiteral("---") : a->text());
  return titles;
}
}  // namespace

class TestKeys : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  // Folder with the three clips, filled in initTestCase; playlistAt adds the folder as a whole and
  // counts on getting three items.
  QString listDir;
  // Created once in initTestCase and shared by the tests, which run in the order of their
  // declaration. Each test therefore sets up the controls and the playlist it needs instead of
  // relying on a fresh player. Deleted in cleanupTestCase.
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made
  KeyRecorder recorder;

  // -1 stands for no player and cannot be mistaken for a libVLC state, as those start at 0.
  int state() const { return access.session().player ? int(libvlc_media_player_get_state(access.session().player->handle())) : -1; }
  // Keys are sent to the native window rather than to a widget, so they take the whole route on
  // which the handler can stop them before a widget sees them.
  QWindow *win() const { return access.window()->windowHandle(); }
  QString currentName() const {
    // The index is -1 while the playlist is empty, so it must be checked before it is used to look
    // up a file.
    return access.playlist().index >= 0 ? QFileInfo(access.playlist().files.at(access.playlist().index).toLocalFile()).fileName() : QString();
  }
  static QList<QWidget *> openDialogs() { return testdialogs::openDialogs(); }
  static QMessageBox *openAlert() { return testdialogs::openDialog<QMessageBox>(); }
  void closeDialogs() { testdialogs::closeDialogs(access.window()); }
  void emptyPlaylist() { playerfixture::emptyPlaylist(access); }
  // The three-clip playlist with item `row` playing (or paused at `at` ms).
  void playlistAt(qint64 row, bool paused, qint64 at) {
    // Rows of the key table that remove an item or empty the playlist leave fewer than three
    // files. Only then is the list built again; otherwise the items already loaded are reused.
    if (access.playlist().files.size() != 3) {
      emptyPlaylist();
      // Read before the files are added: a load changes the generation, and one that starts within
      // the call would be missed if the old value were taken afterwards.
      const qint64 g = access.generation();
      p->addURLs({QUrl::fromLocalFile(listDir)});
      QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g, 10000);
    }
    // An item that has ended or failed cannot simply be resumed with the toggle below, so it is
    // loaded again even when it is already the current one.
    if (access.playlist().index != row || state() == libvlc_Ended || state() == libvlc_Error) p->load(row);
    QTRY_VERIFY_WITH_TIMEOUT(state() == libvlc_Playing || state() == libvlc_Paused, 10000);
    // Playback is started even when the caller wants a pause. The wait for a length further down
    // needs a running clip, and the digit keys compute their target from that length.
    if (state() == libvlc_Paused) p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p->length() > 0, 10000);
    if (!paused) return;
    p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 10000);
    // A negative position means pause wherever playback happens to be.
    if (at >= 0) seekPaused(at);
  }
  // The engine's own clock, as opposed to p->position(), which is the time shown to the user. The
  // two can differ for a while after a seek, so seekPaused waits for both.
  qint64 engineTime() const { return access.session().player ? libvlc_media_player_get_time(access.session().player->handle()) : -1; }
  void seekPaused(qint64 at) {
    // Taken before the seek, so that a picture drawn for the new place counts as newer.
    const quint64 drawn = access.window()->surface->drawnSerial();
    // A seek of 200 ms or less may not bring a new picture, and waiting for one could then run
    // into the timeout. From 2000 to 6000 the wait applies, from 5000 to 5100 it does not.
    const bool moves = qAbs(p->position() - at) > 200;
    p->seek(at);
    // The waits run from the engine outwards: first its clock, then the end of any reopening, then
    // the drawn picture and last the shown position.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(engineTime() - at) < 100, 10000);
    // A seek in the other input mode reopens the file and holds it paused: wait until it settled.
    QTRY_VERIFY_WITH_TIMEOUT(state() == libvlc_Paused && !access.session().reopening.unmuteAfter && platform::uptime() >= access.session().reopening.jumpUntil, 10000);
    // The shown time is the time of the picture on screen: until the new place's picture is drawn
    // (a paused seek may need the repair's second try or step) it is still the old place's, as
    // a user would see it. Keys are pressed once the picture of the new place is there.
    if (moves) QTRY_VERIFY_WITH_TIMEOUT(access.window()->surface->drawnSerial() > drawn, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(p->position() - at) < 100, qPrintable(QString::number(p->position())), 10000);
  }
  // Looks a top-level menu up by its exact title and returns null when there is none, which item()
  // passes on to its caller.
  QMenu *menu(const QString &title) const {
    for (QAction *a : access.window()->menuBar()->actions())
      if (a->text() == title) return a->menu();
    return nullptr;
  }
  // Searches only the direct entries of the menu, not those of its submenus. The title must match
  // exactly, including the key hint in brackets that some titles carry, and the first match wins.
  QAction *item(const QString &menuTitle, const QString &title) const {
    QMenu *m = menu(menuTitle);
    if (!m) return nullptr;
    for (QAction *a : m->actions())
      if (a->text() == title) return a;
    return nullptr;
  }
  void focusStage() {
    access.window()->surface->setFocus();
    // focusWidget() is the widget that has the focus within this window, so the check does not
    // depend on the window being active.
    QCOMPARE(access.window()->focusWidget(), static_cast<QWidget *>(access.window()->surface));
  }
  // Selecting the row matters as much as the focus: the Delete rows of the key table show that
  // without a selected row the key is let through.
  void focusTable(int row) {
    access.window()->table->setFocus();
    access.window()->table->selectRow(row);
    QCOMPARE(access.window()->focusWidget(), static_cast<QWidget *>(access.window()->table));
  }
  // Brings the controls back to known values: no dialogs, normal window, speed 1.0, volume 50,
  // sound on, no marks and no toast text. The playlist and the playing item are left alone;
  // playlistAt takes care of those.
  void resetControls() {
    // Comes first because an open sheet makes the window refuse keys, and the tests that follow
    // need them.
    closeDialogs();
    if (access.window()->isFullScreen()) {
      access.window()->showNormal();
      QTRY_VERIFY(!access.window()->isFullScreen());
    }
    if (access.speed() != 1.0f) p->setSpeed(1.0f);
    {
      // The slider's signals are held back while the value is set, and changeVolume is then called
      // by hand. That way the volume is applied exactly once, also when the slider already stood
      // at 50 and would have sent no signal.
      const QSignalBlocker quiet(access.window()->volume);
      access.window()->volume->setValue(50);
    }
    p->changeVolume();
    // libVLC reports -1 when the mute state is undefined, so only a definite 1 leads to unmuting.
    if (access.session().player && libvlc_audio_get_mute(access.session().player->handle()) == 1) libvlc_audio_set_mute(access.session().player->handle(), 0);
    // -1 means that no start mark is set.
    access.segmentState().a = -1;
    access.segmentState().segments.clear();
    access.segmentState().segmentsOn = false;
    // Cleared last, so that no text set by the steps above remains for a test to find.
    access.window()->toastLabel->clear();
  }

 private slots:
  void initTestCase() {
    // Start-up floats the window; the menu item still starts without its check mark.
    qputenv("NAVELTA_FLOAT", "1");
    listDir = media.path() + "/list";
    QDir().mkpath(listDir);
    // The clips must run longer than 35 s, because some rows of the key table start at 35000 ms.
    for (const char *n : {"k1.mp4", "k2.mp4", "k3.mp4"})
      QVERIFY(!testmedia::videoClip(listDir + "/" + n, 40).isEmpty());
    QVERIFY(playerfixture::startPlayer(p, access, playerfixture::Window::Active));
    // Positions are not restored between rows.
    if (access.fileMemory().remember) access.memory(access.window()->memoryItem);
    QVERIFY(!access.fileMemory().remember);
    // findChildren does not return the window itself, so it gets its own filter. Widgets created
    // later, such as dialogs, are not covered, and a test that needs to record one has to install
    // the filter itself.
    access.window()->installEventFilter(&recorder);
    for (QWidget *w : access.window()->findChildren<QWidget *>()) w->installEventFilter(&recorder);
  }
  void cleanupTestCase() {
    // Dialogs are closed while their parent window still exists, and the players are released
    // before the object that owns them is deleted.
    closeDialogs();
    p->releasePlayers();
    delete p;
  }

  // One row per line of the key table: the key and its modifiers, where the focus is and what
  // plays, then whether the handler took the key (it did not reach any widget) and what it did.
  void keyTable_data() {
    // The columns are streamed and fetched by type, so the types here, in the row helper and in
    // the QFETCH lines of keyTable have to agree. A new effect name also needs its own branch
    // there.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("focus");     // -1: the video surface; -2: the table without a selection; else the table with that row current
    QTest::addColumn<QString>("setup"); // "middle", "first", "last" item, "empty", "full" screen, "marked"
    QTest::addColumn<qint64>("at");     // paused at this position (ms); -1: playing
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<qint64>("expect");
    const int none = Qt::NoModifier, alt = Qt::AltModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    // The meaning of expect depends on the effect: a width, a digit, a row, a speed in percent, a
    // volume or a time in ms. Rows whose effect needs no number leave it at 0.
    auto row = [](const char *name, int key, int mods, int focus, const char *setup, qint64 at, bool answer,
                  const char *effect, qint64 expect = 0) {
      QTest::newRow(name) << key << mods << focus << QString(setup) << at << answer << QString(effect) << expect;
    };
    row("Alt+3 resizes the window", Qt::Key_3, alt, -1, "middle", -1, true, "width", 720);
    row("Alt+1 is full screen", Qt::Key_1, alt, -1, "middle", -1, true, "full-on");
    // The shortcut summary lists Alt with 1 to 5 only. A handler that ignored the modifier would
    // take 7 as a jump to 70 %, which the paused position of 5000 ms would reveal.
    row("Alt+7 passes on", Qt::Key_7, alt, -1, "middle", 5000, false, "none");
    row("Alt+0 passes on", Qt::Key_0, alt, -1, "middle", 5000, false, "none");
    // The start position is kept away from the target, so that a key without effect cannot pass: 5
    // and 9 start at 2000 ms, 0 starts at 20000 ms.
    row("5 jumps to the middle", Qt::Key_5, none, -1, "middle", 2000, true, "digit", 5);
    row("0 jumps to the start", Qt::Key_0, none, -1, "middle", 20000, true, "digit", 0);
    row("9 jumps to 90 %", Qt::Key_9, none, -1, "middle", 2000, true, "digit", 9);
    // With nothing to seek in, the digit is still taken and does not reach a widget.
    row("digit without a player", Qt::Key_5, none, -1, "empty", -1, true, "none");
    // Item 1 is playing, so one row removes the item after it and the next row the item before it;
    // the second case also has to shift the index of the playing item.
    row("Delete with the table focused", Qt::Key_Delete, none, 2, "middle", -1, true, "remove", 2);
    row("Backspace with the table focused", Qt::Key_Backspace, none, 0, "middle", -1, true, "remove", 0);
    row("Delete in the table without a selected row passes on", Qt::Key_Delete, none, -2, "middle", 5000, false, "none");
    row("Backspace in the table without a selected row passes on", Qt::Key_Backspace, none, -2, "middle", 5000, false, "none");
    // Rows with the effect "none" that have a player are paused at a position, because the check
    // afterwards requires the position to stay within 100 ms.
    row("Delete on the stage passes on", Qt::Key_Delete, none, -1, "middle", 5000, false, "none");
    row("Backspace on the stage passes on", Qt::Key_Backspace, none, -1, "middle", 5000, false, "none");
    row("Space pauses", Qt::Key_Space, none, -1, "middle", -1, true, "paused");
    row("Space with the table focused pauses", Qt::Key_Space, none, 1, "middle", -1, true, "paused");
    row("Escape outside full screen passes on", Qt::Key_Escape, none, -1, "middle", 5000, false, "none");
    row("Escape leaves full screen", Qt::Key_Escape, none, -1, "full", -1, true, "full-off");
    row("F enters full screen", Qt::Key_F, none, -1, "middle", -1, true, "full-on");
    row("F leaves full screen", Qt::Key_F, none, -1, "full", -1, true, "full-off");
    row("minus slows down", Qt::Key_Minus, none, -1, "middle", -1, true, "speed", 75);
    // These characters are typed with Shift on common layouts, so the handler has to accept that
    // modifier for them.
    row("< slows down", Qt::Key_Less, shift, -1, "middle", -1, true, "speed", 75);
    row("= speeds up", Qt::Key_Equal, none, -1, "middle", -1, true, "speed", 125);
    row("> speeds up", Qt::Key_Greater, shift, -1, "middle", -1, true, "speed", 125);
    row("period shows the next frame", Qt::Key_Period, none, -1, "middle", 4000, true, "frame");
    row("slash shows the shortcuts", Qt::Key_Slash, none, -1, "middle", -1, true, "help");
    row("? shows the shortcuts", Qt::Key_Question, shift, -1, "middle", -1, true, "help");
    row("[ marks a start", Qt::Key_BracketLeft, none, -1, "middle", 3000, true, "mark-a", 3000);
    // With "marked" the start is set at 2000 ms before playback moves on to 6000 ms, so the closed
    // segment runs from 2000 to 6000.
    row("] closes a segment", Qt::Key_BracketRight, none, -1, "marked", 6000, true, "segment", 6000);
    row("backslash clears the start mark", Qt::Key_Backslash, none, -1, "marked", 6000, true, "cleared");
    row("M mutes", Qt::Key_M, none, -1, "middle", -1, true, "mute");
    row("O opens the file panel", Qt::Key_O, none, -1, "middle", -1, true, "open");
    // resetControls sets the volume to 50 and one press changes it by 5, hence 55 and 45.
    row("Up raises the volume", Qt::Key_Up, none, -1, "middle", -1, true, "volume", 55);
    row("Down lowers the volume", Qt::Key_Down, none, -1, "middle", -1, true, "volume", 45);
    // The same arrow belongs to the table while that has the focus: the selection moves from row 1
    // and the volume must stay as it is.
    row("Up in the table moves the selection", Qt::Key_Up, none, 1, "middle", -1, false, "row", 0);
    row("Down in the table moves the selection", Qt::Key_Down, none, 1, "middle", -1, false, "row", 2);
    row("Left steps back 5 s", Qt::Key_Left, none, -1, "middle", 20000, true, "position", 15000);
    row("Right steps 5 s", Qt::Key_Right, none, -1, "middle", 10000, true, "position", 15000);
    // The start positions leave room for the full step inside the clip: 2000 + 30000 = 32000 and
    // 35000 - 30000 = 5000. A step cut short at either end would prove nothing about its size.
    row("Shift+Right steps 30 s", Qt::Key_Right, shift, -1, "middle", 2000, true, "position", 32000);
    row("Shift+Left steps back 30 s", Qt::Key_Left, shift, -1, "middle", 35000, true, "position", 5000);
    row("Ctrl+Left steps back 30 s", Qt::Key_Left, ctrl, -1, "middle", 35000, true, "position", 5000);
    row("Ctrl+Right steps 30 s", Qt::Key_Right, ctrl, -1, "middle", 2000, true, "position", 32000);
    // With Ctrl the handler takes Left and Right; these other keys go past it, which leaves such
    // combinations free for the shortcuts of the menu bar.
    row("Ctrl+M passes on", Qt::Key_M, ctrl, -1, "middle", 5000, false, "none");
    row("Ctrl+Up passes on", Qt::Key_Up, ctrl, -1, "middle", 5000, false, "none");
    row("Ctrl+5 passes on", Qt::Key_5, ctrl, -1, "middle", 5000, false, "none");
    row("Page Up loads the previous item", Qt::Key_PageUp, none, -1, "middle", -1, true, "item", 0);
    row("Page Down loads the next item", Qt::Key_PageDown, none, -1, "middle", -1, true, "item", 2);
    // At either end of the list the key is taken, but the item is not loaded again and a toast
    // explains why nothing happens. An empty playlist gives no toast.
    row("Page Up on the first item", Qt::Key_PageUp, none, -1, "first", -1, true, "toast-first", 0);
    row("Page Down on the last item", Qt::Key_PageDown, none, -1, "last", -1, true, "toast-last", 2);
    row("Page Down with an empty playlist", Qt::Key_PageDown, none, -1, "empty", -1, true, "no-toast");
    row("Page Up with an empty playlist", Qt::Key_PageUp, none, -1, "empty", -1, true, "no-toast");
    row("other letters pass on", Qt::Key_X, none, -1, "middle", 5000, false, "none");
    row("Tab passes on", Qt::Key_Tab, none, -1, "middle", 5000, false, "none");
  }
  void keyTable() {
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(int, focus);
    QFETCH(QString, setup);
    QFETCH(qint64, at);
    QFETCH(bool, answer);
    QFETCH(QString, effect);
    QFETCH(qint64, expect);

    resetControls();
    // For "marked" playback is first paused at 2000 ms, where the mark goes; the position from the
    // table is reached only after the mark is set.
    if (setup == "empty") emptyPlaylist();
    else playlistAt(setup == "first" ? 0 : setup == "last" ? 2 : 1, at >= 0, setup == "marked" ? 2000 : at);
    if (setup == "full") {
      access.window()->showFullScreen();
      QTRY_VERIFY(access.window()->isFullScreen());
    } else if (setup == "marked") {
      access.markA();
      QVERIFY(qAbs(access.segmentState().a - 2000) < 100);
      seekPaused(at);
    }
    // The focus is set as the last part of the set-up, so that loading an item or changing to full
    // screen cannot move it again before the key is pressed.
    if (focus >= 0) {
      focusTable(focus);
    } else if (focus == -2) {
      // The row is selected first and deselected afterwards, which leaves the table focused but
      // without a selected row.
      focusTable(1);
      access.window()->table->clearSelection();
    } else {
      focusStage();
    }

    // The state right before the press. The "none" branch compares nearly all of it, other
    // branches use the values they expect to change or to stay.
    const float speed = access.speed();
    const int volume = access.window()->volume->value();
    const bool full = access.window()->isFullScreen();
    const int playing = state();
    const qint64 index = access.playlist().index;
    const QList<QUrl> files = access.playlist().files;
    const qint64 g = access.generation();
    const qint64 position = p->position();
    // -2 marks a missing player, because -1 is already what libVLC returns for an undefined mute
    // state.
    const int mute = access.session().player ? libvlc_audio_get_mute(access.session().player->handle()) : -2;
    const quint64 drawn = access.window()->surface->drawnSerial();
    const QSize size = access.window()->size();
    const qint64 a = access.segmentState().a;
    // Any toast text found after the press must then come from this key.
    access.window()->toastLabel->clear();

    recorder.keys.clear();
    QTest::keyClick(win(), Qt::Key(key), Qt::KeyboardModifiers(mods));
    // A key that reached a widget was let through, so finding it in the recorder means the handler
    // did not take it.
    QCOMPARE(!recorder.keys.contains(key), answer);

    if (effect == "none") {
      // Gives an effect that arrives late the time to show itself. Comparing at once would pass
      // even if the key had started something.
      QTest::qWait(300);
      QCOMPARE(access.speed(), speed);
      QCOMPARE(access.window()->volume->value(), volume);
      QCOMPARE(access.window()->isFullScreen(), full);
      QCOMPARE(access.playlist().index, index);
      QCOMPARE(access.playlist().files, files);
      QCOMPARE(access.generation(), g);
      QCOMPARE(access.segmentState().a, a);
      QCOMPARE(access.window()->size(), size);
      QVERIFY(openDialogs().isEmpty());
      if (access.session().player) {
        QCOMPARE(state(), playing);
        QCOMPARE(libvlc_audio_get_mute(access.session().player->handle()), mute);
        QVERIFY2(qAbs(p->position() - position) < 100, qPrintable(QString::number(p->position())));
      }
    } else if (effect == "width") {
      QTRY_COMPARE(access.window()->width(), int(expect));
    } else if (effect == "full-on") {
      QTRY_VERIFY(access.window()->isFullScreen());
    } else if (effect == "full-off") {
      QTRY_VERIFY(!access.window()->isFullScreen());
    } else if (effect == "digit" || effect == "position") {
      // A digit stands for tenths of the length: in a clip of 40000 ms the key 9 leads to 40000 *
      // 9 / 10 = 36000. For the arrow keys the table holds the target itself.
      const qint64 target = effect == "digit" ? p->length() * expect / 10 : expect;
      QTRY_VERIFY2_WITH_TIMEOUT(qAbs(engineTime() - target) < 300,
                                qPrintable(QString("at %1 instead of %2").arg(engineTime()).arg(target)), 10000);
      // Seeking with a key must not resume a paused clip.
      QCOMPARE(state(), int(libvlc_Paused));
    } else if (effect == "remove") {
      // The expected list is built from the copy taken before the press, so the order of the
      // remaining files is checked too.
      QList<QUrl> rest = files;
      rest.removeAt(int(expect));
      QCOMPARE(access.playlist().files, rest);
      // Removing row 0 while item 1 plays moves that item to index 0; the file found there must be
      // the one that was playing.
      QCOMPARE(access.playlist().files.at(access.playlist().index), files.at(index));  // the playing item plays on
    } else if (effect == "paused") {
      QTRY_COMPARE(state(), int(libvlc_Paused));
    } else if (effect == "speed") {
      QCOMPARE(access.speed(), float(expect) / 100.0f);
      // The player's own value changes at once, while the engine's rate may follow later and is
      // therefore waited for.
      QTRY_COMPARE(libvlc_media_player_get_rate(access.session().player->handle()), float(expect) / 100.0f);
    } else if (effect == "frame") {
      // A higher serial shows that another picture was drawn; the state must remain paused, as the
      // key shows a frame and does not start playback.
      QTRY_VERIFY(access.window()->surface->drawnSerial() > drawn);
      QCOMPARE(state(), int(libvlc_Paused));
    } else if (effect == "help") {
      QTRY_VERIFY(openAlert());
      QCOMPARE(openAlert()->text(), QStringLiteral("재생 단축키"));
    } else if (effect == "mark-a") {
      QVERIFY2(qAbs(access.segmentState().a - expect) < 100, qPrintable(QString::number(access.segmentState().a)));
    } else if (effect == "segment") {
      // Closing a segment uses up the start mark, so the field is back at -1 and the segment is
      // stored in the list.
      QCOMPARE(access.segmentState().a, -1LL);
      QCOMPARE(access.segmentState().segments.size(), 1);
      QVERIFY(qAbs(access.segmentState().segments.at(0).start - 2000) < 100);
      QVERIFY(qAbs(access.segmentState().segments.at(0).end - expect) < 100);
    } else if (effect == "cleared") {
      QCOMPARE(access.segmentState().a, -1LL);
      QVERIFY(access.segmentState().segments.isEmpty());
    } else if (effect == "mute") {
      // The key is expected to invert the earlier state. An undefined -1 counts as not muted, so 1
      // is expected then as well.
      QTRY_COMPARE(libvlc_audio_get_mute(access.session().player->handle()), mute == 1 ? 0 : 1);
    } else if (effect == "open") {
      QTRY_VERIFY(!openDialogs().isEmpty());
      QVERIFY(qobject_cast<QFileDialog *>(openDialogs().first()));
    } else if (effect == "volume") {
      // One press has to show up in four places: the slider, the toast, the stored setting and,
      // after a moment, the engine.
      QCOMPARE(access.window()->volume->value(), int(expect));
      QCOMPARE(access.toastText(), QStringLiteral("음량 %1%").arg(expect));
      QCOMPARE(platform::Settings::shared().integerValue("volume"), expect);
      QTRY_COMPARE(libvlc_audio_get_volume(access.session().player->handle()), int(expect));
    } else if (effect == "row") {
      QCOMPARE(access.window()->table->selectedRow(), int(expect));
      QCOMPARE(access.window()->volume->value(), volume);
      QVERIFY(access.toastText().isEmpty());
    } else if (effect == "item") {
      QCOMPARE(access.playlist().index, expect);
      // The higher generation proves that the item was really loaded and not only marked as
      // current.
      QVERIFY(access.generation() > g);
    } else if (effect == "toast-first" || effect == "toast-last") {
      QCOMPARE(access.playlist().index, expect);
      // An unchanged generation shows that the item at the end of the list was not started again.
      QCOMPARE(access.generation(), g);
      QTRY_VERIFY(access.toastVisible());
      QCOMPARE(access.toastText(), effect == "toast-first" ? QStringLiteral("재생목록의 첫 항목입니다")
                                                      : QStringLiteral("재생목록의 마지막 항목입니다"));
    } else if (effect == "no-toast") {
      QCOMPARE(access.playlist().index, -1LL);
      QCOMPARE(access.generation(), g);
      QVERIFY(access.toastText().isEmpty());
    } else {
      // A misspelt effect in the table fails here instead of passing without any check.
      QFAIL(qPrintable("unknown effect " + effect));
    }
    // A failing check leaves the function before this point, which is why the same call also
    // stands at the top of the test.
    resetControls();
  }

  // Keys are refused while a sheet is attached, a pop-up menu is open or another window has them.
  // A window that has just opened a file gives the arrow keys to the player (the volume), not to
  // the playlist, which takes the focus only when it is clicked.
  void arrowsChangeTheVolumeAfterStart() {
    // Uses a second player, since the shared one has already had its focus moved about by other
    // tests and cannot show the state right after start-up.
    auto *fresh = new Player;
    const PlayerTestAccess freshAccess(*fresh);
    fresh->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(freshAccess.window()));
    // Keys are refused while another window has them, so the new window has to become active
    // before any are sent.
    freshAccess.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(freshAccess.window()));
    const qint64 g = freshAccess.generation();
    fresh->addURLs({QUrl::fromLocalFile(listDir + "/k1.mp4")});
    QTRY_VERIFY_WITH_TIMEOUT(freshAccess.generation() != g && freshAccess.session().player, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(freshAccess.session().player->playing(), 10000);
    QVERIFY(!freshAccess.window()->tableHasFocus());
    const int before = freshAccess.window()->volume->value();
    // One step up is 5 with 100 as the ceiling, so a volume of 50 is expected to become 55.
    const int expected = std::min(before + 5, 100);
    QTest::keyClick(freshAccess.window()->windowHandle(), Qt::Key_Up);
    QCOMPARE(freshAccess.window()->volume->value(), expected);
    QCOMPARE(freshAccess.toastText(), QString::asprintf("음량 %d%%", expected));
    // The row is remembered before Down is pressed, to show that the key changes the volume and
    // leaves the selection in the playlist where it was.
    const qint64 row = freshAccess.window()->selectedRow();
    QTest::keyClick(freshAccess.window()->windowHandle(), Qt::Key_Down);
    QCOMPARE(freshAccess.window()->volume->value(), before);
    QCOMPARE(freshAccess.window()->selectedRow(), row);
    fresh->releasePlayers();
    delete fresh;
    // The shared window gets the activation back, since the tests that follow send their keys to
    // it.
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
  }

  void keysKeptFromTheWindow() {
    resetControls();
    // Paused on purpose: a Space that slipped through one of the barriers would start playback and
    // show up in the state.
    playlistAt(1, true, 5000);
    focusStage();
    // A hand-made event lets the test call the handler directly and read its answer, true for
    // taken and false for refused, next to the real key presses.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    const qint64 g = access.generation();

    access.help();
    QTRY_VERIFY(openAlert());
    QVERIFY(!access.handle(&space));
    // A real key for the blocked window does not get through either.
    QTest::keyClick(win(), Qt::Key_Space);
    // Time for a wrongly accepted Space to change the state before it is checked.
    QTest::qWait(300);
    QCOMPARE(state(), int(libvlc_Paused));
    closeDialogs();

    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
    menu.popup(access.window()->mapToGlobal(QPoint(40, 40)));
    QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
    QVERIFY(!access.handle(&space));
    menu.close();
    // The menu must be gone before the next part, or the open pop-up and not the other window
    // could be the reason for a refusal.
    QTRY_VERIFY(!QApplication::activePopupWidget());

    QWidget other;
    // This widget did not exist when initTestCase installed the filters, so it needs its own.
    other.installEventFilter(&recorder);
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    recorder.keys.clear();
    QTest::keyClick(other.windowHandle(), Qt::Key_Space);
    // Proves that the key arrived at the other window; without it a press that got lost would also
    // leave the player paused.
    QVERIFY(recorder.keys.contains(Qt::Key_Space));
    QCOMPARE(state(), int(libvlc_Paused));
    QCOMPARE(access.generation(), g);
    other.close();

    // Back on the main window the same key works.
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
    // The very event that was refused twice is now taken, so the refusals came from the
    // circumstances and not from the event.
    QVERIFY(access.handle(&space));
    QTRY_COMPARE(state(), int(libvlc_Playing));
  }

  // Every key that gets past the first checks counts as activity, handled or not.
  void keysAreActivity() {
    resetControls();
    playlistAt(1, false, -1);
    focusStage();
    // Zero cannot come from a recorded activity here, so any later value above it shows that the
    // key was counted.
    access.window()->lastActivity = 0;
    QTest::keyClick(win(), Qt::Key_X);
    QVERIFY(access.window()->lastActivity > 0);
    access.window()->lastActivity = 0;
    // Ctrl with a letter is turned away by the first checks, before the activity is noted, so the
    // value has to stay at exactly 0.
    QTest::keyClick(win(), Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(access.window()->lastActivity, 0.0);
    libvlc_audio_set_mute(access.session().player->handle(), 0);
  }

  void helpText() {
    resetControls();
    QTest::keyClick(win(), Qt::Key_Slash);
    QTRY_VERIFY(openAlert());
    QMessageBox *box = openAlert();
    QCOMPARE(box->text(), QStringLiteral("재생 단축키"));
    // Window modality blocks only the window the box belongs to, which is the case that
    // keysKeptFromTheWindow relies on for its refused key.
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->parentWidget(), static_cast<QWidget *>(access.window()));
    const QStringList expected{
        QStringLiteral("Ctrl+O   파일 또는 폴더 열기"),
        QStringLiteral("Space   재생 / 일시정지"),
        QStringLiteral("0\u20139   전체 길이의 0\u201390%로 이동"),
        QStringLiteral("\u2190 / \u2192   5초 이동  \u00b7  Shift 또는 Control과 함께 30초"),
        QStringLiteral("[ / ]   구간 시작 / 끝 (여러 개 지정 가능)  \u00b7  \\   구간 지우기"),
        QStringLiteral("Ctrl+E   지정한 구간만 남기고 잘라 저장"),
        QStringLiteral("Ctrl+Shift+E   구간만 정확히 잘라 저장 (표시한 장면부터)"),
        QStringLiteral("Ctrl+Shift+C / Ctrl+Shift+V   구간 목록 복사 / 붙여넣기"),
        QStringLiteral("\u2212 / =   속도 조절  \u00b7  .   다음 프레임"),
        QStringLiteral("Page Up / Page Down   이전 / 다음 항목 (노트북은 fn + \u2191 / \u2193)"),
        QStringLiteral("\u2191 / \u2193   음량  \u00b7  M   음소거"),
        QStringLiteral("F   전체 화면  \u00b7  Alt 1\u20135   창 크기"),
        QStringLiteral("Ctrl+L   재생목록  \u00b7  Ctrl+U   자막  \u00b7  Ctrl+S   화면 저장  \u00b7  Ctrl+I   파일 정보"),
        QString(),
        QStringLiteral("타임라인에 마우스를 올리면 해당 위치의 장면을 미리 볼 수 있습니다."),
    };
    // Empty parts are kept when splitting, so the blank line before the last sentence counts as
    // one of the 15.
    const QStringList lines = box->informativeText().split('\n');
    // Checked before the loop because a failure leaves the function, so that at(i) is not called
    // past the end of a shorter list.
    QCOMPARE(lines.size(), 15);
    for (int i = 0; i < 15; ++i) QCOMPARE(lines.at(i), expected.at(i));
    // The gaps stay as written on screen: the informative text is shown as plain text.
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    // The label is found by the object name that Qt gives it inside the message box. In rich text
    // the runs of spaces that line up keys and meanings would collapse to one.
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    closeDialogs();
  }

  // Whole lists are compared, so an added, missing or moved entry fails as well as a changed
  // title.
  void menuBarTitles() {
    QCOMPARE(actionTitles(access.window()->menuBar()->actions()),
             (QStringList{"NAVELTA", QStringLiteral("파일"), QStringLiteral("재생"), QStringLiteral("보기")}));
    QCOMPARE(actionTitles(menu(QStringLiteral("NAVELTA"))->actions()),
             (QStringList{QStringLiteral("NAVELTA 정보"), QStringLiteral("NAVELTA 종료")}));
    QCOMPARE(actionTitles(menu(QStringLiteral("파일"))->actions()),
             (QStringList{QStringLiteral("파일 또는 폴더 열기…"), QStringLiteral("영상 다운로드…"), QStringLiteral("자막 열기…"),
                          QStringLiteral("현재 화면 저장…"), QStringLiteral("파일 정보"), QStringLiteral("구간만 남기고 잘라 저장…"),
                          QStringLiteral("구간만 정확히 잘라 저장…")}));
    QCOMPARE(actionTitles(menu(QStringLiteral("재생"))->actions()),
             (QStringList{QStringLiteral("재생 / 일시정지"), QStringLiteral("이전 항목  ( Page Up )"),
                          QStringLiteral("다음 항목  ( Page Down )"), QStringLiteral("재생 위치와 구간 기억"),
                          QStringLiteral("다음 항목 자동 재생"), "---", QStringLiteral("구간 시작 지정  ( [ )"),
                          QStringLiteral("구간 끝 지정  ( ] )"), QStringLiteral("구간만 남기고 잘라 저장…"),
                          QStringLiteral("구간만 정확히 잘라 저장…"), QStringLiteral("구간 목록 복사"),
                          QStringLiteral("구간 목록 붙여넣기"), QStringLiteral("오디오 트랙"), QStringLiteral("자막 트랙")}));
    QCOMPARE(actionTitles(menu(QStringLiteral("보기"))->actions()),
             (QStringList{QStringLiteral("전체 화면"), QStringLiteral("재생목록 표시 / 숨기기"), QStringLiteral("항상 위에 표시"),
                          QStringLiteral("단축키")}));
    // The last two entries of the playback menu must open submenus; a plain action with the same
    // title would satisfy the list above.
    for (const QString &sub : {QStringLiteral("오디오 트랙"), QStringLiteral("자막 트랙")})
      QVERIFY(item(QStringLiteral("재생"), sub)->menu());
  }

  // Shortcut, enabled state and check mark of every item as the menu bar is built.
  void menuItems_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("check");  // -1 not checkable, 0 unchecked, 1 checked
    // The title doubles as the name of the row in the test output. Titles go through fromUtf8
    // because they contain Korean text, while the shortcuts are plain ASCII.
    auto row = [](const char *menu, const char *title, const char *shortcut, bool enabled, int check = -1) {
      QTest::newRow(title) << QString::fromUtf8(menu) << QString::fromUtf8(title) << QString(shortcut) << enabled << check;
    };
    row("NAVELTA", "NAVELTA 정보", "", true);
    row("NAVELTA", "NAVELTA 종료", "Ctrl+Q", true);
    row("파일", "파일 또는 폴더 열기…", "Ctrl+O", true);
    row("파일", "영상 다운로드…", "Ctrl+D", true);
    row("파일", "자막 열기…", "Ctrl+U", true);
    row("파일", "현재 화면 저장…", "Ctrl+S", true);
    row("파일", "파일 정보", "Ctrl+I", true);
    row("파일", "구간만 남기고 잘라 저장…", "Ctrl+E", true);
    row("파일", "구간만 정확히 잘라 저장…", "Ctrl+Shift+E", true);
    // An empty shortcut is expected here because Space, Page Up and Page Down are the key
    // handler's; the titles only mention some of these keys as a hint.
    row("재생", "재생 / 일시정지", "", true);
    row("재생", "이전 항목  ( Page Up )", "", true);
    row("재생", "다음 항목  ( Page Down )", "", true);
    row("재생", "재생 위치와 구간 기억", "", true, 1);
    row("재생", "다음 항목 자동 재생", "", true, 1);
    row("재생", "구간 시작 지정  ( [ )", "", true);
    row("재생", "구간 끝 지정  ( ] )", "", true);
    row("재생", "구간 목록 복사", "Ctrl+Shift+C", true);
    row("재생", "구간 목록 붙여넣기", "Ctrl+Shift+V", true);
    row("보기", "전체 화면", "Ctrl+F", true);
    row("보기", "재생목록 표시 / 숨기기", "Ctrl+L", true);
    // Unchecked although the window floats from the start; onTopStartsUnchecked follows up on that
    // difference.
    row("보기", "항상 위에 표시", "", true, 0);
    row("보기", "단축키", "Ctrl+/", true);
  }
  void menuItems() {
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QString, shortcut);
    QFETCH(bool, enabled);
    QFETCH(int, check);
    QAction *a = item(menu, title);
    QVERIFY(a);
    // An empty text gives an empty key sequence, which equals that of an action without a
    // shortcut, so rows with "" check that none is set.
    QCOMPARE(a->shortcut(), QKeySequence(shortcut));
    QCOMPARE(a->isEnabled(), enabled);
    // The table's -1 means not checkable, so both 0 and 1 require a check box.
    QCOMPARE(a->isCheckable(), check >= 0);
    // The two settings items were checked at build time (the memory was switched off afterwards).
    if (title == QStringLiteral("재생 위치와 구간 기억")) QCOMPARE(a->isChecked(), access.fileMemory().remember);
    else if (title == QStringLiteral("다음 항목 자동 재생")) QCOMPARE(a->isChecked(), access.playlist().autoNext);
    else if (check >= 0) QCOMPARE(a->isChecked(), check == 1);
    // Only the "재생" menu's exporting item has no shortcut although the "파일" one has.
    if (menu == QStringLiteral("재생") && title == QStringLiteral("구간만 남기고 잘라 저장…")) QVERIFY(a->shortcut().isEmpty());
  }

  void onTopStartsUnchecked() {
    QAction *top = item(QStringLiteral("보기"), QStringLiteral("항상 위에 표시"));
    QVERIFY(!top->isChecked());
    QVERIFY(access.window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // The window is already on top, so the first trigger only brings the check mark in line with
    // it. The second one clears both, which leaves the window without the flag for later tests.
    top->trigger();
    QVERIFY(top->isChecked());
    QVERIFY(access.window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    top->trigger();
    QVERIFY(!top->isChecked());
    QVERIFY(!(access.window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint));
  }

  void autoPlayMarkFollowsTheSidebarButton() {
    QAction *autoPlay = item(QStringLiteral("재생"), QStringLiteral("다음 항목 자동 재생"));
    const bool before = access.playlist().autoNext;
    QCOMPARE(autoPlay->isChecked(), before);
    // The button and the menu item change the same setting, and each must update the check mark.
    // One use of each brings the setting back to its first value.
    access.window()->autoButton->click();
    QCOMPARE(access.playlist().autoNext, !before);
    QCOMPARE(autoPlay->isChecked(), !before);
    autoPlay->trigger();
    QCOMPARE(access.playlist().autoNext, before);
    QCOMPARE(autoPlay->isChecked(), before);
  }

  void memoryMarkFollowsTheSetting() {
    QAction *memory = item(QStringLiteral("재생"), QStringLiteral("재생 위치와 구간 기억"));
    const bool before = access.fileMemory().remember;
    memory->trigger();
    QCOMPARE(access.fileMemory().remember, !before);
    QCOMPARE(memory->isChecked(), !before);
    // The new value is in the stored settings right after the trigger, not only in the running
    // player.
    QCOMPARE(platform::Settings::shared().boolValue("remember"), !before);
    // The second trigger is also needed by the other tests, which rely on positions not being
    // remembered.
    memory->trigger();
    QCOMPARE(access.fileMemory().remember, before);
    QCOMPARE(memory->isChecked(), before);
  }

  // Ctrl+letter reaches the item's operation, also in full screen where the menu bar is hidden;
  // the letter alone is the key handler's (and most letters mean nothing there).
  void shortcuts_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("withCtrl");
    QTest::addColumn<QString>("without");
    // O opens the same panel with and without Ctrl, once through the menu and once through the key
    // handler. The same goes for the slash and F, while the other letters do nothing alone.
    QTest::newRow("O") << int(Qt::Key_O) << false << "file-panel" << "file-panel";
    QTest::newRow("U") << int(Qt::Key_U) << false << "file-panel" << "nothing";
    QTest::newRow("S") << int(Qt::Key_S) << false << "file-panel" << "nothing";
    QTest::newRow("I") << int(Qt::Key_I) << false << "info" << "nothing";
    QTest::newRow("/") << int(Qt::Key_Slash) << false << "help" << "help";
    QTest::newRow("L") << int(Qt::Key_L) << false << "sidebar" << "nothing";
    QTest::newRow("F") << int(Qt::Key_F) << false << "full" << "full";
    QTest::newRow("D") << int(Qt::Key_D) << false << "download" << "nothing";
    QTest::newRow("E") << int(Qt::Key_E) << false << "cut" << "nothing";
    QTest::newRow("/ in full screen") << int(Qt::Key_Slash) << true << "help" << "help";
    QTest::newRow("I in full screen") << int(Qt::Key_I) << true << "info" << "nothing";
  }
  void shortcuts() {
    QFETCH(int, key);
    QFETCH(bool, full);
    QFETCH(QString, withCtrl);
    QFETCH(QString, without);
    // The press with Ctrl comes first, then the plain one. Each starts from a full reset, so a
    // dialog or window state from the first cannot influence the second.
    for (int ctrl = 1; ctrl >= 0; --ctrl) {
      resetControls();
      playlistAt(1, false, -1);
      focusStage();
      if (full) {
        access.window()->showFullScreen();
        // The hidden menu bar is the point of these rows: its shortcuts have to work even when it
        // is not shown.
        QTRY_VERIFY(access.window()->isFullScreen() && access.window()->menuBar()->isHidden());
      }
      const bool sidebarHidden = access.window()->sidebar->isHidden();
      const bool wasFull = access.window()->isFullScreen();
      QTest::keyClick(win(), Qt::Key(key), ctrl ? Qt::ControlModifier : Qt::NoModifier);
      const QString effect = ctrl ? withCtrl : without;
      if (effect == "file-panel") {
        QTRY_VERIFY(!openDialogs().isEmpty());
        QVERIFY(qobject_cast<QFileDialog *>(openDialogs().first()));
      } else if (effect == "info") {
        QTRY_VERIFY(openAlert());
        QCOMPARE(openAlert()->text(), currentName());
      } else if (effect == "help") {
        QTRY_VERIFY(openAlert());
        QCOMPARE(openAlert()->text(), QStringLiteral("재생 단축키"));
      } else if (effect == "sidebar") {
        QCOMPARE(access.window()->sidebar->isHidden(), !sidebarHidden);
        // Turns the sidebar back to what it was, because resetControls does not touch it.
        access.side();
      } else if (effect == "full") {
        QTRY_COMPARE(access.window()->isFullScreen(), !wasFull);
      } else if (effect == "cut") {
        // resetControls has removed all segments, so the export stops with this hint instead of
        // opening a panel.
        QCOMPARE(access.toastText(), QStringLiteral("[ 와 ] 키로 남길 구간을 먼저 지정하세요"));  // no segments
      } else if (effect == "download") {
        QTRY_VERIFY(access.downloads() && access.downloads()->isVisible());
        access.downloads()->hide();
        // The download window is a window of its own and takes the activation; unless it is handed
        // back, the next press with the plain key would be refused.
        access.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(access.window()));
      } else {
        QTest::qWait(300);
        QVERIFY(openDialogs().isEmpty());
        QCOMPARE(access.window()->sidebar->isHidden(), sidebarHidden);
        QCOMPARE(access.window()->isFullScreen(), wasFull);
        QCOMPARE(state(), int(libvlc_Playing));
      }
    }
    resetControls();
  }

  // The items call the playback operations.
  void itemsReachTheirOperations() {
    // The steps build on one another: the start mark at 3000 ms is needed for the end mark at 7000
    // ms, and the paused state for the toggle that has to lead to playing.
    resetControls();
    playlistAt(1, true, 3000);
    item(QStringLiteral("재생"), QStringLiteral("구간 시작 지정  ( [ )"))->trigger();
    QVERIFY(qAbs(access.segmentState().a - 3000) < 100);
    seekPaused(7000);
    item(QStringLiteral("재생"), QStringLiteral("구간 끝 지정  ( ] )"))->trigger();
    QCOMPARE(access.segmentState().segments.size(), 1);
    item(QStringLiteral("재생"), QStringLiteral("재생 / 일시정지"))->trigger();
    QTRY_COMPARE(state(), int(libvlc_Playing));
    item(QStringLiteral("재생"), QStringLiteral("다음 항목  ( Page Down )"))->trigger();
    // The index changes within the call, so no waiting is needed: 1 becomes 2, and the item for
    // the previous entry leads back to 1.
    QCOMPARE(access.playlist().index, 2LL);
    item(QStringLiteral("재생"), QStringLiteral("이전 항목  ( Page Up )"))->trigger();
    QCOMPARE(access.playlist().index, 1LL);
    item(QStringLiteral("NAVELTA"), QStringLiteral("NAVELTA 정보"))->trigger();
    QTRY_VERIFY(openAlert());
    QCOMPARE(openAlert()->text(), QStringLiteral("NAVELTA"));
    // The version the command line prints, and Qt's own button in Korean like everything else.
    QVERIFY2(openAlert()->informativeText().contains(versionText()), qPrintable(openAlert()->informativeText()));
    // Checked first because constFirst() must not be called on an empty list.
    QVERIFY(!openAlert()->buttons().isEmpty());
    QCOMPARE(openAlert()->buttons().constFirst()->text(), QStringLiteral("확인"));
    resetControls();
  }
};

NAVELTA_TEST_MAIN(TestKeys)
#include "tst_keys.moc"
