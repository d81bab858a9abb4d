#pragma once
#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class ChildProcess;

// A headless Wayland desktop for one test process: sway with the headless backend and the CPU
// renderer, one output (1600 × 1000 unless asked otherwise), every window floating where sway first centres it, windows
// activated when they ask with a launcher's token. Start it before the QApplication exists: it
// points WAYLAND_DISPLAY at its socket (by path) and SWAYSOCK at its control socket.
//
// sway refuses to run as root. Under root (as CI runs) it runs as the unprivileged user nobody
// in a runtime folder of its own, and the tests, as root, connect to its sockets all the same.
//
// Input goes in as a user's would reach a program: a small client of the tests gives the seat a
// virtual pointer and keyboard for the whole session (a headless seat has none, so it would offer
// clients neither); the pointer moves through sway's own seat commands, keys come from wtype's
// virtual keyboard; pictures come out through grim.
class WaylandSession {
 public:
  static constexpr int kOutputWidth = 1600;
  static constexpr int kOutputHeight = 1000;

  explicit WaylandSession(QSize output = QSize(kOutputWidth, kOutputHeight));
  ~WaylandSession();  // sway is ended

  // Starts sway and waits for its sockets, then gives its seat the input devices (unless
  // `withInput` is false: nothing to point or type); false with error() saying why.
  bool start(bool withInput = true);
  QString error() const { return why; }
  // sway's process, for measuring what the compositor spends; 0 when not running.
  qint64 compositorPid() const;
  QString socketPath() const { return socket; }

  // swaymsg with these arguments; its standard output (JSON), empty when it failed.
  QByteArray command(const QStringList &arguments) const;
  // The window of a process as sway's tree describes it (rect, focused, fullscreen_mode, …);
  // empty when it has none. Of several windows of the process, the one titled `title` if given.
  QJsonObject window(qint64 pid, const QString &title = QString()) const;
  static QRect rectOf(const QJsonObject &node);

  // The pointer to a point of the output (it moves there, as a mouse would).
  bool pointerTo(QPoint point) const;
  // Keys typed by a virtual keyboard: wtype's arguments, e.g. {"-M", "alt", "3", "-m", "alt"}.
  bool type(const QStringList &wtypeArguments) const;
  // The whole output as the compositor shows it.
  QImage screenshot() const;
  // A fresh activation token of the compositor, as a launcher gets one for a program it starts.
  QString activationToken() const;

 private:
  bool addInputDevices();
  QByteArray run(const QString &program, const QStringList &arguments, bool *ok = nullptr) const;

  QSize output;
  QTemporaryDir base;
  QString runtime;
  QString socket;
  QString control;
  std::unique_ptr<ChildProcess> sway;
  std::unique_ptr<ChildProcess> devices;  // the seat's pointer and keyboard
  QString why;
};
