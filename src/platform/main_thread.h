#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <utility>

namespace platform {

// Runs fn on the main thread, later, unless context has been destroyed by then.
template <typename Fn>
void onMain(QObject *context, Fn &&fn) {
  QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Runs fn on the main thread without a context object (lives as long as the application).
template <typename Fn>
void onMain(Fn &&fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Runs fn on the main thread after ms milliseconds, unless context is gone.
template <typename Fn>
void afterDelay(QObject *context, int ms, Fn &&fn) {
  QTimer::singleShot(ms, context, std::forward<Fn>(fn));
}

}  // namespace platform
