#include "engine.h"

#include "core/video_frames.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <vector>

std::unique_ptr<EnginePlayer> EnginePlayer::fromMedia(libvlc_media_t *media) {
  if (!media) return nullptr;
  libvlc_media_player_t *p = libvlc_media_player_new_from_media(media);
  if (!p) return nullptr;
  return std::unique_ptr<EnginePlayer>(new EnginePlayer(p));
}

EnginePlayer::~EnginePlayer() {
  libvlc_media_player_stop(mp);
  libvlc_media_player_release(mp);
  // The callbacks have stopped with the player; the picture buffers can go now.
  if (pictureSource) pictureSource->detach();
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
  if (QFileInfo(plugins).isDir()) setenv("VLC_PLUGIN_PATH", QDir::toNativeSeparators(plugins).toUtf8().constData(), 1);
  if (QFileInfo(share).isDir()) setenv("VLC_DATA_PATH", QDir::toNativeSeparators(share).toUtf8().constData(), 1);

  const QStringList args = engineArguments();
  std::vector<QByteArray> bytes;
  std::vector<const char *> argv;
  for (const QString &a : args) bytes.push_back(a.toUtf8());
  for (const QByteArray &b : bytes) argv.push_back(b.constData());
  return libvlc_new(int(argv.size()), argv.data());
}
