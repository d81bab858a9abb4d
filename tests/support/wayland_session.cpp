/*
 * Runs a headless sway for a test and drives it through command-line tools. start() prepares a
 * folder and a configuration, launches sway, waits until its control socket answers and exports
 * both socket paths, so that programs started later find the compositor; the input devices come
 * last because they need it running. Afterwards each query or action is a short-lived child
 * process started by run(), and command() wraps that for swaymsg. When start() fails, the reason
 * is left in why.
 */
#include "wayland_session.h"

#include "child_process.h"
#include "test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QThread>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The two placeholders take the output size, 1600x1000 by default. The output sits at 0 0, so
// window rectangles and pointer positions share the picture's origin.
constexpr char kConfig[] =
    "output HEADLESS-1 resolution %1x%2 position 0 0\n"
    "xwayland disable\n"
    "default_border none\n"
    "default_floating_border none\n"
    "focus_on_window_activation focus\n"
    "for_window [app_id=\".*\"] floating enable\n"
    "seat seat0 hide_cursor 0\n";

// Every client of the tree (a node with a process id), depth first.
void clients(const QJsonObject &node, QList<QJsonObject> &out) {
  if (node.value("pid").toInteger() > 0) out.append(node);
  // Floating windows are listed apart from tiled ones, and the configuration makes windows float,
  // so walking "nodes" alone would miss them.
  for (const char *key : {"nodes", "floating_nodes"})
    for (const QJsonValue &child : node.value(key).toArray()) clients(child.toObject(), out);
}
}  // namespace

WaylandSession::WaylandSession(QSize output) : output(output), base(QDir::tempPath() + "/navelta-sway-XXXXXX") {}

qint64 WaylandSession::compositorPid() const { return sway ? sway->processId() : 0; }

WaylandSession::~WaylandSession() {
  // The devices process is a client of the compositor, so it is ended first.
  if (devices) {
    devices->terminate();
    if (!devices->waitForFinished(5000)) devices->kill();
  }
  if (sway) {
    sway->terminate();
    if (!sway->waitForFinished(5000)) sway->kill();
  }
}

bool WaylandSession::start(bool withInput) {
  if (!base.isValid()) {
    why = "no temporary folder";
    return false;
  }
  const bool root = ::geteuid() == 0;
  const passwd *nobody = root ? ::getpwnam("nobody") : nullptr;
  if (root && !nobody) {
    why = "sway refuses root and there is no user nobody to run it as";
    return false;
  }
  // The folder is the compositor's to read; its runtime folder is its alone.
  ::chmod(base.path().toLocal8Bit().constData(), 0755);
  // The order matters: the folder has to exist before it can be handed over, and sway needs to own
  // it to create its sockets there once it runs as nobody.
  runtime = base.filePath("runtime");
  QDir().mkpath(runtime);
  if (root && ::chown(runtime.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
    why = "cannot give the runtime folder to nobody";
    return false;
  }
  ::chmod(runtime.toLocal8Bit().constData(), 0700);
  QFile config(base.filePath("config"));
  const QByteArray text = QString::fromLatin1(kConfig).arg(output.width()).arg(output.height()).toLatin1();
  if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size()) {
    why = "cannot write sway's configuration";
    return false;
  }
  // Closing flushes the buffered text to disk before sway reads it.
  config.close();
  ::chmod(config.fileName().toLocal8Bit().constData(), 0644);

  // Built from nothing rather than from the system environment, so a desktop's display variables
  // cannot reach sway and make it something other than headless.
  QProcessEnvironment env;
  env.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
  env.insert("HOME", base.path());
  env.insert("XDG_RUNTIME_DIR", runtime);
  env.insert("WLR_BACKENDS", "headless");
  env.insert("WLR_RENDERER", "pixman");
  env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
  sway = std::make_unique<ChildProcess>();
  sway->setProcessEnvironment(env);
  sway->setProcessChannelMode(QProcess::MergedChannels);
  const QStringList swayArgs{"-c", config.fileName()};
  // setpriv replaces itself with sway, so the process id stays the same and compositorPid() and
  // terminate() reach sway itself.
  if (root)
    sway->start("setpriv", QStringList{"--reuid=" + QString::number(nobody->pw_uid),
                                       "--regid=" + QString::number(nobody->pw_gid), "--clear-groups", "sway"} +
                               swayArgs);
  else
    sway->start("sway", swayArgs);

  QDeadlineTimer deadline(20000 * testenv::slowdown());
  while (!deadline.hasExpired()) {
    if (sway->state() == QProcess::NotRunning) {
      why = "sway ended at once: " + QString::fromLocal8Bit(sway->readAllStandardOutput().right(2000));
      return false;
    }
    const QDir dir(runtime);
    // QDir::System is needed for sockets to be listed at all; a plain file filter leaves them out.
    const QStringList sockets = dir.entryList({"wayland-*"}, QDir::System);
    const QStringList controls = dir.entryList({"sway-ipc.*.sock"}, QDir::System);
    for (const QString &s : sockets)
      if (!s.endsWith(".lock")) socket = dir.filePath(s);
    if (!socket.isEmpty() && !controls.isEmpty()) {
      control = dir.filePath(controls.first());
      qputenv("WAYLAND_DISPLAY", socket.toLocal8Bit());
      qputenv("SWAYSOCK", control.toLocal8Bit());
      // A socket file does not prove that sway is serving it, so an empty answer leads to another
      // round.
      if (!command({"-t", "get_outputs"}).isEmpty()) return !withInput || addInputDevices();
    }
    QThread::msleep(50);
  }
  why = "sway's sockets did not appear: " + QString::fromLocal8Bit(sway->readAllStandardOutput().right(2000));
  return false;
}

bool WaylandSession::addInputDevices() {
  devices = std::make_unique<ChildProcess>();
  devices->start(qEnvironmentVariable("NAVELTA_INPUT_DEVICES_TOOL"));
  QByteArray said;
  QDeadlineTimer deadline(10000 * testenv::slowdown());
  // Output is gathered in said because the word may arrive in pieces. It is checked after each
  // read, so a "ready" read just as the process ends still counts.
  while (!said.contains("ready") && !deadline.hasExpired() && devices->state() != QProcess::NotRunning) {
    devices->waitForReadyRead(200);
    said += devices->readAllStandardOutput();
  }
  if (said.contains("ready")) return true;
  why = "the seat got no virtual pointer and keyboard";
  return false;
}

// Output is returned even when the program fails or times out; callers that care have to look at
// ok.
QByteArray WaylandSession::run(const QString &program, const QStringList &arguments, bool *ok) const {
  ChildProcess child;
  child.start(program, arguments);
  const bool finished = child.waitForFinished(20000 * testenv::slowdown());
  if (ok) *ok = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  return child.readAllStandardOutput();
}

QByteArray WaylandSession::command(const QStringList &arguments) const {
  bool ok = false;
  const QByteArray out = run("swaymsg", QStringList{"-s", control, "-r"} + arguments, &ok);
  return ok ? out : QByteArray();
}

// A failed command gives an empty document, hence no clients and an empty result. Without a title,
// the first window of the process in depth-first order is taken.
QJsonObject WaylandSession::window(qint64 pid, const QString &title) const {
  QList<QJsonObject> all;
  clients(QJsonDocument::fromJson(command({"-t", "get_tree"})).object(), all);
  for (const QJsonObject &node : all)
    if (node.value("pid").toInteger() == pid && (title.isEmpty() || node.value("name").toString() == title))
      return node;
  return {};
}

QRect WaylandSession::rectOf(const QJsonObject &node) {
  const QJsonObject r = node.value("rect").toObject();
  return QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(), r.value("height").toInt());
}

bool WaylandSession::pointerTo(QPoint point) const {
  return !command({"seat", "seat0", "cursor", "set", QString::number(point.x()), QString::number(point.y())}).isEmpty();
}

bool WaylandSession::type(const QStringList &wtypeArguments) const {
  bool ok = false;
  run("wtype", wtypeArguments, &ok);
  return ok;
}

QImage WaylandSession::screenshot() const {
  const QString file = base.filePath("screen.png");
  // With the previous picture gone, an old screenshot cannot pass for a new one.
  QFile::remove(file);
  bool ok = false;
  run("grim", {file}, &ok);
  return ok ? QImage(file) : QImage();
}

QString WaylandSession::activationToken() const {
  bool ok = false;
  const QByteArray out = run(qEnvironmentVariable("NAVELTA_ACTIVATION_TOKEN_TOOL"), {}, &ok);
  return ok ? QString::fromLatin1(out).trimmed() : QString();
}
