/*
 * Runs a private PulseAudio daemon with a null sink and records what is played into it.
 * SoundServer::start() lays out a temporary folder, launches the daemon on a socket there and
 * polls until it answers; then the address goes into this process's PULSE_SERVER. A SoundRecorder
 * takes address and monitor name from its server, which therefore has to be started first and
 * outlive the recorder. parecord writes raw samples to a file, and stop() turns them into floats.
 */
#include "sound_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdlib>
#include <cstring>

namespace {
const char *kSink = "navelta_test";

// The daemon and its clients see only the private folder: no cookie, state or runtime files of the
// user's own daemon are read or written. CI runs as root, where PulseAudio warns but runs (a
// per-user daemon, not --system).
QProcessEnvironment privateEnvironment(const QString &root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root + "/home");
  env.insert("XDG_CONFIG_HOME", root + "/home/.config");
  env.insert("XDG_RUNTIME_DIR", root + "/run");
  env.insert("PULSE_RUNTIME_PATH", root + "/run/pulse");
  env.insert("PULSE_STATE_PATH", root + "/home/state");
  // start() puts PULSE_SERVER into this process's environment, so without the removal a second
  // daemon would inherit the first one's address.
  env.remove("PULSE_SERVER");
  // No session bus for the daemon (it only looks for one to announce itself).
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/no-session-bus-for-tests");
  return env;
}
}  // namespace

SoundServer::~SoundServer() {
  if (daemon.processId() > 0) {
    daemon.terminate();
    if (!daemon.waitForFinished(5000)) {
      daemon.kill();
      daemon.waitForFinished(5000);
    }
  }
}

bool SoundServer::start() {
  dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/navelta-pulse-XXXXXX");
  if (!dir->isValid()) {
    failure = "no temporary folder";
    return false;
  }
  const QString root = dir->path();
  for (const char *sub : {"home/.config", "home/state", "run/pulse"}) QDir(root).mkpath(sub);
  QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString socket = root + "/run/native";
  daemon.setProcessEnvironment(privateEnvironment(root));
  daemon.setProcessChannelMode(QProcess::MergedChannels);
  // With -n the default startup script is not read, so only the two modules named by -L are
  // requested here. The sink's rate, channel count and format match what SoundRecorder asks
  // parecord for, so the samples need no conversion.
  daemon.start("pulseaudio",
               {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                "--disable-shm=yes", "--log-target=stderr",
                "-L", QString("module-null-sink sink_name=%1 rate=%2 channels=1 format=s16le").arg(kSink).arg(kRate),
                "-L", QString("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket)});
  if (!daemon.waitForStarted()) {
    failure = "pulseaudio did not start: " + daemon.errorString();
    return false;
  }
  address = "unix:" + socket;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 15000) {
    QByteArray out;
    // The socket file can exist before the daemon answers, so only a successful pactl call counts
    // as up; the same call makes the sink the default.
    if (QFileInfo::exists(socket) &&
        testproc::run("pactl", {"-s", address, "set-default-sink", kSink}, &out, nullptr, 5000)) {
      setenv("PULSE_SERVER", address.toUtf8().constData(), 1);
      return true;
    }
    // This wait paces the polling at 100 ms and leaves the loop early once the daemon has ended.
    if (daemon.waitForFinished(100)) break;
  }
  failure = "pulseaudio did not answer: " + QString::fromUtf8(daemon.readAllStandardOutput());
  return false;
}

QString SoundServer::monitor() const { return QString("%1.monitor").arg(kSink); }

SoundRecorder::~SoundRecorder() {
  if (running) stop();
}

bool SoundRecorder::start() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_SERVER", source.server());
  recorder.setProcessEnvironment(env);
  recorder.start("parecord", {"--raw", "--format=s16le", QString("--rate=%1").arg(SoundServer::kRate),
                              "--channels=1", "--latency-msec=20", "-d", source.monitor(),
                              dir.filePath("capture.raw")});
  running = recorder.waitForStarted();
  // The stream is connected once the file grows; before that nothing is heard.
  QElapsedTimer clock;
  clock.start();
  while (running && clock.elapsed() < 5000 && QFileInfo(dir.filePath("capture.raw")).size() == 0)
    QThread::msleep(10);
  return running && QFileInfo(dir.filePath("capture.raw")).size() > 0;
}

QVector<float> SoundRecorder::stop() {
  if (!running) return {};
  running = false;
  recorder.terminate();
  if (!recorder.waitForFinished(5000)) {
    recorder.kill();
    recorder.waitForFinished(5000);
  }
  QFile f(dir.filePath("capture.raw"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray raw = f.readAll();
  // Two bytes make a sample, so an odd last byte is dropped: 7 bytes give 3 samples.
  QVector<float> samples(raw.size() / 2);
  for (int i = 0; i < samples.size(); ++i) {
    qint16 v;
    std::memcpy(&v, raw.constData() + 2 * i, 2);
    // Dividing by 32768 maps -32768 to -1.0 and 32767 to about 0.99997, so 1.0 itself is not
    // reached.
    samples[i] = float(v) / 32768.0f;
  }
  return samples;
}
