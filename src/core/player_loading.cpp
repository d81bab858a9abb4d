// Loading a playlist item into a new engine player, and the 0.2-second tick that observes it.
#include "core/formats.h"
#include "core/player.h"
#include "core/video_frames.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "ui/video_surface.h"

#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>

namespace {
// Frame log (NAVELTA_FRAME_LOG): the engine renders into one small buffer and every gap of more
// than 0.1 s between displayed pictures is reported.
uchar frameLogPixels[320 * 180 * 4];
// The display callback compares its opaque pointer with this, so pictures from a player other than
// the last one started are not measured.
libvlc_media_player_t *volatile frameLogActive = nullptr;
double frameLogLast = 0;

// Pictures share one buffer, so no picture identifier is needed: null is returned and the other
// two callbacks ignore it.
void *frameLogLock(void *, void **planes) {
  planes[0] = frameLogPixels;
  return nullptr;
}
void frameLogUnlock(void *, void *, void *const *) {}
void frameLogDisplay(void *opaque, void *) {
  if (opaque != frameLogActive) return;
  const double now = platform::uptime();
  // Zero means no picture has been shown yet, so the first one sets the mark without reporting a
  // gap.
  if (frameLogLast > 0 && now - frameLogLast > 0.1)
    std::fprintf(stderr, "  picture gap %.0f ms @%.3f\n", (now - frameLogLast) * 1000.0, now);
  frameLogLast = now;
}
}  // namespace

void Player::installFrameLog(libvlc_media_player_t *p) {
  libvlc_video_set_callbacks(p, frameLogLock, frameLogUnlock, frameLogDisplay, p);
  // The pitch is 320 pixels of 4 bytes, 1280 per line; 180 lines fill frameLogPixels exactly.
  // Change the sizes together.
  libvlc_video_set_format(p, "RV32", 320, 180, 1280);
}

// Options belong to the media object and are set before a player gets it, so changing the input
// mode later means building another one. Returns null without an engine or when the media cannot
// be made.
VlcMedia Player::mediaFor(const QUrl &url, bool fast, qint64 start) {
  if (!engine) return nullptr;
  VlcMedia m(libvlc_media_new_path(engine, QFile::encodeName(url.toLocalFile()).constData()));
  if (!m) return nullptr;
  if (fast) libvlc_media_add_option(m.get(), ":input-fast-seek");
  if (ts) {
    libvlc_media_add_option(m.get(), ":ts-seek-percent");
    libvlc_media_add_option(m.get(), ":no-ts-trust-pcr");
  }
  if (start > 0) {
    char option[48];
    // The start is kept in milliseconds but the option takes seconds: 12500 becomes 12.5.
    std::snprintf(option, sizeof option, ":start-time=%.3f", double(start) / 1000.0);
    libvlc_media_add_option(m.get(), option);
  }
  if (!slave.isEmpty())
    libvlc_media_slaves_add(m.get(), libvlc_media_slave_type_subtitle, 4, slave.toUtf8().constData());
  return m;
}

// A positive engine length wins. Otherwise the transport stream index answers, and for other files
// the length held from before a reopening bridges the time in which the new media reports none.
qint64 Player::length() {
  if (player) {
    const qint64 len = libvlc_media_player_get_length(player->handle());
    if (len > 0) return len;
  }
  if (ts) return tsDuration();
  if (platform::uptime() < jumpUntil) return heldLength;
  return player ? libvlc_media_player_get_length(player->handle()) : 0;
}

// While a reopening or a keyframe jump is under way the engine's clock does not yet show the goal,
// so the goal itself is returned. The reopening window takes precedence over the settling one.
qint64 Player::position() {
  const double now = platform::uptime();
  if (now < jumpUntil) return jumpTarget;
  if (now < settleUntil) return settleTarget;
  return player ? libvlc_media_player_get_time(player->handle()) : 0;
}

bool Player::hasTrack(int id, bool audio) {
  if (!player) return false;
  libvlc_track_description_t *list = audio ? libvlc_audio_get_track_description(player->handle())
                                           : libvlc_video_get_spu_description(player->handle());
  bool found = false;
  for (auto *t = list; t; t = t->p_next)
    if (t->i_id == id) found = true;
  // The list belongs to the caller and has to be released, whether or not the track was found.
  if (list) libvlc_track_description_list_release(list);
  return found;
}

// First half of a load: it resets the state of the item and hands the old engine player to the
// retirement queue, then continueLoad opens the new one on the main thread. In between, player is
// null, which tick, seekFast and toggle check for.
void Player::load(qint64 i) {
  if (i < 0 || i >= files.size() || !engine) return;
  // Comes first, while index, key and player still belong to the outgoing item.
  save();
  retireSpare();
  if (surface) surface->setOpacity(1.0);
  if (spareSurface) spareSurface->setOpacity(0.0);

  // A later load raises this number, so a continueLoad still queued for an earlier one finds a
  // mismatch and returns. Of two quick loads only the last opens a player.
  const qint64 g = ++generation;
  const qint64 old = index;
  index = i;
  std::shared_ptr<EnginePlayer> retiring(player.release());

  const QUrl url = files.at(i);
  setPreviewURL(url);
  key = mediaKey(url.toLocalFile());

  activeSegment = -1;
  a = -1;
  // Negative means nothing to restore; tick acts only on values from 0 up.
  restore = -1;
  lastSave = -1;
  jumpUntil = 0;
  settleUntil = 0;
  tracksPending = false;
  unmuteAfter = false;
  slave.clear();

  ts = indexForURL(url);

  hadMedia = false;
  videoKnown = false;
  reportedFailure = false;
  scrubSetFraction(0);
  elapsed->setText("0:00");
  remain->setText("-0:00");

  QVariantList record;
  if (remember) {
    record = platform::Settings::shared().listValue(key);
    if (!record.isEmpty()) restore = platform::Settings::toInteger(record.at(0));
  }
  loadSegments(record);
  // Needs the segments loaded and the remembered position read. It may replace that position, and
  // its fastInput decides how continueLoad opens the media.
  const seg::LoadStart start = seg::loadStart(segments, segmentsOn, restore);
  restore = start.restore;
  if (start.activeSegment >= 0) activeSegment = start.activeSegment;
  fastInput = start.fastInput;

  const QString name = QFileInfo(url.toLocalFile()).fileName();
  titleLabel->setText(name);
  badgeBox->hide();
  emptyView->hide();
  hud->show();
  setHUDShown(true);
  lastActivity = platform::uptime();
  window->setWindowTitle(QStringLiteral("NAVELTA · ") + name);

  updateLoopButton();
  refreshRow(old);
  refreshRow(i);
  selectRow(i);

  QPointer<Player> self(this);
  retirement.async([self, retiring, g, url]() mutable {
    retiring.reset();  // stop and release: may block
    platform::onMain([self, g, url] {
      if (self) self->continueLoad(g, url);
    });
  });
}

void Player::continueLoad(qint64 g, const QUrl &url) {
  if (generation != g) return;
  {
    // Opened from the beginning even when a position is to be restored; tick seeks there once the
    // engine is active.
    VlcMedia media = mediaFor(url, fastInput, 0);
    player = EnginePlayer::fromMedia(media.get());
  }
  if (!player) {
    toast(QStringLiteral("파일을 열 수 없습니다."), 4);
    return;
  }
  ++playersCreated;
  libvlc_media_player_t *p = player->handle();
  if (qEnvironmentVariableIsSet("NAVELTA_FRAME_LOG")) {
    installFrameLog(p);
  } else {
    player->attachFrames(std::make_shared<VideoFrames>());
    surface->setSource(player->frames());
  }
  // Set before playback starts so that the first picture already passes the check in
  // frameLogDisplay.
  frameLogActive = p;
  libvlc_media_player_play(p);
  applyVolume();
  libvlc_media_player_set_rate(p, speed);
}
