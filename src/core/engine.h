#pragma once
#include <vlc/vlc.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class VideoFrames;

// Owners of libvlc handles. The engine instance itself is created once and never released.
struct VlcMediaRelease {
  void operator()(libvlc_media_t *m) const { libvlc_media_release(m); }
};
using VlcMedia = std::unique_ptr<libvlc_media_t, VlcMediaRelease>;
// A bare player owner (release only; the caller stops it first where that matters).
struct VlcPlayerRelease {
  void operator()(libvlc_media_player_t *p) const { libvlc_media_player_release(p); }
};
using VlcPlayerHandle = std::unique_ptr<libvlc_media_player_t, VlcPlayerRelease>;

// An audio or subtitle track as the engine lists it.
struct EngineTrack {
  int id = -1;
  QString name;
};

// One engine player together with the picture buffers its video callbacks write into.
// Destroying it stops and releases the player, which may block for a long time: only the
// retirement queue (or a test) destroys engine players.
class EnginePlayer {
 public:
  // Creates a player for the media; nullptr when the engine refuses. `fast`: the media was made
  // with fast (keyframe) seeking; the mode stays with the player until it gets other media.
  static std::unique_ptr<EnginePlayer> fromMedia(libvlc_media_t *media, bool fast = false);
  ~EnginePlayer();
  EnginePlayer(const EnginePlayer &) = delete;
  EnginePlayer &operator=(const EnginePlayer &) = delete;

  libvlc_media_player_t *handle() const { return mp; }
  // Installs the video callbacks that feed `frames` (the picture source a VideoSurface shows).
  void attachFrames(std::shared_ptr<VideoFrames> frames);
  const std::shared_ptr<VideoFrames> &frames() const { return pictureSource; }
  // Pictures this player has displayed: those of its picture source, or, under the frame log
  // (which has no picture source), those its callbacks counted through notePicture().
  quint64 picturesShown() const;
  void notePicture() { loggedPictures.fetch_add(1, std::memory_order_relaxed); }

  // The engine's state as libvlc numbers it (0 nothing special … 7 error).
  int state() const { return int(libvlc_media_player_get_state(mp)); }
  bool playing() const { return state() == libvlc_Playing; }
  bool paused() const { return state() == libvlc_Paused; }
  qint64 time() const { return libvlc_media_player_get_time(mp); }
  qint64 length() const { return libvlc_media_player_get_length(mp); }
  bool seekable() const { return libvlc_media_player_is_seekable(mp); }
  void setTime(qint64 ms) {
    noteJump(ms);
    libvlc_media_player_set_time(mp, ms);
  }
  void setPosition(double fraction) {
    noteJump(length() > 0 ? qint64(fraction * double(length())) : -1);
    libvlc_media_player_set_position(mp, float(fraction));
  }
  void play() {
    notePauseAsked(false);
    libvlc_media_player_play(mp);
  }
  void togglePause() {
    notePauseAsked(playing());
    libvlc_media_player_pause(mp);
  }
  void setPause(bool on) {
    notePauseAsked(on);
    libvlc_media_player_set_pause(mp, on ? 1 : 0);
  }
  void nextFrame() { libvlc_media_player_next_frame(mp); }
  void setMedia(libvlc_media_t *media, bool fast) {
    noteJump();
    libvlc_media_player_set_media(mp, media);
    fastSeeking = fast;
  }
  // Whether the media this player plays was opened with fast seeking: its time seeks land on the
  // keyframe before the target.
  bool fastInput() const { return fastSeeking; }
  float rate() const { return libvlc_media_player_get_rate(mp); }
  void setRate(float r) {
    if (r != rate()) noteJump();
    libvlc_media_player_set_rate(mp, r);
  }
  // When (platform::uptime) this player was last sought, given other media or another rate: the
  // pictures shown after that do not continue the ones before. Negative before the first.
  double lastJump() const { return jumpedAt; }
  // Where the last jump went (ms), -1 when unknown or when it changed no place (a new rate).
  qint64 lastJumpTarget() const { return jumpedTo; }
  // Records the start time that media given with setMedia() was made with.
  void noteJumpTarget(qint64 ms) { jumpedTo = ms; }
  // When (platform::uptime) a pause was last asked for, and when playing was last asked for
  // (negative: never). A picture the engine shows once more after the pause was asked is its
  // pausing, not a frame of a still scene.
  double pauseAskedAt() const { return pauseAsked; }
  double playAskedAt() const { return playAsked; }

  bool muted() const { return libvlc_audio_get_mute(mp) == 1; }
  void setMute(bool on) { libvlc_audio_set_mute(mp, on ? 1 : 0); }
  void toggleMute() { libvlc_audio_toggle_mute(mp); }
  void setVolume(int percent) { libvlc_audio_set_volume(mp, percent); }

  // The picture size of the first video output; false while there is none.
  bool videoSize(unsigned *width, unsigned *height) const;
  int audioTrack() const { return libvlc_audio_get_track(mp); }
  void setAudioTrack(int id) { libvlc_audio_set_track(mp, id); }
  int subtitleTrack() const { return libvlc_video_get_spu(mp); }
  void setSubtitleTrack(int id) { libvlc_video_set_spu(mp, id); }
  QList<EngineTrack> tracks(bool audio) const;
  bool hasTrack(int id, bool audio) const;
  // Adds a subtitle file (a file URI) to the running media and selects it.
  void addSubtitle(const QByteArray &uri) {
    libvlc_media_player_add_slave(mp, libvlc_media_slave_type_subtitle, uri.constData(), true);
  }

  // How far this player's time reading runs ahead of the picture it shows while playing (ms; a
  // transport stream's reader reads ahead by most of a second). Each player reads ahead in its own
  // way (other options, another decoder), so the measure belongs to the player and goes with it
  // through a switch. Empty until one was measured for this very player.
  std::optional<qint64> readingLead() const;
  // One measurement: the reading less the time of the picture shown at that moment. The lead is
  // the median of the recent ones, so that a reading seen late or a stall does not move it.
  void noteReadingLead(qint64 sample);

  // Test hook: runs on the thread that destroys the player, after it was stopped and released.
  static void setDestroyedHook(std::function<void()> hook);

 private:
  explicit EnginePlayer(libvlc_media_player_t *p) : mp(p) {}
  void noteJump(qint64 target = -1);
  void notePauseAsked(bool pause);
  libvlc_media_player_t *mp;
  double jumpedAt = -1;
  qint64 jumpedTo = -1;
  double pauseAsked = -1;
  double playAsked = -1;
  bool fastSeeking = false;
  std::array<qint64, 31> leadSamples{};
  int leadCount = 0;  // samples taken so far; the newest goes to leadCount % size
  std::shared_ptr<VideoFrames> pictureSource;
  std::atomic<quint64> loggedPictures{0};
};

// The seven engine arguments, in order.
QStringList engineArguments();

// The media option that starts playback at ms, with a decimal point whatever the locale.
QByteArray startTimeOption(qint64 ms);

// The media option that caps the decoder at the threads a spare player needs for a picture of this
// size: four up to 1920x1088 (either way round), none (the engine's own choice) above or without
// a picture. With frame threading each thread holds pictures of its own, and a second player on the
// same 1080p file is the largest part of the memory segment looping takes.
QByteArray spareDecoderOption(unsigned width, unsigned height);

// Creates the shared engine; nullptr on failure. The environment variables of the plug-in and data
// folders are set first, only when a relocatable install carries them beside the executable.
libvlc_instance_t *createEngine(const QString &applicationDir);
