#include "ui/window_system.h"

#include <QDir>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QtGlobal>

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

void useActivationToken(const QString &token) {
  if (wayland() && !token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

QString keepAboveUnavailableText() {
  return QStringLiteral("Wayland 데스크톱에서는 창을 항상 위에 두는 것을 창 관리자가 정하므로 사용할 수 없습니다");
}

}  // namespace windowsystem
