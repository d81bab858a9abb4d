#pragma once
#include <vlc/vlc.h>

#include <QString>
#include <QStringList>
#include <memory>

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

// One engine player together with the picture buffers its video callbacks write into.
// Destroying it stops and releases the player, which may block for a long time: only the
// retirement queue (or a test) destroys engine players.
class EnginePlayer {
 public:
  // Creates a player for the media; nullptr when the engine refuses.
  static std::unique_ptr<EnginePlayer> fromMedia(libvlc_media_t *media);
  ~EnginePlayer();
  EnginePlayer(const EnginePlayer &) = delete;
  EnginePlayer &operator=(const EnginePlayer &) = delete;

  libvlc_media_player_t *handle() const { return mp; }
  // Installs the video callbacks that feed `frames` (the picture source a VideoSurface shows).
  void attachFrames(std::shared_ptr<VideoFrames> frames);
  const std::shared_ptr<VideoFrames> &frames() const { return pictureSource; }

 private:
  explicit EnginePlayer(libvlc_media_player_t *p) : mp(p) {}
  libvlc_media_player_t *mp;
  std::shared_ptr<VideoFrames> pictureSource;
};

// The seven engine arguments, in order.
QStringList engineArguments();

// Creates the shared engine; nullptr on failure. The environment variables of the plug-in and data
// folders are set first, only when a relocatable install carries them beside the executable.
libvlc_instance_t *createEngine(const QString &applicationDir);
