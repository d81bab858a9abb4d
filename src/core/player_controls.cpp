// Playback controls: volume, mute, speed, tracks, subtitles, snapshot, file information.
#include "core/formats.h"
#include "core/player.h"
#include "media/media_timeline.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "ui/hover_button.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSlider>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {
// The order is the order of the clicks in cycleSpeed(), which wraps from 0.75 back to 1. The first
// entry is also where a speed that is not in the table goes next.
constexpr float kSpeeds[] = {1.0f, 1.25f, 1.5f, 2.0f, 0.75f};
const QColor kAccentLight(255, 138, 91);

// A panel shown as a sheet: window-modal on the main window, deleted when it closes.
template <typename Dialog>
Dialog *sheet(Dialog *dialog) {
  // The dialog must come from new, and callers keep no pointer to it: it deletes itself once it
  // has closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  return dialog;
}

// Writes the current picture of the player's first video output as a PNG file at its own size.
// The engine expands "$" and "%" sequences in the path it is given and answers success as soon as
// a video output exists, whether or not a file was written. So it writes into a private folder
// under a plain name, and the target is replaced only by a file that reads back as a PNG picture.
bool writeSnapshot(libvlc_media_player_t *mp, const QString &target) {
  QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/navelta-snapshot-XXXXXX"));
  // The plain file name is not enough, since the temporary folder's own path may hold such a
  // sequence: with a folder like "/tmp/50%" the snapshot is refused rather than written under an
  // expanded name.
  if (!scratch.isValid() || scratch.path().contains('%') || scratch.path().contains('$')) return false;
  const QString written = scratch.filePath(QStringLiteral("snapshot.png"));
  if (libvlc_video_take_snapshot(mp, 0, QFile::encodeName(written).constData(), 0, 0) != 0) return false;
  // The engine's success answer does not prove there is a file; a missing or empty one fails here,
  // before the target has been touched.
  QImageReader check(written, "png");
  if (!check.canRead() || !check.size().isValid()) return false;
  // A rename moves the picture out of the scratch folder, so the folder's removal on return does
  // not take it along.
  if (std::rename(QFile::encodeName(written).constData(), QFile::encodeName(target).constData()) == 0) return true;
  // Another file system: copy, replacing the target in one step.
  QFile in(written);
  // Until commit() the data sits in a temporary file, so a short write or a failed commit leaves
  // an existing target as it was.
  QSaveFile out(target);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = in.readAll();
  return out.write(bytes) == bytes.size() && out.commit();
}
}  // namespace

// Runs once, after the controls are built: a control that is still null is skipped and stays
// without action, and a second call would connect the buttons twice, so that one click would
// toggle mute on and off again.
void Player::connectControls() {
  if (muteButton) {
    muteButton->setEnabled(true);
    connect(muteButton, &QPushButton::clicked, this, [this] { mute(); });
  }
  if (volume) {
    volume->setEnabled(true);
    // The thin slider reports only what the user does; a plain slider reports every change,
    // and the key handler sets the value with the signals blocked.
    if (auto *thin = qobject_cast<ThinSlider *>(volume))
      connect(thin, &ThinSlider::userChanged, this, [this] { changeVolume(); });
    else
      connect(volume, &QSlider::valueChanged, this, [this] { changeVolume(); });
  }
  if (speedButton) {
    speedButton->setEnabled(true);
    connect(speedButton, &QPushButton::clicked, this, [this] { cycleSpeed(); });
  }
  if (subsButton) {
    subsButton->setEnabled(true);
    connect(subsButton, &QPushButton::clicked, this, [this] { subsMenu(); });
  }
  if (audioButton) {
    audioButton->setEnabled(true);
    connect(audioButton, &QPushButton::clicked, this, [this] { audioMenu(); });
  }
  updateSpeedButton();
}

// Volume and mute.

void Player::changeVolume() {
  applyVolume();
  if (volume) platform::Settings::shared().setValue("volume", qint64(volume->value()));
}

// The engine flips its own mute state and no copy is kept here; without a player the call does
// nothing.
void Player::mute() {
  if (player) libvlc_audio_toggle_mute(player->handle());
}

// Speed.

void Player::setSpeed(float s) {
  // std::clamp would hand NaN through, because each comparison with it is false, so it is turned
  // into the lowest speed first.
  if (std::isnan(s)) s = 0.25f;
  // The field is set even without a player. A request for 5 becomes 4, and the engine, the button
  // and the toast below all use the clamped value.
  speed = std::clamp(s, 0.25f, 4.0f);
  if (player) libvlc_media_player_set_rate(player->handle(), speed);
  updateSpeedButton();
  toast(QStringLiteral("재생 속도 ") + speedText(speed), 1.2);
}

QString Player::speedText(float s) {
  const double r = std::round(double(s));  // halves away from zero
  // Near a whole number the decimals are dropped: 2.0 and 2.004 both give "2×", while 1.25 lies
  // 0.25 from its rounded value 1 and is printed as "1.25×".
  if (std::fabs(double(s) - r) < 0.01) return QString::asprintf("%.0f×", double(s));
  return QString::asprintf("%g×", double(s));
}

// The tolerance matches the one in speedText(), so a label reading "1×" is white and other speeds
// get the accent colour.
QColor Player::speedColor(float s) { return std::fabs(double(s) - 1.0) < 0.01 ? QColor(Qt::white) : kAccentLight; }

void Player::updateSpeedButton() {
  if (!speedButton) return;
  const QString text = speedText(speed);
  const QColor color = speedColor(speed);
  if (auto *hover = qobject_cast<HoverButton *>(speedButton)) {
    hover->setText(text, color, 13);
  } else {
    speedButton->setText(text);
    speedButton->setStyleSheet(QStringLiteral("color: %1; font-size: 13pt; font-weight: bold;").arg(color.name()));
  }
}

void Player::cycleSpeed() {
  const int count = int(std::size(kSpeeds));
  float next = kSpeeds[0];
  for (int i = 0; i < count; ++i) {
    // Compared with a tolerance, since setSpeed() accepts values outside the table. From 2.0
    // (position 3) the next is 0.75; from 0.75 (position 4) the index 5 % 5 = 0 gives 1.0; from
    // 3.0 nothing matches and 1.0 stays.
    if (std::fabs(kSpeeds[i] - speed) < 0.01f) {
      next = kSpeeds[(i + 1) % count];
      break;
    }
  }
  setSpeed(next);
}

// Track menus.

void Player::fillTrackMenu(QMenu *menu, bool audio) {
  menu->clear();
  // Without a player the menu is left empty, which audioMenu() and subsMenu() test for after this
  // call.
  if (!player) return;
  libvlc_media_player_t *p = player->handle();
  libvlc_track_description_t *list = audio ? libvlc_audio_get_track_description(p) : libvlc_video_get_spu_description(p);
  const int current = audio ? libvlc_audio_get_track(p) : libvlc_video_get_spu(p);
  // An action group is exclusive by default, so one track at a time carries the check mark.
  auto *group = new QActionGroup(menu);
  for (auto *t = list; t; t = t->p_next) {
    QString title = t->psz_name ? QString::fromUtf8(t->psz_name) : QString();
    if (title.isEmpty()) title = QStringLiteral("트랙");
    else if (title == QLatin1String("Disable")) title = QStringLiteral("끄기");
    QAction *item = menu->addAction(title);
    // Copied out of the list entry because the action fires after the list has been released
    // below. It is the engine's track id, not a position in the menu.
    const int id = t->i_id;
    item->setData(id);
    item->setCheckable(true);
    item->setChecked(id == current);
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, id, audio] {
      if (audio) audioTrack(id);
      else subtitleTrack(id);
    });
  }
  if (list) libvlc_track_description_list_release(list);
}

// The title decides what is listed: a menu with any other title is filled with subtitle tracks, so
// a menu's title and this text must change together.
void Player::menuNeedsUpdate(QMenu *menu) { fillTrackMenu(menu, menu->title() == QStringLiteral("오디오 트랙")); }

void Player::audioTrack(int id) {
  if (player) libvlc_audio_set_track(player->handle(), id);
}

void Player::subtitleTrack(int id) {
  if (player) libvlc_video_set_spu(player->handle(), id);
}

void Player::popMenu(QMenu *menu, QWidget *view) {
  // exec() runs its own event loop until the menu closes, so timers go on firing meanwhile and can
  // see this flag.
  menuOpen = true;
  if (auto *timeline = qobject_cast<MediaTimeline *>(scrub)) timeline->hidePreview();
  const QPoint at = view ? view->mapToGlobal(QPoint(0, view->height() + 6)) : QPoint(0, 6);
  menu->exec(at);
  menuOpen = false;
  // Counted from the closing of the menu, so the time it stood open is not taken for inactivity.
  lastActivity = platform::uptime();
}

void Player::audioMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("오디오 트랙"), window);
  fillTrackMenu(menu.get(), true);
  // The menu is empty without a player as well as without tracks; either way a disabled entry is
  // shown instead of an empty popup.
  if (menu->isEmpty()) menu->addAction(QStringLiteral("오디오 트랙 없음"))->setEnabled(false);
  popMenu(menu.get(), audioButton);
}

void Player::subsMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("자막 트랙"), window);
  fillTrackMenu(menu.get(), false);
  if (!menu->isEmpty()) menu->addSeparator();
  connect(menu->addAction(QStringLiteral("자막 파일 열기…")), &QAction::triggered, this, [this] { subtitle(); });
  popMenu(menu.get(), subsButton);
}

// External subtitle file.

void Player::subtitle() {
  if (!player || !window) return;
  auto *panel = sheet(new QFileDialog(window, QStringLiteral("자막 열기")));
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setNameFilter(QStringLiteral("자막 (*.srt *.vtt *.ass *.ssa *.sub)"));
  // The panel does not block, so another file may be loaded before a path is chosen. The number
  // kept here lets subtitleChosen() notice that.
  const qint64 g = generation;
  QPointer<Player> self(this);
  connect(panel, &QFileDialog::fileSelected, this, [self, g](const QString &path) {
    if (self) self->subtitleChosen(g, path);
  });
  panel->open();
}

void Player::subtitleChosen(qint64 g, const QString &path) {
  // A panel opened at generation 4 and answered at generation 5 belongs to another file, and its
  // choice is dropped without a message.
  if (g != generation || !player || path.isEmpty()) return;
  // The engine takes a URI, not a path: "a b.srt" ends in "a%20b.srt". The final argument of the
  // call below selects the subtitle at once.
  slave = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
  libvlc_media_player_add_slave(player->handle(), libvlc_media_slave_type_subtitle, slave.toUtf8().constData(), true);
  retireSpare();
}

// Snapshot.

void Player::snapshot() {
  if (!player || !window) return;
  auto *panel = sheet(new QFileDialog(window, QStringLiteral("현재 화면 저장")));
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setNameFilter(QStringLiteral("PNG (*.png)"));
  panel->setDefaultSuffix(QStringLiteral("png"));
  panel->selectFile(QStringLiteral("NAVELTA.png"));
  const qint64 g = generation;
  QPointer<Player> self(this);
  connect(panel, &QFileDialog::fileSelected, this, [self, g](const QString &path) {
    if (self) self->snapshotChosen(g, path);
  });
  panel->open();
}

// The picture is taken here, once the path is known, so if playback went on behind the panel it is
// the one on screen now.
void Player::snapshotChosen(qint64 g, const QString &path) {
  if (g != generation || !player || path.isEmpty()) return;
  if (!writeSnapshot(player->handle(), path)) toast(QStringLiteral("현재 화면을 저장할 수 없습니다."), 4);
}

// File information.

void Player::info() {
  if (index < 0 || index >= files.size() || !window) {
    beep();
    return;
  }
  const QString path = files.at(index).toLocalFile();
  const QFileInfo f(path);
  const auto found = infos.constFind(path);
  // Points into the hash, so it is valid only while `infos` is unchanged; its last use comes
  // before the alert is shown.
  const MediaInfo *i = found == infos.constEnd() ? nullptr : &found.value();

  QStringList lines{QStringLiteral("위치  ") + QDir::toNativeSeparators(f.absolutePath())};
  if (player) {
    unsigned w = 0, h = 0;
    if (libvlc_video_get_size(player->handle(), 0, &w, &h) == 0 && w > 0 && h > 0)
      lines << QString::asprintf("해상도  %u×%u", w, h);
  }
  if (i && !i->codec.isEmpty()) lines << QStringLiteral("코덱  ") + i->codec;
  // With a player its length counts alone: if that is still 0 the line is left out, even when a
  // probed duration exists.
  const qint64 len = player ? length() : (i ? i->duration : 0);
  if (len > 0) lines << QStringLiteral("길이  ") + timeText(len);
  if (i && i->bytes > 0) lines << QStringLiteral("크기  ") + sizeText(i->bytes);

  alert(f.fileName(), lines.join('\n'));
}

void Player::alert(const QString &message, const QString &informative) {
  if (!window) return;
  auto *box = sheet(new QMessageBox(window));
  box->setIcon(QMessageBox::Information);
  box->setText(message);
  box->setInformativeText(informative);
  // Shown as they are: a file or folder name that looks like markup is not read as rich text.
  box->setTextFormat(Qt::PlainText);
  // The label exists only once setInformativeText() has been given text, so this must follow it.
  // setTextFormat() on the box covers just the main text, and the label is found by Qt's internal
  // object name; if none is found, the step is skipped.
  if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
  box->open();
}
