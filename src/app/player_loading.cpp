// Loading a playlist item into a new engine player.
#include "app/player.h"
#include "core/subtitle_files.h"
#include "core/video_frames.h"
#include "media/frame_grabber.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "playlist/memory_keys.h"
#include "ui/player_window.h"
#include "ui/video_surface.h"

#include <QFileInfo>
#include <atomic>
#include <cstdio>

namespace {
// The caching an indexed transport stream is opened with (see Player::mediaFor).
constexpr const char *kTransportCaching = ":file-caching=300";
// Frame log (NAVELTA_FRAME_LOG): the engine renders into one small buffer and every gap of more
// than 0.1 s between displayed pictures is reported. The engine's threads read which player is
// the current one while the main thread changes it. Every player's pictures are counted, so that
// the spare, which shows none on screen here, can still be seen to have one at its target.
uchar frameLogPixels[320 * 180 * 4];
std::atomic<EnginePlayer *> frameLogActive{nullptr};
std::atomic<double> frameLogLast{0};

void *frameLogLock(void *, void **planes) {
  planes[0] = frameLogPixels;
  return nullptr;
}
void frameLogUnlock(void *, void *, void *const *) {}
void frameLogDisplay(void *opaque, void *) {
  static_cast<EnginePlayer *>(opaque)->notePicture();
  if (opaque != frameLogActive.load()) return;
  const double now = platform::uptime();
  const double last = frameLogLast.exchange(now);
  if (last > 0 && now - last > 0.1) std::fprintf(stderr, "  picture gap %.0f ms @%.3f\n", (now - last) * 1000.0, now);
}
}  // namespace

// The player outlives its callbacks: it is stopped before it is destroyed.
void Player::installFrameLog(EnginePlayer &p) {
  libvlc_video_set_callbacks(p.handle(), frameLogLock, frameLogUnlock, frameLogDisplay, &p);
  libvlc_video_set_format(p.handle(), "RV32", 320, 180, 1280);
}

void Player::followFrameLog() { frameLogActive = session.player.get(); }

VlcMedia Player::mediaFor(const QUrl &url, bool fast, qint64 start) {
  if (!engine) return nullptr;
  VlcMedia m(libvlc_media_new_path(engine, QFile::encodeName(url.toLocalFile()).constData()));
  if (!m) return nullptr;
  // Only an indexed transport stream takes the engine's fast seeking; elsewhere fast jumps find
  // their keyframe with FFmpeg and seek there exactly (Player::jumpToKeyframeBefore).
  if (fast && session.ts) libvlc_media_add_option(m.get(), ":input-fast-seek");
  // Which subtitle files belong to the file is decided at load (session.subtitles), not by the
  // engine, which takes any subtitle file of the folder whose name is loosely alike.
  libvlc_media_add_option(m.get(), ":no-sub-autodetect-file");
  if (session.readByFFmpeg) libvlc_media_add_option(m.get(), ":demux=avformat");
  if (session.ts) {
    libvlc_media_add_option(m.get(), ":ts-seek-percent");
    libvlc_media_add_option(m.get(), ":no-ts-trust-pcr");
    // Without the stream's clock references the reader makes its own from the packets' times,
    // and those come late by the muxer's interleave (0.7 s with FFmpeg's defaults): with the
    // instance's 120 ms of caching every picture until the second keyframe is then dropped as late
    // (a 10 s GOP showed one picture in ten seconds, at the start and after every jump).
    libvlc_media_add_option(m.get(), kTransportCaching);
  }
  if (start > 0) libvlc_media_add_option(m.get(), startTimeOption(start).constData());
  // The highest priority: the engine shows the first of them at once.
  for (const QString &uri : session.subtitles)
    libvlc_media_slaves_add(m.get(), libvlc_media_slave_type_subtitle, 4, uri.toUtf8().constData());
  if (!session.slave.isEmpty())
    libvlc_media_slaves_add(m.get(), libvlc_media_slave_type_subtitle, 4, session.slave.toUtf8().constData());
  return m;
}

qint64 Player::length() const { return session.length(platform::uptime()); }
qint64 Player::position() const { return session.position(platform::uptime()); }
bool Player::hasTrack(int id, bool audio) const { return session.player && session.player->hasTrack(id, audio); }

void Player::load(qint64 i) {
  if (!playlist.validRow(i) || !engine || !window) return;
  if (cut.leavingForTrash(playlist.files.at(i))) return;  // it is about to be moved away
  save();
  retireSpare();
  window->surface->setOpacity(1.0);
  window->spareSurface->setOpacity(0.0);

  const qint64 g = ++generation;
  const qint64 old = playlist.index;
  playlist.index = i;
  const QUrl url = playlist.files.at(i);

  // Everything of the outgoing file goes at once; its engine player is stopped on the queue.
  retire(std::move(session.player));
  session.clock.stop();
  session = PlaybackSession();
  segmentState = SegmentState();

  setPreviewURL(url);
  fileMemory.key = mediaKey(url.toLocalFile());
  if (url.isLocalFile()) {
    const QString path = url.toLocalFile();
    session.ts = TSIndex::indexForURL(path);
    for (const QString &file : subtitleFilesBeside(path))
      session.subtitles << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    if (!session.subtitles.isEmpty() && looksLikeTransportStream(path)) {
      session.readByFFmpeg = true;
      session.ts.reset();
    }
  }

  const QVariantList record = fileMemory.record();
  if (!record.isEmpty()) session.restore = platform::Settings::toInteger(record.at(0));
  loadSegments(record);
  const seg::LoadStart start = seg::loadStart(segmentState.segments, segmentState.segmentsOn, session.restore);
  session.restore = start.restore;
  if (start.activeSegment >= 0) segmentState.activeSegment = start.activeSegment;
  session.openFast = start.fastInput;

  window->showLoading(QFileInfo(url.toLocalFile()).fileName());
  updateLoopButton();
  refreshRow(old);
  refreshRow(i);
  window->selectRow(i);

  QPointer<Player> self(this);
  retirement.async([self, g, url] {
    // The outgoing file's players are gone; the small blocks they freed lie scattered in the
    // heap arenas of their threads, keeping whole pages resident. No player runs now, so taking
    // the arenas' locks to hand those pages back stalls no picture.
    releaseFreeHeap();
    platform::onMain([self, g, url] {
      if (self) self->continueLoad(g, url);
    });
  });
}

void Player::continueLoad(qint64 g, const QUrl &url) {
  if (generation != g) return;
  {
    VlcMedia media = mediaFor(url, session.openFast, 0);
    session.player = EnginePlayer::fromMedia(media.get(), session.openFast);
  }
  if (!session.player) {
    toast(QStringLiteral("파일을 열 수 없습니다."), 4);
    return;
  }
  ++playersCreated;
  EnginePlayer &p = *session.player;
  if (qEnvironmentVariableIsSet("NAVELTA_FRAME_LOG")) {
    installFrameLog(p);
  } else {
    p.attachFrames(std::make_shared<VideoFrames>());
    window->surface->setSource(p.frames());
    if (url.isLocalFile()) session.clock = PictureClock(url.toLocalFile());
    learnVideoSize(url);
  }
  followFrameLog();
  p.play();
  session.openedAt = platform::uptime();
  applyVolume();
  p.setRate(speed);
}

// A transport stream tells the engine its picture size only after the first pictures, which until
// then come padded by the decoder; the file's facts (probed for the playlist anyway, and kept in
// the media store) have it from the start.
void Player::learnVideoSize(const QUrl &url) {
  if (!url.isLocalFile()) return;
  const auto known = playlist.infos.constFind(url.toLocalFile());
  if (known != playlist.infos.constEnd() && known->width > 0 && known->height > 0) {
    useVideoSize(QSize(int(known->width), int(known->height)));
    return;
  }
  const std::weak_ptr<VideoFrames> frames = session.player ? session.player->frames() : nullptr;
  // The engine pads a transport stream's first pictures unless it is told the size in time; its
  // picture set-up waits a moment for the answer.
  if (const std::shared_ptr<VideoFrames> f = frames.lock(); f && looksLikeTransportStream(url.toLocalFile()))
    f->awaitVideoSize();
  QPointer<Player> self(this);
  FrameGrabber::shared().infoForURL(
      url, [frames] { return !frames.expired(); },
      [self, url, frames](const MediaInfo &info) {
        const QSize size = info.width > 0 && info.height > 0 ? QSize(int(info.width), int(info.height)) : QSize();
        if (const std::shared_ptr<VideoFrames> f = frames.lock()) f->setVideoSize(size);  // ends its wait
        if (!self || self->playlist.index < 0 || self->playlist.current() != url) return;
        if (!size.isEmpty()) self->useVideoSize(size);
      });
}

void Player::useVideoSize(QSize size) {
  session.videoSize = size;
  for (EnginePlayer *p : {session.player.get(), loop.sparePlayer()})
    if (p && p->frames()) p->frames()->setVideoSize(size);
}
