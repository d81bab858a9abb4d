// The 0.2-second tick: the only place that observes the engine.
#include "core/formats.h"
#include "core/player.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "ui/video_surface.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <algorithm>

// Settles a reopening first, then restores tracks and position, then handles segments, saving and
// the end of the file, and last updates the display. Later steps rely on the time and holding
// values corrected earlier.
void Player::tick() {
  ++ticks;
  updateChrome();
  if (!player) return;
  libvlc_media_player_t *p = player->handle();

  const int state = int(libvlc_media_player_get_state(p));
  qint64 time = libvlc_media_player_get_time(p);
  qint64 len = length();

  // A keyframe jump made while paused holds its target without a time limit, so leaving the paused
  // state has to end it.
  if (settleUntil == DBL_MAX && state != libvlc_Paused) settleUntil = 0;
  if (platform::uptime() < settleUntil) time = settleTarget;
  // Remembered so that a file which ends after playing can be told from one that never opened.
  if (time > 0 || len > 0) hadMedia = true;
  const bool active = (state == libvlc_Playing || state == libvlc_Paused) && len > 0;

  // Reopening window.
  bool holding = false;
  const bool windowOpen = platform::uptime() < jumpUntil;
  if (time > 0 && windowOpen && active) {
    // The item was paused before the reopening: pause it again and return to the target, since it
    // has played a little. The window stays open until a later tick finds the paused state and
    // takes the other branch, which also restores the sound.
    if (state == libvlc_Playing && heldPaused) {
      libvlc_media_player_set_pause(p, 1);
      libvlc_media_player_set_time(p, jumpTarget);
      time = jumpTarget;
      holding = true;
    } else {
      jumpUntil = 0;
      if (unmuteAfter) {
        unmuteAfter = false;
        libvlc_audio_set_mute(p, 0);
      }
    }
  } else if (windowOpen) {
    time = jumpTarget;
    holding = true;
    if (len <= 0) len = heldLength;
  } else if (unmuteAfter) {
    // The window expired before the media delivered a time; the sound must come back all the same.
    unmuteAfter = false;
    libvlc_audio_set_mute(p, 0);
  }

  bool restoredNow = false;
  if (active) {
    if (tracksPending) {
      tracksPending = false;
      // A track is set only if it differs from the current one and exists in the reopened media.
      if (keepAudio != libvlc_audio_get_track(p) && hasTrack(keepAudio, true)) libvlc_audio_set_track(p, keepAudio);
      if (keepSpu != libvlc_video_get_spu(p) && hasTrack(keepSpu, false)) libvlc_video_set_spu(p, keepSpu);
    }
    if (restore >= 0) {
      if (restore > 0) {
        const qint64 target = std::min(restore, len - 1);
        if (!keyframeJump(target, -1, -1)) seekFast(target, fastInput);
      }
      holdLoopAt(restore);
      restore = -1;
      // The time read above predates this seek, so segments and saving are skipped for this tick.
      restoredNow = true;
    }
  }

  if (!restoredNow) {
    if (state == libvlc_Playing && !holding && len > 0) {
      ensureSegmentClock();
      enforceSegments(time);
      // Saves after more than 5000 ms of movement in either direction: with lastSave at 60000,
      // 65000 does not save but 65001 does.
      if (time >= 0 && std::llabs(time - lastSave) > 5000) {
        save();
        lastSave = time;
      }
    } else if (state == libvlc_Ended || state == libvlc_Error) {
      bool notify = true;
      if (state == libvlc_Ended && hadMedia) {
        // With segments on, reaching the end starts the same item again. load releases the player,
        // so p must not be used afterwards; hence the return.
        if (segmentsOn && !segments.isEmpty()) {
          load(index);
          return;
        }
        notify = false;
      }
      if (autoNext && index + 1 < files.size()) {
        load(index + 1);
        return;
      }
      // The ended or error state persists from tick to tick, so the message is limited to once per
      // load.
      if (notify && !reportedFailure) {
        reportedFailure = true;
        toast(QStringLiteral("재생할 수 없는 파일입니다 · ") + QFileInfo(files.at(index).toLocalFile()).fileName(), 5);
      }
    }
  }

  tickDisplay(state, time, len, holding);
  if (!videoKnown) tickBadge(time);

  const bool showsPause = playSymbol == QLatin1String("pause.fill");
  if (showsPause != lastPlaying) {
    lastPlaying = showsPause;
    refreshRow(index);
    return;
  }
  // Every fifth tick, about once a second.
  if (ticks % 5 == 0 && len > 0) updateCurrentCell(double(time) / double(len), statusForRow(index));
}

void Player::tickDisplay(int state, qint64 time, qint64 len, bool holding) {
  libvlc_media_player_t *p = player->handle();
  const bool dragging = scrubbing();
  if (!dragging) {
    elapsed->setText(timeText(time));
    remain->setText("-" + timeText(len > 0 ? len - time : 0));
  }
  updateTimeline(len);
  if (!dragging && len > 0) scrubSetFraction(double(time) / double(len));

  // While holding, the engine state is only transitional, so the button follows the wanted state:
  // heldPaused false shows the pause symbol.
  const bool pause = holding ? !heldPaused : state == libvlc_Playing;
  setPlaySymbol(pause);
  const bool bigHidden = holding ? !heldPaused : state != libvlc_Paused;
  bigPlay->setVisible(!bigHidden && !emptyView->isVisible());

  QString mute = "speaker.wave.2.fill";
  if (libvlc_audio_get_mute(p) == 1 || volume->value() == 0) mute = "speaker.slash.fill";
  setMuteSymbol(mute);
  setSubtitleTint(libvlc_video_get_spu(p) >= 0);
}

void Player::tickBadge(qint64 time) {
  libvlc_media_player_t *p = player->handle();
  unsigned w = 0, h = 0;
  if (libvlc_video_get_size(p, 0, &w, &h) == 0 && w > 0 && h > 0) {
    videoKnown = true;
    setTimelineHasVideo(true);
    badge->setText(resolutionBadge(int(w), int(h)));
    // No picture size after more than 1500 ms while the pause symbol shows: the item counts as
    // audio. Setting videoKnown stops further checks until the next load.
    badgeBox->show();
  } else if (playSymbol == QLatin1String("pause.fill") && time > 1500) {
    videoKnown = true;
    setTimelineHasVideo(false);
    badge->setText(QStringLiteral("오디오"));
    badgeBox->show();
  }
}
