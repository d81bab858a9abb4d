#pragma once
#include <QDBusConnection>
#include <QObject>
#include <memory>

// Keeps the screen saver and display blanking away while the host wants it (video playing, not
// paused, not audio only). Asks org.freedesktop.ScreenSaver (Inhibit/UnInhibit with a cookie) and,
// where that service does not answer, the desktop portal (org.freedesktop.portal.Inhibit with the
// idle flag, released by closing the returned request). Every call is asynchronous; nothing waits
// on the main thread. Without a bus it does nothing.
//
//   ScreenSaverInhibitor inhibitor;          // session bus
//   inhibitor.inhibit(playingVideo);         // call on every change; repeated values are free
//
// At most one inhibition is held at a time; it is released by inhibit(false) and by the
// destructor, also when the answer to the request arrives only afterwards.
class ScreenSaverInhibitor : public QObject {
  Q_OBJECT
public:
  enum class Backend { None, ScreenSaver, Portal };

  explicit ScreenSaverInhibitor(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                QObject *parent = nullptr);
  ~ScreenSaverInhibitor() override;

  void inhibit(bool on);
  bool wanted() const;
  // What is held right now, and whether a request is still on its way (diagnostics and tests).
  Backend holding() const;
  bool pending() const;

  struct State;  // shared with replies that may arrive after this object is gone

private:
  std::shared_ptr<State> d;
};
