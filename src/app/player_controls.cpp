// Playback controls: volume, mute, speed, tracks, subtitles, snapshot, file information.
#include "core/formats.h"
#include "app/player.h"
#include "core/subtitle_files.h"
#include "core/video_frames.h"
#include "media/media_timeline.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "ui/player_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {
constexpr float kSpeeds[] = {1.0f, 1.25f, 1.5f, 2.0f, 0.75f};
const QColor kAccentLight(255, 138, 91);

// A panel shown as a sheet: window-modal on the main window, deleted when it closes.
template <typename Dialog>
Dialog *sheet(Dialog *dialog) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  return dialog;
}

// Writes the picture the video view shows, the newest picture of the playing engine player, as a
// PNG file at its own size in square pixels. The engine's own snapshot waits for the next
// displayed picture, which does not come while paused right after a jump; the shown picture is
// always there. The target is replaced in one step, and only by a complete file.
bool writeSnapshot(const EnginePlayer &player, const QString &target) {
  const std::shared_ptr<VideoFrames> &frames = player.frames();
  const std::shared_ptr<const VideoPicture> shown = frames ? frames->latest() : nullptr;
  const QImage image = shown ? pictureImage(*shown, frames->shownSize(*shown)) : QImage();
  if (image.isNull()) return false;
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) return false;
  QImageWriter writer(&out, "png");
  if (!writer.write(image)) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}
}  // namespace

// Volume and mute.

void Player::changeVolume() {
  applyVolume();
  if (window) platform::Settings::shared().setValue("volume", qint64(window->volume->value()));
}

void Player::applyVolume() {
  if (session.player && window) session.player->setVolume(window->volume->value());
}

void Player::mute() {
  if (session.player) session.player->toggleMute();
}

// Speed.

void Player::setSpeed(float s) {
  if (std::isnan(s)) s = 0.25f;
  speed = std::clamp(s, 0.25f, 4.0f);
  if (session.player) session.player->setRate(speed);
  if (window) window->setSpeed(speedText(speed), speedColor(speed));
  toast(QStringLiteral("재생 속도 ") + speedText(speed), 1.2);
}

QString Player::speedText(float s) {
  const double r = std::round(double(s));  // halves away from zero
  if (std::fabs(double(s) - r) < 0.01) return QString::asprintf("%.0f×", double(s));
  return QString::asprintf("%g×", double(s));
}

QColor Player::speedColor(float s) { return std::fabs(double(s) - 1.0) < 0.01 ? QColor(Qt::white) : kAccentLight; }

void Player::cycleSpeed() {
  const int count = int(std::size(kSpeeds));
  float next = kSpeeds[0];
  for (int i = 0; i < count; ++i) {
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
  // One group per menu: the previous opening's group goes with its items.
  for (QActionGroup *old : menu->findChildren<QActionGroup *>(Qt::FindDirectChildrenOnly)) delete old;
  if (!session.player) return;
  const EnginePlayer &p = *session.player;
  const int current = audio ? p.audioTrack() : p.subtitleTrack();
  auto *group = new QActionGroup(menu);
  for (const EngineTrack &t : p.tracks(audio)) {
    QString title = trackTitle(t.name, audio);
    if (title.isEmpty()) title = QStringLiteral("트랙");
    else if (title == QLatin1String("Disable")) title = QStringLiteral("끄기");
    QAction *item = menu->addAction(title);
    const int id = t.id;
    item->setData(id);
    item->setCheckable(true);
    item->setChecked(id == current);
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, id, audio] {
      if (audio) audioTrack(id);
      else subtitleTrack(id);
    });
  }
}

void Player::menuNeedsUpdate(QMenu *menu) { fillTrackMenu(menu, menu->title() == QStringLiteral("오디오 트랙")); }

void Player::audioTrack(int id) {
  if (session.player) session.player->setAudioTrack(id);
}

void Player::subtitleTrack(int id) {
  if (session.player) session.player->setSubtitleTrack(id);
}

void Player::audioMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("오디오 트랙"), window);
  fillTrackMenu(menu.get(), true);
  if (menu->isEmpty()) menu->addAction(QStringLiteral("오디오 트랙 없음"))->setEnabled(false);
  window->popMenu(menu.get(), window->audioButton);
}

void Player::subsMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("자막 트랙"), window);
  fillTrackMenu(menu.get(), false);
  if (!menu->isEmpty()) menu->addSeparator();
  connect(menu->addAction(QStringLiteral("자막 파일 열기…")), &QAction::triggered, this, [this] { subtitle(); });
  window->popMenu(menu.get(), window->subsButton);
}

// File panels.

QString Player::panelFolder() const {
  // Not the process's working directory: a player started from a menu or a file manager has a
  // meaningless one.
  const QUrl current = playlist.current();
  if (current.isLocalFile()) {
    const QFileInfo folder(QFileInfo(current.toLocalFile()).absolutePath());
    if (folder.isDir()) return folder.absoluteFilePath();
  }
  if (!lastPanelFolder.isEmpty() && QFileInfo(lastPanelFolder).isDir()) return lastPanelFolder;
  return QDir::homePath();
}

// External subtitle file.

void Player::subtitle() {
  if (!session.player || !window) return;
  auto *panel = sheet(new QFileDialog(window, QStringLiteral("자막 열기"), panelFolder()));
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setNameFilter(QStringLiteral("자막 (*.srt *.vtt *.ass *.ssa *.sub)"));
  const qint64 g = generation;
  QPointer<Player> self(this);
  connect(panel, &QFileDialog::fileSelected, this, [self, g](const QString &path) {
    if (self) self->subtitleChosen(g, path);
  });
  panel->open();
}

void Player::subtitleChosen(qint64 g, const QString &path) {
  if (!path.isEmpty()) lastPanelFolder = QFileInfo(path).absolutePath();
  if (g != generation || !session.player || path.isEmpty()) return;
  session.slave = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
  if (!session.readByFFmpeg && looksLikeTransportStream(playlist.current().toLocalFile())) {
    // The engine's own transport stream reader ends the file when a subtitle file joins it; from
    // here on FFmpeg's reads it (mediaFor), in new media at the place shown now.
    session.readByFFmpeg = true;
    session.ts.reset();
    EnginePlayer &p = *session.player;
    reopen(std::max<qint64>(position(), 0), p.fastInput(), p.paused());
    // The engine selects the new subtitle itself; the track of the old media is not chosen again.
    session.reopening.keepSpu = std::numeric_limits<int>::min();
  } else {
    session.player->addSubtitle(session.slave.toUtf8());
  }
  retireSpare();
}

// Snapshot.

void Player::snapshot() {
  if (!session.player || !window) return;
  auto *panel = sheet(new QFileDialog(window, QStringLiteral("현재 화면 저장"), panelFolder()));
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

void Player::snapshotChosen(qint64 g, const QString &path) {
  if (!path.isEmpty()) lastPanelFolder = QFileInfo(path).absolutePath();
  if (g != generation || !session.player || path.isEmpty()) return;
  if (!writeSnapshot(*session.player, path)) toast(QStringLiteral("현재 화면을 저장할 수 없습니다."), 4);
}

// File information.

void Player::info() {
  if (!playlist.validRow(playlist.index) || !window) {
    beep();
    return;
  }
  const QString path = playlist.current().toLocalFile();
  const QFileInfo f(path);
  const auto found = playlist.infos.constFind(path);
  const MediaInfo *i = found == playlist.infos.constEnd() ? nullptr : &found.value();
  const EnginePlayer *player = session.player.get();

  QStringList lines{QStringLiteral("위치  ") + QDir::toNativeSeparators(f.absolutePath())};
  if (player) {
    unsigned w = 0, h = 0;
    if (player->videoSize(&w, &h)) lines << QString::asprintf("해상도  %u×%u", w, h);
  }
  if (i && !i->codec.isEmpty()) lines << QStringLiteral("코덱  ") + i->codec;
  const qint64 len = player ? length() : (i ? i->duration : 0);
  if (len > 0) lines << QStringLiteral("길이  ") + timeText(len);
  // A file the probe learnt nothing about still has its size on disk.
  const qint64 bytes = i && i->bytes > 0 ? i->bytes : f.size();
  if (bytes > 0) lines << QStringLiteral("크기  ") + sizeText(bytes);

  alert(f.fileName(), lines.join('\n'));
}
