// Reference for the playback benchmark: libvlc draws the clip itself into a plain X11 window (VLC's
// own player refuses to run as root, hence this program).
//
//   bench_playback_reference <clip> <seconds> <width> <height> <mode>
//
// xcb_x11: "--vout=xcb_x11" in the top-level window that libvlc's xcb_window module opens; the
//   window takes the picture's own size and the picture is shown 1:1, unscaled.
// xcb_x11_fit: the same, with "--zoom" set so that the picture fits width x height, as it does in
//   the application's video view: libvlc then scales every picture too.
// embedded: a QWidget of width x height handed over with libvlc_media_player_set_xwindow; libvlc
//   picks its default output for it (the OpenGL one where Mesa is present).
// (libvlc_media_player_set_xwindow resets the player's "vout" to automatic, so a window of our own
// cannot be combined with a forced output.)
//
// Plays the clip for the given seconds and prints one line
//   RESULT {"displayed":…, "lost":…, "decoded":…, "cpu":…, "wall":…, "width":…, "height":…, "mode":…}
// with libvlc's media statistics and the CPU time (user + system) this process used from the
// start of playback to the end of the measure. BENCH_VLC_VERBOSE=1 shows the engine's log.
#include <vlc/vlc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>
#include <sys/resource.h>

namespace {
struct InstanceRelease {
  void operator()(libvlc_instance_t *i) const { libvlc_release(i); }
};
struct MediaRelease {
  void operator()(libvlc_media_t *m) const { libvlc_media_release(m); }
};
struct PlayerRelease {
  void operator()(libvlc_media_player_t *p) const {
    libvlc_media_player_stop(p);
    libvlc_media_player_release(p);
  }
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

// The clip's picture size, read by parsing it (0x0 when unknown).
QSize pictureSize(libvlc_instance_t *engine, const QByteArray &clip) {
  std::unique_ptr<libvlc_media_t, MediaRelease> media(libvlc_media_new_path(engine, clip.constData()));
  if (!media || libvlc_media_parse_with_options(media.get(), libvlc_media_parse_local, 10000) != 0) return {};
  QElapsedTimer waited;
  waited.start();
  while (libvlc_media_get_parsed_status(media.get()) == 0 && waited.elapsed() < 10000) QThread::msleep(10);
  libvlc_media_track_t **tracks = nullptr;
  const unsigned count = libvlc_media_tracks_get(media.get(), &tracks);
  QSize size;
  for (unsigned i = 0; i < count && size.isEmpty(); ++i)
    if (tracks[i]->i_type == libvlc_track_video && tracks[i]->video)
      size = QSize(int(tracks[i]->video->i_width), int(tracks[i]->video->i_height));
  if (tracks) libvlc_media_tracks_release(tracks, count);
  return size;
}

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(5);
  if (args.size() != 6 || (mode != "xcb_x11" && mode != "xcb_x11_fit" && mode != "embedded")) {
    std::fprintf(stderr, "usage: %s <clip> <seconds> <width> <height> xcb_x11|xcb_x11_fit|embedded\n", argv[0]);
    return 2;
  }
  const bool embedded = mode == "embedded";
  const QByteArray clip = args[1].toLocal8Bit();
  const double seconds = args[2].toDouble();
  const int width = args[3].toInt(), height = args[4].toInt();

  QByteArray zoom;
  double factor = 1;
  if (mode == "xcb_x11_fit") {
    // The fit factor comes from the picture size, which a throwaway engine reads first.
    const char *probeArgs[] = {"--ignore-config", "--no-media-library", "--vout=vdummy", "--aout=dummy"};
    std::unique_ptr<libvlc_instance_t, InstanceRelease> probe(libvlc_new(int(std::size(probeArgs)), probeArgs));
    const QSize picture = probe ? pictureSize(probe.get(), clip) : QSize();
    if (picture.isEmpty()) {
      std::fprintf(stderr, "could not read the picture size of %s\n", clip.constData());
      return 1;
    }
    factor = std::min(double(width) / picture.width(), double(height) / picture.height());
    zoom = "--zoom=" + QByteArray::number(factor, 'f', 4);
  }

  // The application's engine arguments, with libvlc's own X11 output instead of the callbacks.
  std::vector<const char *> argvVlc = {"--ignore-config",       "--no-media-library", "--no-video-title-show",
                                       "--no-osd",              "--no-snapshot-preview", "--vout=xcb_x11",
                                       "--file-caching=120"};
  if (!zoom.isEmpty()) argvVlc.push_back(zoom.constData());
  if (qEnvironmentVariableIsSet("BENCH_VLC_VERBOSE")) argvVlc.push_back("--verbose=2");  // which modules load
  std::unique_ptr<libvlc_instance_t, InstanceRelease> engine(libvlc_new(int(argvVlc.size()), argvVlc.data()));
  if (!engine) {
    std::fprintf(stderr, "libvlc_new failed\n");
    return 1;
  }
  std::unique_ptr<libvlc_media_t, MediaRelease> media(libvlc_media_new_path(engine.get(), clip.constData()));
  if (!media) return 1;

  std::unique_ptr<libvlc_media_player_t, PlayerRelease> player(libvlc_media_player_new_from_media(media.get()));
  if (!player) return 1;
  QWidget window;
  if (embedded) {
    window.setWindowTitle("bench reference");
    window.setAttribute(Qt::WA_NativeWindow);
    window.setAttribute(Qt::WA_OpaquePaintEvent);
    window.setAttribute(Qt::WA_NoSystemBackground);
    window.setFixedSize(width, height);
    window.show();
    libvlc_media_player_set_xwindow(player.get(), uint32_t(window.winId()));
  }

  const double cpuStart = cpuSeconds();
  QElapsedTimer wall;
  wall.start();
  libvlc_media_player_play(player.get());

  QJsonObject result;
  QTimer::singleShot(int(seconds * 1000), &app, [&] {
    const double cpu = cpuSeconds() - cpuStart;
    libvlc_media_stats_t stats{};
    libvlc_media_get_stats(media.get(), &stats);
    result = {{"displayed", stats.i_displayed_pictures},
              {"lost", stats.i_lost_pictures},
              {"decoded", stats.i_decoded_video},
              {"cpu", cpu},
              {"wall", double(wall.nsecsElapsed()) / 1e9},
              {"width", width},
              {"height", height},
              {"mode", mode},
              {"zoom", factor}};
    app.quit();
  });
  app.exec();
  player.reset();
  if (result.isEmpty()) return 1;
  std::printf("RESULT %s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
  return 0;
}
