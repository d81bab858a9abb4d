/*
 * Wraps one libvlc player and sets up the libvlc instance that players run on. A player comes from
 * fromMedia, and its pictures go to the source given to attachFrames, which the destructor
 * detaches once playback has stopped. The jump and pause times and the lead samples are
 * bookkeeping beside the libvlc handle and change nothing in playback.
 */
#include "engine.h"

#include "core/engine_log.h"
#include "core/video_frames.h"
#include "platform/clock.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <vector>

// libvlc takes its own reference to the media, so the caller still owns and releases the one it
// passed.
std::unique_ptr<EnginePlayer> EnginePlayer::fromMedia(libvlc_media_t *media, bool fast) {
  if (!media) return nullptr;
  libvlc_media_player_t *p = libvlc_media_player_new_from_media(media);
  if (!p) return nullptr;
  std::unique_ptr<EnginePlayer> player(new EnginePlayer(p));
  player->fastSeeking = fast;
  return player;
}

quint64 EnginePlayer::picturesShown() const {
  return pictureSource ? pictureSource->displayed() : loggedPictures.load(std::memory_order_relaxed);
}

namespace {
std::function<void()> &destroyedHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void EnginePlayer::setDestroyedHook(std::function<void()> hook) { destroyedHook() = std::move(hook); }

EnginePlayer::~EnginePlayer() {
  libvlc_media_player_stop(mp);
  libvlc_media_player_release(mp);
  // The callbacks have stopped with the player; the picture buffers can go now.
  if (pictureSource) pictureSource->detach();
  if (destroyedHook()) destroyedHook()();
}

bool EnginePlayer::videoSize(unsigned *width, unsigned *height) const {
  *width = *height = 0;
  return libvlc_video_get_size(mp, 0, width, height) == 0 && *width > 0 && *height > 0;
}

QList<EngineTrack> EnginePlayer::tracks(bool audio) const {
  // The engine's list is released right here; callers keep plain values.
  std::unique_ptr<libvlc_track_description_t, void (*)(libvlc_track_description_t *)> list(
      audio ? libvlc_audio_get_track_description(mp) : libvlc_video_get_spu_description(mp),
      libvlc_track_description_list_release);
  QList<EngineTrack> result;
  for (auto *t = list.get(); t; t = t->p_next)
    result.append({t->i_id, t->psz_name ? QString::fromUtf8(t->psz_name) : QString()});
  return result;
}

bool EnginePlayer::hasTrack(int id, bool audio) const {
  const QList<EngineTrack> list = tracks(audio);
  return std::any_of(list.begin(), list.end(), [id](const EngineTrack &t) { return t.id == id; });
}

QByteArray startTimeOption(qint64 ms) {
  return ":start-time=" + QByteArray::number(double(ms) / 1000.0, 'f', 3);
}

// The area is compared, so 2560x720 (1,843,200 pixels against a limit of 2,088,960) gets the cap
// as well, while 3840x2160 does not. The 64-bit product keeps huge sizes from wrapping round to a
// small one.
QByteArray spareDecoderOption(unsigned width, unsigned height) {
  // The engine takes six threads for H.264 and ten for HEVC. Four decode 1080p several times faster
  // than it plays (25x for a 1080p25 H.264 test picture here, 7.8x with one), but a 4K HEVC
  // picture at 60 fps only 3.3x, so larger pictures keep the engine's choice.
  if (width == 0 || height == 0 || quint64(width) * height > quint64(1920) * 1088) return {};
  return ":avcodec-threads=4";
}

// A call without a target puts -1 over the earlier one, so noteJumpTarget() has to come after
// setMedia(), which would otherwise wipe it.
void EnginePlayer::noteJump(qint64 target) {
  jumpedAt = platform::uptime();
  jumpedTo = target;
}

void EnginePlayer::notePauseAsked(bool pause) {
  (pause ? pauseAsked : playAsked) = platform::uptime();
}

std::optional<qint64> EnginePlayer::readingLead() const {
  if (leadCount == 0) return std::nullopt;
  // Until all 31 slots are filled only the first n hold samples, so the zeros behind them stay out
  // of the median. With 700, 720, 2500, 710 and 705 index 2 gives 710; an even n gives the upper
  // of the two middle values.
  const int n = std::min<int>(leadCount, int(leadSamples.size()));
  std::array<qint64, 31> sorted = leadSamples;
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
  return sorted[size_t(n / 2)];
}

void EnginePlayer::noteReadingLead(qint64 sample) {
  leadSamples[size_t(leadCount % int(leadSamples.size()))] = sample;
  ++leadCount;
}

void EnginePlayer::attachFrames(std::shared_ptr<VideoFrames> frames) {
  pictureSource = std::move(frames);
  pictureSource->install(mp);
}

QStringList engineArguments() {
  return {"--ignore-config",      "--no-media-library", "--no-video-title-show", "--no-osd",
          "--no-snapshot-preview", "--vout=vmem",        "--file-caching=120"};
}

libvlc_instance_t *createEngine(const QString &applicationDir) {
  const QString plugins = QDir(applicationDir).filePath("plugins");
  const QString share = QDir(applicationDir).filePath("share");
  // The final 1 lets the folder beside the executable replace an inherited variable; without that
  // folder the inherited value stays.
  if (QFileInfo(plugins).isDir()) setenv("VLC_PLUGIN_PATH", QDir::toNativeSeparators(plugins).toUtf8().constData(), 1);
  if (QFileInfo(share).isDir()) setenv("VLC_DATA_PATH", QDir::toNativeSeparators(share).toUtf8().constData(), 1);

  const QStringList args = engineArguments();
  std::vector<QByteArray> bytes;
  std::vector<const char *> argv;
  for (const QString &a : args) bytes.push_back(a.toUtf8());
  // These pointers borrow from `bytes`, so they are taken once it is complete, and it must outlive
  // the libvlc_new call.
  for (const QByteArray &b : bytes) argv.push_back(b.constData());
  libvlc_instance_t *engine = libvlc_new(int(argv.size()), argv.data());
  enginelog::install(engine);
  return engine;
}
