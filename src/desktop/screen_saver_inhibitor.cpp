#include "desktop/screen_saver_inhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
// Long enough for a busy session, short enough that a hung service does not keep a request open.
constexpr int replyTimeoutMs = 5000;
constexpr uint portalIdleFlag = 8;
const QString reason = QStringLiteral("동영상 재생 중");
}  // namespace

struct ScreenSaverInhibitor::State {
  QDBusConnection bus{QString()};
  bool wanted = false;
  bool pending = false;
  Backend held = Backend::None;
  uint cookie = 0;
  QString handle;  // the portal's request object
};

namespace {
using State = ScreenSaverInhibitor::State;
using Backend = ScreenSaverInhibitor::Backend;

void sync(const std::shared_ptr<State> &d);

// Calls `method` and hands the finished call to `done`. The watcher is its own context, so the
// answer is handled even when the inhibitor has been destroyed meanwhile.
template <typename Done>
void callAsync(const std::shared_ptr<State> &d, const QDBusMessage &method, Done done) {
  auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(method, replyTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [d, done](QDBusPendingCallWatcher *w) {
                     w->deleteLater();
                     done(d, *w);
                   });
}

void requestPortal(const std::shared_ptr<State> &d) {
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
  m << QString() << portalIdleFlag << QVariantMap{{QStringLiteral("reason"), reason}};
  callAsync(d, m, [](const std::shared_ptr<State> &d, const QDBusPendingCall &call) {
    d->pending = false;
    const QDBusPendingReply<QDBusObjectPath> reply = call;
    if (reply.isError()) return;  // nobody to ask: stay quiet until the next request
    d->held = Backend::Portal;
    d->handle = reply.value().path();
    sync(d);
  });
}

void requestScreenSaver(const std::shared_ptr<State> &d) {
  d->pending = true;
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
  m << QStringLiteral("NAVELTA") << reason;
  callAsync(d, m, [](const std::shared_ptr<State> &d, const QDBusPendingCall &call) {
    const QDBusPendingReply<uint> reply = call;
    if (reply.isError()) {
      // No screen-saver service (or it failed): the portal is the other way to ask.
      if (d->wanted) {
        requestPortal(d);
      } else {
        d->pending = false;
      }
      return;
    }
    d->pending = false;
    d->held = Backend::ScreenSaver;
    d->cookie = reply.value();
    sync(d);
  });
}

void release(const std::shared_ptr<State> &d) {
  // Nobody needs the answers of these calls, so none is awaited.
  if (d->held == Backend::ScreenSaver) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
    m << d->cookie;
    d->bus.send(m);
  } else if (d->held == Backend::Portal) {
    d->bus.send(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), d->handle,
                                               QStringLiteral("org.freedesktop.portal.Request"),
                                               QStringLiteral("Close")));
  }
  d->held = Backend::None;
  d->cookie = 0;
  d->handle.clear();
}

// Brings what is held in line with what is wanted. A request on its way is finished first; its
// answer calls this again.
void sync(const std::shared_ptr<State> &d) {
  if (d->pending) return;
  if (d->wanted && d->held == Backend::None) {
    if (d->bus.isConnected()) requestScreenSaver(d);
  } else if (!d->wanted && d->held != Backend::None) {
    release(d);
  }
}
}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), d(std::make_shared<State>()) {
  d->bus = bus;
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
  d->wanted = false;
  sync(d);
}

void ScreenSaverInhibitor::inhibit(bool on) {
  if (d->wanted == on) return;
  d->wanted = on;
  sync(d);
}

bool ScreenSaverInhibitor::wanted() const { return d->wanted; }
ScreenSaverInhibitor::Backend ScreenSaverInhibitor::holding() const { return d->held; }
bool ScreenSaverInhibitor::pending() const { return d->pending; }
