// Playback controls with the real engine and window: speed, volume and mute, the track menus, the
// external subtitle file, snapshots and the file information.
#include "core/formats.h"
#include "app/player.h"
#include "app/player_test_access.h"
#include "player_fixture.h"
#include "media/clip_helpers.h"
#include "ui/player_window.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "open_dialogs.h"
#include "test_env.h"
#include "test_media.h"
#include "ui/hover_button.h"
#include "ui/video_surface.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QRandomGenerator>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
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
#include <QActionGroup>
#include <QtTest>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>

// Drives one shared Player, with its real window and the libvlc engine, through buttons, keys,
// menus and panels, then compares what the window shows, what the settings store and what libvlc
// reports. The clips are made with ffmpeg before the player starts, and QtTest then runs the slots
// in the order they are declared. Speed, volume and playlist therefore pass from one slot to the
// next, so a slot first brings the player to a known state with play() or emptyPlaylist(), and the
// speed tests go back to 1×. Results that libvlc delivers later are polled with the QTRY macros,
// while things that must not happen are checked after a fixed wait.
class TestControls : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  // Null until initTestCase() has started the player; cleanupTestCase() deletes it. All slots work
  // on this one object.
  Player *p = nullptr;
  PlayerTestAccess access;  // of p, bound where p is made
  QString plainClip;   // H.264/AAC MP4, no subtitle track
  QString tracksClip;  // MKV: two audio tracks, one subtitle track
  QString silentClip;  // video without audio
  QString toneFile;    // audio only
  QString srtFile;

  // Answers -1 without a player, which equals no libvlc state, so a comparison with a state simply
  // fails instead of reaching for a null player.
  int state() const { return access.session().player ? int(libvlc_media_player_get_state(access.session().player->handle())) : -1; }
  // Keys are sent to the QWindow rather than to a widget, so Qt routes them as it does real ones:
  // shortcuts first, then the widget with the focus.
  QWindow *win() const { return access.window()->windowHandle(); }

  // A 720p transport stream above the size that gets an index, made once.
  QString recording() {
    const QString path = media.path() + "/recording.ts";
    // The file on disk is itself the mark that the clip was made. The tests copy it instead of
    // playing it in place, because what lies beside a recording changes how it is read.
    if (!QFile::exists(path))
      testmedia::videoClip(path, 8, "1280x720", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
                                                 "-c:a", "aac", "-shortest", "-f", "mpegts"});
    return path;
  }
  // Loads a file and returns once a player exists for it, whether or not it can play. The
  // generation is awaited first: the player of the previous file would satisfy the second check at
  // once. A timeout marks the test as failed but returns only from this helper.
  void open(const QString &path) {
    const qint64 g = access.generation();
    p->addURLs({QUrl::fromLocalFile(path)});
    QTRY_VERIFY_WITH_TIMEOUT(access.generation() != g, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player, 10000);
  }
  // For files that must play. The length is awaited as well as the Playing state, since libvlc can
  // report Playing before it knows the length. A file that cannot play goes through open()
  // instead.
  void play(const QString &path) {
    open(path);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Playing), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p->length() > 0, 10000);
  }
  // Needs a playing file, as toggle() would start a paused one. The pause comes before the seek so
  // that the place stands still while the picture is awaited; up to 100 ms beside the asked time
  // is accepted.
  void pauseAt(qint64 t) {
    p->toggle();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(libvlc_Paused), 10000);
    p->seek(t);
    // Until the picture of the new place is on screen and its time known, the old one may stand.
    QTRY_VERIFY_WITH_TIMEOUT(access.session().clock.knowsShownPicture(*access.session().player, platform::uptime()) &&
                                 qAbs(p->position() - t) < 100,
                             15000);
  }
  // A HoverButton is asked for its title() instead of text(), so tests can compare labels without
  // knowing which kind of button they hold.
  QString buttonText(QPushButton *b) const {
    if (auto *h = qobject_cast<HoverButton *>(b)) return h->title();
    return b->text();
  }
  // Whether the button, as drawn, shows text pixels close to the colour.
  bool drawnIn(QPushButton *b, const QColor &c) const {
    // grab() renders the widget into a pixmap, so the result does not depend on another window
    // covering the button.
    const QImage img = b->grab().toImage();
    int hits = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor px = img.pixelColor(x, y);
        // A distance under 20 per channel also takes slightly blended edge pixels, and four hits
        // are needed so that a stray one does not count. White and the orange (255, 138, 91)
        // cannot be confused: blue must be above 235 for the one and below 111 for the other.
        if (qAbs(px.red() - c.red()) < 20 && qAbs(px.green() - c.green()) < 20 && qAbs(px.blue() - c.blue()) < 20) ++hits;
      }
    return hits >= 4;
  }
  static QList<QWidget *> openDialogs() { return testdialogs::openDialogs(); }
  template <typename T>
  static T *openDialog() {
    return testdialogs::openDialog<T>();
  }
  void closeDialogs() { testdialogs::closeDialogs(access.window()); }
  // Clicks the button and hands the pop-up menu it opens to `inspect`, which may trigger an item
  // (the menu then closes) or leave it open (it is closed afterwards). Answers the item titles.
  QStringList popUp(QPushButton *button, const std::function<void(QMenu *)> &inspect = {}) {
    struct Seen {
      bool fired = false, menu = false, open = false;
      QStringList titles;
    };
    // Shared with the timer's lambda, which may still run after this function has given up
    // waiting; a local variable would be gone by then.
    auto seen = std::make_shared<Seen>();
    // Armed before the click: if the button runs its menu in a nested event loop, click() does not
    // return until the menu closes, and only a timer already set can reach the menu inside that
    // loop.
    QTimer::singleShot(300, this, [this, seen, inspect] {
      seen->fired = true;
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      if (!menu) return;
      seen->menu = true;
      // Read while the menu is still up, because the flag is expected to be false again once it
      // has closed (trackMenus checks that).
      seen->open = access.window()->menuOpen;
      for (QAction *a : menu->actions()) seen->titles << (a->isSeparator() ? QStringLiteral("---") : a->text());
      if (inspect) inspect(menu);
      if (menu->isVisible()) menu->close();
    });
    button->click();
    // On failure QTRY_VERIFY executes a plain return, which would not compile in a function that
    // returns a list, so it sits in a lambda of its own.
    [&] { QTRY_VERIFY(seen->fired); }();
    if (!seen->menu) qWarning("no pop-up menu appeared");
    if (!seen->open) qWarning("menuOpen was not set while the menu was open");
    // With no menu, or with menuOpen unset, the caller gets a list that matches no expected
    // titles, so its comparison fails and the warnings above tell why.
    return seen->menu && seen->open ? seen->titles : QStringList{QStringLiteral("(no menu)")};
  }
  // Finds a menu by its exact title: the top one alone, or the submenu `sub` within it. Answers
  // null when nothing matches.
  QMenu *barMenu(const QString &top, const QString &sub = {}) const {
    for (QAction *a : access.window()->menuBar()->actions()) {
      if (a->text() != top) continue;
      if (sub.isEmpty()) return a->menu();
      for (QAction *b : a->menu()->actions())
        if (b->text() == sub) return b->menu();
    }
    return nullptr;
  }
  struct Track {
    int id;
    QString name;
  };
  // Reads the tracks straight from libvlc, as the reference for the menus. When there are tracks,
  // the list starts with the engine's own "Disable" entry, so two audio tracks give three entries;
  // without tracks libvlc returns null and the list stays empty. The names are copied before
  // libvlc's list is released.
  QList<Track> engineTracks(bool audio) const {
    QList<Track> out;
    libvlc_media_player_t *mp = access.session().player->handle();
    libvlc_track_description_t *list = audio ? libvlc_audio_get_track_description(mp) : libvlc_video_get_spu_description(mp);
    for (auto *t = list; t; t = t->p_next) out.append({t->i_id, QString::fromUtf8(t->psz_name ? t->psz_name : "")});
    if (list) libvlc_track_description_list_release(list);
    return out;
  }

 private slots:
  void initTestCase() {
    const QString dir = media.path();
    plainClip = testmedia::videoClip(dir + "/plain clip.mp4", 8, "384x216");
    QVERIFY(!plainClip.isEmpty());
    // Only the video stream is mapped, so the file has no audio track at all, not merely a quiet
    // one.
    silentClip = testmedia::videoClip(dir + "/silent.mp4", 4, "320x240",
                                      {"-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    QVERIFY(!silentClip.isEmpty());
    toneFile = testmedia::audioClip(dir + "/tone.mp3", 6);
    QVERIFY(!toneFile.isEmpty());
    srtFile = dir + "/words.srt";
    QFile srt(srtFile);
    QVERIFY(srt.open(QIODevice::WriteOnly));
    // A single cue from 0 to 30 s, longer than the clips made here, so there is a subtitle to show
    // wherever a clip stands.
    srt.write("1\n00:00:00,000 --> 00:00:30,000\nHello\n\n");
    srt.close();
    tracksClip = dir + "/tracks.mkv";
    // Inputs 1 and 2 are tones, input 3 the subtitle file. Only the second audio track gets a
    // title: trackMenus needs one track whose name the engine makes up from the language and one
    // whose name comes from the file.
    QVERIFY(testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10",
                               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
                               "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:duration=10",
                               "-i", srtFile,
                               "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
                               "-c:a", "aac", "-c:s", "srt",
                               "-metadata:s:a:0", "language=kor", "-metadata:s:a:1", "language=eng",
                               "-metadata:s:a:1", "title=Commentary", "-metadata:s:s:0", "language=kor",
                               tracksClip}));
    // One video, two audio and one subtitle stream. Checked here so that a stream dropped by
    // ffmpeg shows up as a broken clip and not as a wrong menu.
    QCOMPARE(testmedia::probe(tracksClip).value("streams").toArray().size(), 4);

    QVERIFY(playerfixture::startPlayer(p, access, playerfixture::Window::Active));
    if (access.fileMemory().remember) access.memory(access.window()->memoryItem);
  }
  void cleanupTestCase() {
    closeDialogs();
    // The players are released before the object is deleted; volumeSurvivesARestart ends its
    // second Player in the same order.
    p->releasePlayers();
    delete p;
  }
  // QtTest calls this after each test and each data row, failed ones included, so a window-modal
  // panel left open does not block the input of the next one.
  void cleanup() { closeDialogs(); }

  // The controls the window left disabled work now.
  void controlsAreEnabled() {
    // The element type is spelled out because the controls have different widget classes, from
    // which no common type would be deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{access.window()->muteButton, access.window()->volume, access.window()->speedButton, access.window()->subsButton, access.window()->audioButton}) {
      QVERIFY(w);
      QVERIFY(w->isEnabled());
    }
    // Holds because this slot runs before the ones that change the speed.
    QCOMPARE(buttonText(access.window()->speedButton), QStringLiteral("1×"));
  }

  void speedText_data() {
    QTest::addColumn<float>("speed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("white");
    QTest::newRow("1") << 1.0f << "1×" << true;
    // The float nearest to 1.005 is about 1.004999995, just below the half, so with two decimals
    // it reads as 1.00. It must then count as normal speed in its colour too.
    QTest::newRow("1.005 reads as 1") << 1.005f << "1×" << true;
    QTest::newRow("2") << 2.0f << "2×" << false;
    QTest::newRow("4") << 4.0f << "4×" << false;
    QTest::newRow("1.25") << 1.25f << "1.25×" << false;
    QTest::newRow("1.5") << 1.5f << "1.5×" << false;
    QTest::newRow("0.75") << 0.75f << "0.75×" << false;
    QTest::newRow("0.25") << 0.25f << "0.25×" << false;
    QTest::newRow("2.5 (half rounds away)") << 2.5f << "2.5×" << false;
    QTest::newRow("0.5") << 0.5f << "0.5×" << false;
  }
  // Both functions are static, so the rows need neither a file nor a player.
  void speedText() {
    QFETCH(float, speed);
    QFETCH(QString, text);
    QFETCH(bool, white);
    QCOMPARE(PlayerTestAccess::speedText(speed), text);
    QCOMPARE(PlayerTestAccess::speedColor(speed), white ? QColor(Qt::white) : QColor(255, 138, 91));
  }

  void setSpeedClamps_data() {
    QTest::addColumn<float>("asked");
    QTest::addColumn<float>("speed");
    // Every ordering comparison with NaN is false, so a limit built only from < and > can let it
    // through. This row pins the answer to the lower limit.
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0.25f;
    QTest::newRow("+inf") << std::numeric_limits<float>::infinity() << 4.0f;
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << 0.25f;
    QTest::newRow("0") << 0.0f << 0.25f;
    QTest::newRow("negative") << -2.0f << 0.25f;
    QTest::newRow("5") << 5.0f << 4.0f;
    QTest::newRow("3.5") << 3.5f << 3.5f;
  }
  // One call has to reach four places: the stored speed, the engine's rate, the button and the
  // toast. The expected speeds are exact in binary, so the engine can hand back the same value.
  void setSpeedClamps() {
    QFETCH(float, asked);
    QFETCH(float, speed);
    play(plainClip);
    p->setSpeed(asked);
    QCOMPARE(access.speed(), speed);
    QCOMPARE(libvlc_media_player_get_rate(access.session().player->handle()), speed);
    QCOMPARE(buttonText(access.window()->speedButton), PlayerTestAccess::speedText(speed));
    QCOMPARE(access.toastText(), QStringLiteral("재생 속도 ") + PlayerTestAccess::speedText(speed));
    // The speed outlives the file, so without this the next test would start at this row's speed.
    p->setSpeed(1);
  }

  void speedCycle() {
    play(plainClip);
    p->setSpeed(1);
    QVERIFY(drawnIn(access.window()->speedButton, Qt::white));
    // The order the button goes through from 1×: up to 2×, then round to 0.75× and back to 1×. The
    // fifth click closes the circle, which the last check of this slot relies on.
    const QStringList expected{"1.25×", "1.5×", "2×", "0.75×", "1×"};
    for (const QString &text : expected) {
      access.window()->speedButton->click();
      QCOMPARE(buttonText(access.window()->speedButton), text);
      QCOMPARE(access.toastText(), QStringLiteral("재생 속도 ") + text);
      QCOMPARE(libvlc_media_player_get_rate(access.session().player->handle()), access.speed());
      const bool one = text == "1×";
      QVERIFY2(drawnIn(access.window()->speedButton, one ? QColor(Qt::white) : QColor(255, 138, 91)), qPrintable(text));
      // Finding orange is not enough: leftover white pixels would mean that part of the label kept
      // the old colour.
      if (!one) QVERIFY(!drawnIn(access.window()->speedButton, Qt::white));
    }
    QCOMPARE(access.speed(), 1.0f);
  }

  void equalsStopsAtFour() {
    play(plainClip);
    p->setSpeed(1.5f);
    // Each press adds 0.25, so from 1.5 the tenth reaches 4.0 (1.5 + 10 × 0.25). The eleventh is
    // the one that tests the limit.
    for (int i = 0; i < 11; ++i) QTest::keyClick(win(), Qt::Key_Equal);
    QCOMPARE(access.speed(), 4.0f);
    QCOMPARE(buttonText(access.window()->speedButton), QStringLiteral("4×"));
    QVERIFY(drawnIn(access.window()->speedButton, QColor(255, 138, 91)));
    QCOMPARE(libvlc_media_player_get_rate(access.session().player->handle()), 4.0f);
    p->setSpeed(1);
  }

  void offListSpeedCyclesToOne() {
    play(plainClip);
    p->setSpeed(1.5f);
    QTest::keyClick(win(), Qt::Key_Equal);
    QCOMPARE(buttonText(access.window()->speedButton), QStringLiteral("1.75×"));
    // 1.75 is not among the button's speeds. The click goes to 1×, not on to the next higher one,
    // 2×.
    access.window()->speedButton->click();
    QCOMPARE(access.speed(), 1.0f);
    QCOMPARE(buttonText(access.window()->speedButton), QStringLiteral("1×"));
  }

  // The speed is kept across files (a new player starts at it).
  void speedCarriesToTheNextFile() {
    play(plainClip);
    p->setSpeed(1.25f);
    play(silentClip);
    // The handle is fetched again after play(), since the session now belongs to the new file. The
    // rate is polled because the new player need not report it at once.
    QTRY_COMPARE(libvlc_media_player_get_rate(access.session().player->handle()), 1.25f);
    p->setSpeed(1);
  }

  void volumeUpStopsAtHundred() {
    play(plainClip);
    {
      // With the signals blocked the slider moves without the player hearing of it. The toast, the
      // stored value and the engine's volume checked below can then only come from the key press.
      const QSignalBlocker quiet(access.window()->volume);
      access.window()->volume->setValue(98);
    }
    // A QSlider with the focus handles the Up key itself, so the focus is moved to the picture
    // first.
    access.window()->surface->setFocus();
    QTest::keyClick(win(), Qt::Key_Up);
    // From 98 a full step would pass the end, so reaching exactly 100 shows the limit. The second
    // press below starts at the limit and must still show the toast.
    QCOMPARE(access.window()->volume->value(), 100);
    QCOMPARE(access.toastText(), QStringLiteral("음량 100%"));
    QCOMPARE(platform::Settings::shared().integerValue("volume"), 100LL);
    QTRY_COMPARE(libvlc_audio_get_volume(access.session().player->handle()), 100);
    QTest::keyClick(win(), Qt::Key_Up);
    QCOMPARE(access.window()->volume->value(), 100);
    QCOMPARE(access.toastText(), QStringLiteral("음량 100%"));
  }

  void volumeDownStopsAtZero() {
    play(plainClip);
    {
      const QSignalBlocker quiet(access.window()->volume);
      // Closer to zero than one key step, so the press must stop at 0 and not go below it.
      access.window()->volume->setValue(3);
    }
    QTest::keyClick(win(), Qt::Key_Down);
    QCOMPARE(access.window()->volume->value(), 0);
    QCOMPARE(access.toastText(), QStringLiteral("음량 0%"));
    QCOMPARE(platform::Settings::shared().integerValue("volume"), 0LL);
    QTRY_COMPARE(libvlc_audio_get_volume(access.session().player->handle()), 0);
  }

  // The slider is the user's control: a press on it changes and stores the volume.
  void volumeSliderStores() {
    play(plainClip);
    {
      const QSignalBlocker quiet(access.window()->volume);
      access.window()->volume->setValue(100);
    }
    // The blocked signal kept the 100 from the player, so it is applied by hand. The click then
    // starts from 100 in the slider, the store and the engine alike.
    p->changeVolume();
    QTest::mouseClick(access.window()->volume, Qt::LeftButton, {}, QPoint(access.window()->volume->width() / 4, access.window()->volume->height() / 2));
    // Where exactly a click a quarter of the way along puts the handle depends on the widget
    // style. The test only asks for a clear drop from 100, then compares the store and the engine
    // with whatever value the slider took.
    QVERIFY(access.window()->volume->value() < 60);
    QCOMPARE(platform::Settings::shared().integerValue("volume"), qint64(access.window()->volume->value()));
    QTRY_COMPARE(libvlc_audio_get_volume(access.session().player->handle()), access.window()->volume->value());
  }

  // The stored volume is where a later launch starts; without a player the change is still stored.
  void volumeSurvivesARestart() {
    emptyPlaylist();
    {
      const QSignalBlocker quiet(access.window()->volume);
      access.window()->volume->setValue(37);
    }
    p->changeVolume();
    // Brings the 37 to disk before the separate QSettings object below reads it.
    platform::Settings::shared().sync();
    QSettings disk(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
    QCOMPARE(disk.value("volume").toInt(), 37);

    // A second Player in the same process stands for the later launch: its slider must start at
    // the stored 37, not at a default.
    auto *second = new Player;
    second->applicationDidFinishLaunching();
    QCOMPARE(PlayerTestAccess(*second).window()->volume->value(), 37);
    second->releasePlayers();
    delete second;
    // The second window may have taken the activation. Later tests send their keys to the first
    // one, so it has to be active again before this test ends.
    access.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(access.window()));
  }

  void muteButtonToggles() {
    play(plainClip);
    libvlc_media_player_t *mp = access.session().player->handle();
    // libvlc answers -1 while the mute state is unknown, for instance before the audio output
    // runs. Toggling from there would leave nothing to compare with.
    QTRY_VERIFY(libvlc_audio_get_mute(mp) >= 0);
    // The test takes the state it finds and expects the opposite, then the same again, so it does
    // not matter whether the sound was muted before.
    const int before = libvlc_audio_get_mute(mp);
    access.window()->muteButton->click();
    QTRY_COMPARE(libvlc_audio_get_mute(mp), before ? 0 : 1);
    access.window()->muteButton->click();
    QTRY_COMPARE(libvlc_audio_get_mute(mp), before);
  }

  // Calls the commands directly, past the buttons. They must return quietly and open no panel. The
  // two menus still open: audio with a single placeholder, subtitles with only the file item and
  // no separator above it.
  void commandsWithoutAPlayer() {
    emptyPlaylist();
    access.mute();
    access.audioTrack(1);
    access.subtitleTrack(1);
    access.subtitle();
    access.snapshot();
    QVERIFY(openDialogs().isEmpty());
    access.info();  // beeps only
    QVERIFY(openDialogs().isEmpty());
    const QStringList audio = popUp(access.window()->audioButton);
    QCOMPARE(audio, QStringList{QStringLiteral("오디오 트랙 없음")});
    const QStringList subs = popUp(access.window()->subsButton);
    QCOMPARE(subs, QStringList{QStringLiteral("자막 파일 열기…")});
  }

  void trackMenus() {
    play(tracksClip);
    // The engine reports tracks little by little after playback starts. The full counts include
    // "Disable": 1 + 2 for audio, 1 + 1 for subtitles.
    QTRY_VERIFY_WITH_TIMEOUT(engineTracks(true).size() == 3 && engineTracks(false).size() == 2, 10000);
    const QList<Track> audio = engineTracks(true);
    const QList<Track> spu = engineTracks(false);
    QCOMPARE(audio.at(0).name, QStringLiteral("Disable"));
    QCOMPARE(spu.at(0).name, QStringLiteral("Disable"));
    QVERIFY(audio.at(2).name.contains("Commentary"));

    // Audio: "끄기" for the engine's "Disable", the names in the engine's order, the current one checked.
    const int current = libvlc_audio_get_track(access.session().player->handle());
    QVERIFY(current == audio.at(1).id);
    const double before = access.window()->lastActivity;
    QList<int> ids;
    QList<bool> checks;
    const QStringList titles = popUp(access.window()->audioButton, [&](QMenu *menu) {
      for (QAction *a : menu->actions()) {
        // Each item carries the engine's track id as its data. Ids and marks are collected before
        // the trigger below, which changes the current track.
        ids << a->data().toInt();
        checks << a->isChecked();
      }
      // Item 0 is "끄기" and item 1 the current track, so item 2 is the one whose choice makes a
      // visible change.
      menu->actions().at(2)->trigger();
    });
    // The engine makes up "Track 1 - [Korean]" for the track without a title: it reads in Korean;
    // the title the file gives the other stays.
    QCOMPARE(audio.at(1).name, QStringLiteral("Track 1 - [Korean]"));
    const QStringList audioTitles{QStringLiteral("끄기"), QStringLiteral("오디오 1 - [Korean]"), audio.at(2).name};
    const QStringList spuTitles{QStringLiteral("끄기"), QStringLiteral("자막 1 - [Korean]")};
    QCOMPARE(titles, audioTitles);
    QCOMPARE(ids, (QList<int>{audio.at(0).id, audio.at(1).id, audio.at(2).id}));
    QCOMPARE(checks, (QList<bool>{false, true, false}));
    QVERIFY(!access.window()->menuOpen);
    QVERIFY(access.window()->lastActivity > before);
    QTRY_COMPARE(libvlc_audio_get_track(access.session().player->handle()), audio.at(2).id);

    // The mark follows the engine's current track.
    checks.clear();
    popUp(access.window()->audioButton, [&](QMenu *menu) {
      for (QAction *a : menu->actions()) checks << a->isChecked();
    });
    QCOMPARE(checks, (QList<bool>{false, false, true}));

    // Subtitles: the tracks, a separator, then the file item.
    const QStringList subs = popUp(access.window()->subsButton, [&](QMenu *menu) { menu->actions().at(1)->trigger(); });
    QCOMPARE(subs, (spuTitles + QStringList{"---", QStringLiteral("자막 파일 열기…")}));
    QTRY_COMPARE(libvlc_video_get_spu(access.session().player->handle()), spu.at(1).id);
    popUp(access.window()->subsButton, [&](QMenu *menu) { menu->actions().at(0)->trigger(); });
    // Switching subtitles off makes libvlc report -1 as the current track.
    QTRY_COMPARE(libvlc_video_get_spu(access.session().player->handle()), -1);

    // The menu bar's submenus are filled when they open.
    for (const QString &title : {QStringLiteral("오디오 트랙"), QStringLiteral("자막 트랙")}) {
      QMenu *menu = barMenu(QStringLiteral("재생"), title);
      QVERIFY(menu);
      // popup() emits aboutToShow like a click in the menu bar, so the items must be read after
      // it. The subtitle submenu lists just the tracks, without the separator and file item of the
      // button's menu.
      menu->popup(access.window()->mapToGlobal(QPoint(50, 50)));
      QTRY_VERIFY(menu->isVisible());
      QStringList got;
      for (QAction *a : menu->actions()) got << a->text();
      QCOMPARE(got, (title == QStringLiteral("오디오 트랙") ? audioTitles : spuTitles));
      menu->close();
    }
    QMenu *audioBar = barMenu(QStringLiteral("재생"), QStringLiteral("오디오 트랙"));
    audioBar->popup(access.window()->mapToGlobal(QPoint(50, 50)));
    QTRY_VERIFY(audioBar->isVisible());
    // Chooses the first track again, as the second is current since the pop-up test, so the change
    // can be seen. Triggering an action from code does not close the menu, hence the close()
    // below.
    audioBar->actions().at(1)->trigger();
    audioBar->close();
    QTRY_COMPARE(libvlc_audio_get_track(access.session().player->handle()), audio.at(1).id);

    // Opening a submenu again and again keeps one group of items, not one per opening.
    for (int i = 0; i < 5; ++i) {
      audioBar->popup(access.window()->mapToGlobal(QPoint(50, 50)));
      QTRY_VERIFY(audioBar->isVisible());
      audioBar->close();
      QTRY_VERIFY(!audioBar->isVisible());
    }
    // Looks only at direct children, where a group added on each opening would pile up. The item
    // count beside it shows that the old entries were replaced and not appended to.
    QCOMPARE(audioBar->findChildren<QActionGroup *>(Qt::FindDirectChildrenOnly).size(), 1);
    QCOMPARE(audioBar->actions().size(), audio.size());
  }

  void noSubtitleTrack() {
    play(plainClip);
    // The absence of a track cannot be polled for, so the engine gets half a second in which a
    // wrong one could still turn up.
    QTest::qWait(500);
    QVERIFY(engineTracks(false).isEmpty());
    const QStringList subs = popUp(access.window()->subsButton);
    QCOMPARE(subs, QStringList{QStringLiteral("자막 파일 열기…")});
  }

  void noAudioTrack() {
    play(silentClip);
    QTest::qWait(500);
    QVERIFY(engineTracks(true).isEmpty());
    const QStringList audio = popUp(access.window()->audioButton, [](QMenu *menu) { QVERIFY(!menu->actions().at(0)->isEnabled()); });
    QCOMPARE(audio, QStringList{QStringLiteral("오디오 트랙 없음")});
  }

  void subtitleFile() {
    play(plainClip);
    QVERIFY(engineTracks(false).isEmpty());
    // From the subtitle pop-up's file item.
    popUp(access.window()->subsButton, [](QMenu *menu) { menu->actions().last()->trigger(); });
    QTRY_VERIFY(openDialog<QFileDialog>());
    QFileDialog *panel = openDialog<QFileDialog>();
    QCOMPARE(panel->windowModality(), Qt::WindowModal);
    QCOMPARE(panel->fileMode(), QFileDialog::ExistingFile);
    for (const char *ext : {"*.srt", "*.vtt", "*.ass", "*.ssa", "*.sub"})
      QVERIFY2(panel->nameFilters().join(' ').contains(ext), ext);
    QVERIFY(testdialogs::selectInPanel(panel, srtFile));
    // QFileDialog declares accept() protected, while in QDialog it is public. The call through the
    // base class is virtual, so QFileDialog's own version still runs, as if the button had been
    // pressed.
    static_cast<QDialog *>(panel)->accept();
    const QString uri = QUrl::fromLocalFile(srtFile).toString(QUrl::FullyEncoded);
    QTRY_COMPARE_WITH_TIMEOUT(access.session().slave, uri, 5000 * testenv::slowdown());
    QVERIFY(uri.startsWith("file:///"));
    // The clip had no subtitle tracks, so two entries are "Disable" and the added file.
    QTRY_VERIFY_WITH_TIMEOUT(engineTracks(false).size() == 2, 10000);
    QTRY_VERIFY(libvlc_video_get_spu(access.session().player->handle()) >= 0);

    // Later media objects of the same file carry it.
    VlcMedia m = p->mediaFor(access.playlist().files.at(access.playlist().index), false, 0);
    libvlc_media_slave_t **slaves = nullptr;
    // libvlc allocates the array and returns its length; the release call needs that same count.
    const unsigned n = libvlc_media_slaves_get(m.get(), &slaves);
    QCOMPARE(n, 1u);
    QCOMPARE(QString::fromUtf8(slaves[0]->psz_uri), uri);
    libvlc_media_slaves_release(slaves, n);

    // The next load forgets it.
    play(silentClip);
    QVERIFY(access.session().slave.isEmpty());
  }

  // Subtitle files beside a file: only those named after it are added (and shown at once);
  // nothing else of the folder keeps a file from playing, a transport stream included, nor does
  // a subtitle file that is not text.
  void filesBesideSubtitles_data() {
    QTest::addColumn<QString>("media");     // "ts", "mp3" or "mp4": what the file is
    QTest::addColumn<QString>("name");      // the file's name
    QTest::addColumn<QString>("subtitle");  // the subtitle file beside it
    QTest::addColumn<QString>("content");   // "text" or "binary"
    QTest::addColumn<bool>("attached");
    QTest::newRow("a recording beside another's subtitles") << "ts" << "녹화.ts" << "다른 영상.srt" << "text" << false;
    QTest::newRow("a recording with its own subtitles") << "ts" << "녹화.ts" << "녹화.srt" << "text" << true;
    QTest::newRow("a song beside an episode's subtitles") << "mp3" << "노래.mp3" << "에피소드 1.srt" << "text" << false;
    QTest::newRow("a video with subtitles in a language") << "mp4" << "영상.mp4" << "영상.ko.srt" << "text" << true;
    // Attached is true even here: the file's name alone decides that, not its content. What
    // differs for the binary file is that no subtitle track becomes current.
    QTest::newRow("a subtitle file that is not text") << "mp4" << "영상.mp4" << "영상.srt" << "binary" << true;
  }
  void filesBesideSubtitles() {
    QFETCH(QString, media);
    QFETCH(QString, name);
    QFETCH(QString, subtitle);
    QFETCH(QString, content);
    QFETCH(bool, attached);
    // QFETCH declares a local `media` that hides the member, hence this->. Each row gets a folder
    // named after its tag, so one row's subtitle file never lies beside another row's clip.
    const QString folder = this->media.path() + "/beside/" + QString::fromUtf8(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/" + name;
    if (media == "ts") QVERIFY(QFile::copy(recording(), file));
    if (media == "mp3") QVERIFY(QFile::copy(toneFile, file));
    if (media == "mp4") QVERIFY(QFile::copy(plainClip, file));
    QFile sub(folder + "/" + subtitle);
    QVERIFY(sub.open(QIODevice::WriteOnly));
    if (content == "text") {
      sub.write("1\n00:00:00,000 --> 00:00:30,000\nHello\n\n");
    } else {
      QByteArray junk(20000, 0);
      // The bytes differ from run to run; what counts is that playback goes on whatever they are.
      for (char &c : junk) c = char(QRandomGenerator::global()->bounded(256));
      sub.write(junk);
    }
    sub.close();
    play(file);
    // It plays on: the time moves past 1.5 s.
    QTRY_VERIFY_WITH_TIMEOUT(state() == int(libvlc_Playing) && p->position() > 1500, 15000 * testenv::slowdown());
    QCOMPARE(access.session().subtitles.isEmpty(), !attached);
    // A recording without subtitles of its own keeps the engine's transport stream reader and the
    // index; one with them is read by FFmpeg's.
    if (media == "ts") QCOMPARE(bool(access.session().ts), !attached);
    if (media == "ts") QCOMPARE(access.session().readByFFmpeg, attached);
    // Nothing may be shown in these rows, so the test waits a moment and expects -1. The remaining
    // rows go on to see a track become current without anyone choosing it.
    if (!attached || content == "binary") {
      QTest::qWait(300);
      QCOMPARE(libvlc_video_get_spu(access.session().player->handle()), -1);
      return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(libvlc_video_get_spu(access.session().player->handle()) >= 0, 10000);
    // The engine's made-up track name reads in Korean.
    const QStringList titles = popUp(access.window()->subsButton);
    // The size is tested first, since item 0 is "끄기" and a menu without tracks may have no item 1.
    QVERIFY2(titles.size() > 1 && titles.at(1).startsWith(QStringLiteral("자막 1")), qPrintable(titles.join(" | ")));
  }

  // A subtitle file chosen for a playing transport stream: it goes on playing from where it was,
  // with the subtitles shown.
  void subtitleChosenForARecording() {
    // A folder of its own, so that no subtitle file beside the recording is attached when it
    // opens; the file chosen below must be the first.
    const QString folder = media.path() + "/recording alone";
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/녹화 $HOME.ts";
    QVERIFY(QFile::exists(file) || QFile::copy(recording(), file));
    play(file);
    QTRY_VERIFY_WITH_TIMEOUT(p->position() > 1000, 15000 * testenv::slowdown());
    const qint64 before = p->position();
    access.subtitleChosen(access.generation(), srtFile);
    QTRY_VERIFY_WITH_TIMEOUT(state() == int(libvlc_Playing) && p->position() > before + 1000, 15000 * testenv::slowdown());
    // The clip lasts 8 s. With `before` just over 1000 the limit is about 7000, still short of the
    // end, while the wait above asks for at least one more second of playback.
    QVERIFY(p->position() < before + 6000);  // on from there, not from the start or the end
    QTRY_VERIFY_WITH_TIMEOUT(libvlc_video_get_spu(access.session().player->handle()) >= 0, 10000);
  }

  void subtitleAnsweredAfterTheFileChanged() {
    play(plainClip);
    const qint64 g = access.generation();
    QTest::keyClick(win(), Qt::Key_U, Qt::ControlModifier);
    QTRY_VERIFY(openDialog<QFileDialog>());
    QFileDialog *panel = openDialog<QFileDialog>();
    // The next file is loaded while the panel of the first is still open. The answer below then
    // belongs to an older generation and must not attach the subtitles to the new file.
    play(silentClip);
    QVERIFY(access.generation() != g);
    QVERIFY(testdialogs::selectInPanel(panel, srtFile));
    static_cast<QDialog *>(panel)->accept();
    QVERIFY(access.session().slave.isEmpty());
    QTest::qWait(500);
    QVERIFY(engineTracks(false).isEmpty());
  }

  // The open, subtitle and snapshot panels start in the playing file's folder, not in the
  // process's working directory, also when its name has spaces, "$" and a line break.
  void panelsStartInTheFilesFolder_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("open") << int(Qt::Key_O);
    QTest::newRow("subtitle") << int(Qt::Key_U);
    QTest::newRow("snapshot") << int(Qt::Key_S);
  }
  void panelsStartInTheFilesFolder() {
    QFETCH(int, key);
    const QString folder = media.path() + QStringLiteral("/영상 $HOME\n모음");
    QVERIFY(QDir().mkpath(folder));
    const QString clip = folder + "/clip.mp4";
    QVERIFY(QFile::exists(clip) || QFile::copy(plainClip, clip));
    // Guards the test itself: if the working directory were this folder, a panel that ignored the
    // playing file would pass too.
    QVERIFY(QDir::currentPath() != folder);
    play(clip);
    QTest::keyClick(win(), Qt::Key(key), Qt::ControlModifier);
    QTRY_VERIFY(openDialog<QFileDialog>());
    QFileDialog *panel = openDialog<QFileDialog>();
    QCOMPARE(panel->directory().absolutePath(), folder);
    // Qt's own parts of the panel speak Korean too.
    auto *buttons = panel->findChild<QDialogButtonBox *>();
    QVERIFY(buttons && buttons->button(QDialogButtonBox::Cancel));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("취소"));
  }

  // With nothing playing, the open panel starts where a panel was last answered.
  void openPanelWithNothingPlaying() {
    emptyPlaylist();
    const QString folder = media.path() + QStringLiteral("/다른 폴더");
    QVERIFY(QDir().mkpath(folder));
    const QString clip = folder + "/other.mp4";
    QVERIFY(QFile::exists(clip) || QFile::copy(plainClip, clip));
    QTest::keyClick(win(), Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(openDialog<QFileDialog>());
    QFileDialog *panel = openDialog<QFileDialog>();
    // Earlier tests may or may not have answered a panel, so both starts are allowed for: the home
    // folder when nothing is remembered, otherwise the remembered one.
    QCOMPARE(panel->directory().absolutePath(), access.lastPanelFolder().isEmpty() ? QDir::homePath() : access.lastPanelFolder());
    panel->setDirectory(folder);
    QVERIFY(testdialogs::selectInPanel(panel, clip));
    static_cast<QDialog *>(panel)->accept();
    QTRY_VERIFY_WITH_TIMEOUT(access.session().player, 10000);
    closeDialogs();
    // Accepting the panel started the clip. With the playlist empty again, the second panel cannot
    // take the folder from a playing file and must use the remembered one.
    emptyPlaylist();
    QTest::keyClick(win(), Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(openDialog<QFileDialog>());
    QCOMPARE(openDialog<QFileDialog>()->directory().absolutePath(), folder);
  }

  void snapshotWritesThePicture() {
    play(plainClip);
    // Paused, so the picture saved later is the same one whose position is read for the
    // comparison.
    pauseAt(3000);
    QTest::keyClick(win(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(openDialog<QFileDialog>());
    QFileDialog *panel = openDialog<QFileDialog>();
    QCOMPARE(panel->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(panel->windowModality(), Qt::WindowModal);
    QVERIFY(panel->nameFilters().join(' ').contains("*.png"));
    const QString out = media.path() + "/shots/frame.png";
    QDir().mkpath(media.path() + "/shots");
    // Typed into the name field as a user would (the visible panel keeps its own text otherwise).
    auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("NAVELTA.png"));
    name->setText(out);
    static_cast<QDialog *>(panel)->accept();
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(out), qPrintable(access.toastText()), 5000);
    QImageReader reader(out);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    const QJsonObject video = testmedia::probe(plainClip).value("streams").toArray().at(0).toObject();
    // The picture must have the video's own size, whatever size the window shows it in. The fixed
    // 384×216 after it keeps the check from resting on the probe alone.
    QCOMPARE(image.size(), QSize(video.value("width").toInt(), video.value("height").toInt()));
    QCOMPARE(image.size(), QSize(384, 216));
    QVERIFY(access.toastText() != QStringLiteral("현재 화면을 저장할 수 없습니다."));
    // The picture is the video's frame at the place where it stands (the time of the picture on
    // screen, not the engine's reading, which lags or leads it), in its colours: FFmpeg's own
    // decoding of that frame (or of a neighbour, as the place is known to a frame) differs from it
    // only by rounding. Frames 80 ms apart differ by 8 and more in this clip.
    const qint64 at = p->position();
    const double closest =
        cliptest::closestReferenceDifference(image, plainClip, {at - 40, at, at + 40}, media.path() + "/reference.png");
    // The smallest of the three differences counts. The limit of 4 lies between rounding noise and
    // the 8 or more that separates frames 80 ms apart, so a clearly wrong frame fails.
    QVERIFY2(closest < 4, qPrintable(QString("mean difference %1 per channel at %2 ms").arg(closest).arg(at)));
    // Nothing but the picture is left in the folder.
    QCOMPARE(QDir(media.path() + "/shots").entryList(QDir::Files), QStringList{"frame.png"});
  }

  void snapshotFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder is a regular file") << "parent-file";
    QTest::newRow("no picture (audio only)") << "audio";
  }
  void snapshotFailures() {
    QFETCH(QString, kind);
    QString out = media.path() + "/shots/never.png";
    if (kind == "parent-file") {
      play(plainClip);
      pauseAt(2000);
      QFile blocker(media.path() + "/not-a-folder");
      QVERIFY(blocker.open(QIODevice::WriteOnly));
      blocker.close();
      // The would-be folder is a regular file, so nothing can be created under it although a good
      // picture is available.
      out = blocker.fileName() + "/shot.png";
    } else {
      play(toneFile);
    }
    // Both rows expect the same message, so the old text is cleared; otherwise the toast of an
    // earlier failure could pass for this one.
    access.window()->toastLabel->clear();
    access.snapshotChosen(access.generation(), out);
    QCOMPARE(access.toastText(), QStringLiteral("현재 화면을 저장할 수 없습니다."));
    QVERIFY(!QFileInfo::exists(out));
  }

  // An existing file is only replaced by a complete picture.
  void snapshotKeepsTheOldFileOnFailure() {
    // An audio file has no picture to save, so the attempt fails although the target could be
    // written.
    play(toneFile);
    const QString out = media.path() + "/keep.png";
    QFile old(out);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    access.snapshotChosen(access.generation(), out);
    QCOMPARE(access.toastText(), QStringLiteral("현재 화면을 저장할 수 없습니다."));
    QFile again(out);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), QByteArray("old contents"));
  }

  void snapshotAnsweredAfterTheFileChanged() {
    play(plainClip);
    const qint64 g = access.generation();
    play(silentClip);
    const QString out = media.path() + "/late.png";
    // Passes the generation from before the second file, as a panel answered late would. The
    // request must be dropped, not carried out with the new file's picture.
    access.snapshotChosen(g, out);
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(out));
  }

  void infoLines_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("playing and probed") << "playing";
    QTest::newRow("not playable, facts from the probe") << "garbage";
    QTest::newRow("probed, player gone") << "closed";
  }
  void infoLines() {
    QFETCH(QString, kind);
    QString file = plainClip;
    if (kind == "garbage") {
      // The tags in the name would vanish from a box that reads its text as HTML; the text and
      // format checks below depend on them being shown literally.
      file = media.path() + "/info dir/<b>broken</b>.mp4";
      QDir().mkpath(QFileInfo(file).path());
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(50000, 'x'));
    }
    // open() instead of play(), because this file never reaches Playing; the wait below asks for
    // the error or the end instead.
    if (kind == "garbage") open(file);
    else play(file);
    if (kind == "garbage") QTRY_VERIFY_WITH_TIMEOUT(state() == libvlc_Error || state() == libvlc_Ended, 10000);
    const QJsonObject probed = testmedia::probe(plainClip);
    const QJsonObject video = probed.value("streams").toArray().at(0).toObject();
    if (kind != "garbage") {
      // The player's own probe of the file comes first; the facts set here must not be overwritten by it.
      QTRY_VERIFY_WITH_TIMEOUT(access.playlist().infos.contains(plainClip), 20000);
      MediaInfo i;
      i.duration = testmedia::durationMs(plainClip);
      i.width = quint32(video.value("width").toInt());
      i.height = quint32(video.value("height").toInt());
      i.codec = video.value("codec_name").toString();
      i.bytes = QFileInfo(plainClip).size();
      i.hasVideo = true;
      // Replaces the player's facts with ones taken from a separate probe, so the expected lines
      // do not rest on the player's own reading.
      access.playlist().infos.insert(plainClip, i);
    }
    // Built in the order in which the box lists its lines, as the final comparison is line by line
    // and admits no extra ones.
    QStringList expected{QStringLiteral("위치  ") + QFileInfo(file).absolutePath()};
    if (kind == "garbage") {
      // A probe that finds no track and no length keeps no facts; the size comes from the disk.
      QTest::qWait(1000);
      QVERIFY(!access.playlist().infos.contains(file));
      expected << QStringLiteral("크기  ") + sizeText(50000);
    } else if (kind == "playing") {
      QTRY_VERIFY(p->length() > 0);
      unsigned w = 0, h = 0;
      // The engine knows the picture size only once the video is under way, and opening the box
      // earlier could miss the resolution line.
      QTRY_VERIFY(libvlc_video_get_size(access.session().player->handle(), 0, &w, &h) == 0 && w > 0);
      expected << QStringLiteral("해상도  384×216") << QStringLiteral("코덱  h264")
               << QStringLiteral("길이  ") + timeText(p->length()) << QStringLiteral("크기  ") + sizeText(QFileInfo(plainClip).size());
      // The expected length comes from the player's own timeText(), so the fixed text for the 8 s
      // clip checks that too. Index 3 follows the folder, resolution and codec lines.
      QCOMPARE(expected.at(3), QStringLiteral("길이  0:08"));
    } else if (kind == "closed") {
      access.windowWillClose();
      QVERIFY(!access.session().player);
      // No resolution line here, although the stored facts hold a width and height: that line
      // needs a live player. Codec, length and size remain.
      expected << QStringLiteral("코덱  h264") << QStringLiteral("길이  0:08")
               << QStringLiteral("크기  ") + sizeText(QFileInfo(plainClip).size());
    }
    QTest::keyClick(win(), Qt::Key_I, Qt::ControlModifier);
    QTRY_VERIFY(openDialog<QMessageBox>());
    QMessageBox *box = openDialog<QMessageBox>();
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->text(), QFileInfo(file).fileName());
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->informativeText().split('\n'), expected);
    // Drops the facts set by hand, so that later files are not described by them.
    access.playlist().infos.clear();
  }

 private:
  // Kept out of the private slots section, where QtTest would run it as a test.
  void emptyPlaylist() { playerfixture::emptyPlaylist(access); }
};

// The class is declared in this source file, so the code moc makes for Q_OBJECT is included below,
// after the full declaration.
NAVELTA_TEST_MAIN(TestControls)
#include "tst_controls.moc"
