#include "ui/window_system.h"

#include "platform/activation_token.h"

#include <QDir>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QWindow>
#include <QtGlobal>

#if QT_CONFIG(xcb)
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace windowsystem {

bool wayland() {
  // "wayland", or "wayland-egl" and the like when a variant of the plugin was asked for.
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool graphicsDevicePresent() {
  if (!QDir("/dev/dri").entryList({"card*", "renderD*"}, QDir::System).isEmpty()) return true;
  return !QDir("/dev").entryList({"nvidia[0-9]*"}, QDir::System).isEmpty();
}

namespace {
constexpr char kBufferVariable[] = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";
// No such integration: the plugin then hands its windows over in shared memory.
constexpr char kNoIntegration[] = "none";
QtMessageHandler previousHandler = nullptr;
bool chosen = false;  // the variable was set here

// The plugin says twice that the integration asked for is missing; here that is the point.
void quietAboutChosenBuffers(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (type == QtWarningMsg && context.category && qstrcmp(context.category, "qt.qpa.wayland") == 0 &&
      (message.startsWith(QLatin1String("Failed to load client buffer integration: \"none\"")) ||
       message.startsWith(QLatin1String("Available client buffer integrations:"))))
    return;
  if (previousHandler) previousHandler(type, context, message);
  else qt_message_output(type, context, message);  // unreachable: Qt always has a handler
}
}  // namespace

void keepRasterWindowsOffEGL() {
  if (qEnvironmentVariableIsSet(kBufferVariable) || graphicsDevicePresent()) return;
  qputenv(kBufferVariable, kNoIntegration);
  previousHandler = qInstallMessageHandler(quietAboutChosenBuffers);
  chosen = true;
}

void settleRasterWindows() {
  if (!chosen) return;
  chosen = false;
  // Asking what OpenGL can do makes the wayland plugin pick its buffer integration, which it does
  // once, on first need; elsewhere the question is harmless.
  if (wayland()) QOpenGLContext::supportsThreadedOpenGL();
  qunsetenv(kBufferVariable);
  qInstallMessageHandler(previousHandler);
}

namespace {

#if QT_CONFIG(xcb)
// The X connection Qt's xcb plugin draws on (null under any other plugin).
xcb_connection_t *x11Connection() {
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

template <typename Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
  const XReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The message's value as the startup-notification protocol writes one: plain when it can be,
// quoted with backslashes before quotes and backslashes otherwise.
QByteArray startupValue(const QByteArray &id) {
  if (!id.contains('"') && !id.contains('\\')) return id;
  QByteArray quoted = "\"";
  for (const char c : id) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// Sends `message` (with its closing nul) to the window manager and launchers listening on the
// root window: 20 bytes a client message, the first of type _NET_STARTUP_INFO_BEGIN, the rest
// _NET_STARTUP_INFO, all from `window` so that listeners can tell the sequence apart.
void sendStartupMessage(xcb_connection_t *connection, xcb_window_t window, const QByteArray &message) {
  const XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr),
                                            &std::free);
  if (!tree) return;
  const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
  if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE) return;
  const QByteArray text = message + '\0';
  for (qsizetype at = 0; at < text.size(); at += 20) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = window;
    event.type = at == 0 ? begin : more;
    const QByteArray chunk = text.mid(at, 20);
    std::copy(chunk.cbegin(), chunk.cend(), event.data.data8);
    xcb_send_event(connection, 0, tree->root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
  }
}
#endif
}  // namespace

void useActivationToken(QWindow *window, const QString &token) {
  if (wayland()) {
    if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    return;
  }
#if QT_CONFIG(xcb)
  xcb_connection_t *connection = x11Connection();
  if (!connection || !window || !platform::plausibleActivationToken(token)) return;
  const xcb_atom_t property = atom(connection, "_NET_STARTUP_ID");
  const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
  if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
  const QByteArray id = token.toLatin1();
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), property, utf8, 8,
                      uint32_t(id.size()), id.constData());
  xcb_flush(connection);
#endif
}

void endLaunch(QWindow *window, const QString &token) {
#if QT_CONFIG(xcb)
  xcb_connection_t *connection = x11Connection();
  if (wayland() || !connection || !window || !platform::plausibleActivationToken(token)) return;
  sendStartupMessage(connection, xcb_window_t(window->winId()), "remove: ID=" + startupValue(token.toLatin1()));
  xcb_flush(connection);
#else
  Q_UNUSED(window);
  Q_UNUSED(token);
#endif
}

QString keepAboveUnavailableText() {
  return QStringLiteral("Wayland 데스크톱에서는 창을 항상 위에 두는 것을 창 관리자가 정하므로 사용할 수 없습니다");
}

}  // namespace windowsystem
