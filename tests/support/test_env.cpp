#include "test_env.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdlib>

namespace testenv {

static QTemporaryDir *homeDir = nullptr;

void isolateHome() {
  if (homeDir) return;
  homeDir = new QTemporaryDir(QDir::tempPath() + "/navelta-test-XXXXXX");
  const QString root = homeDir->path();
  for (const char *sub : {".config", ".local/share", ".cache", "runtime"}) QDir(root).mkpath(sub);
  QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("HOME", root.toUtf8().constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/.config").toUtf8().constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/.local/share").toUtf8().constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/.cache").toUtf8().constData(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8().constData(), 1);
  // A sound device that accepts everything, so the engine's audio output (and its clock, volume and
  // mute) works on machines without a sound card. It is the whole of ALSA's configuration, not an
  // addition to the system's: where PulseAudio is installed, the system's configuration loads a
  // PulseAudio hook module, which leaves a string behind that the leak checker cannot name once
  // ALSA has unloaded the module again (and would reach a desktop's sound server).
  QFile asound(root + "/.asoundrc");
  if (asound.open(QIODevice::WriteOnly)) asound.write("pcm.!default { type null }\n");
  asound.close();
  setenv("ALSA_CONFIG_PATH", asound.fileName().toUtf8().constData(), 1);
  // Nor does the engine's PulseAudio output start a sound server of its own for the test's HOME;
  // the tests that listen start theirs (SoundServer) and name it.
  QDir(root).mkpath(".config/pulse");
  QFile pulse(root + "/.config/pulse/client.conf");
  if (pulse.open(QIODevice::WriteOnly)) pulse.write("autospawn = no\n");
  std::atexit([] { delete homeDir; homeDir = nullptr; });
}

QString home() { return homeDir ? homeDir->path() : QDir::homePath(); }

int runThenQuit(QObject *testObject, int argc, char **argv) {
  const int result = QTest::qExec(testObject, argc, argv);
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  return result;
}

}  // namespace testenv
