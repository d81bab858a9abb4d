#pragma once
#include <QString>

class QWindow;

// What the window system lets a client decide about its own windows. On X11 a client places its
// windows and keeps them above others; under Wayland's xdg-shell the compositor alone does both,
// and a position or a stay-on-top wish is silently ignored.
namespace windowsystem {

// The desktop session speaks Wayland to this program (Qt's wayland platform plugin runs it).
bool wayland();
// The program can move its windows (not under Wayland).
inline bool placesWindows() { return !wayland(); }
// The program can keep its window above the others (not under Wayland).
inline bool keepsAbove() { return !wayland(); }
// Gives the next activation request of `window` the launcher's token. Under Wayland the
// compositor raises a window only with one; Qt's xdg-shell plugin takes it from
// XDG_ACTIVATION_TOKEN when the window asks to be activated (and then removes it). Under X11 the
// token is the launcher's startup id: Qt reads DESKTOP_STARTUP_ID only when it starts, so here it
// goes on the window as _NET_STARTUP_ID, by which the window manager lets the launch raise it.
// An id that is not a short printable word is ignored (it may come from anyone on the bus).
void useActivationToken(QWindow *window, const QString &token);
// Ends the launch of `token` once `window` was asked to come to the front: under X11 the
// launcher's startup notification (the busy pointer, a "starting" entry in the task bar) waits
// for this. Nothing elsewhere.
void endLaunch(QWindow *window, const QString &token);
// A graphics device node exists (a DRM card or render node, an NVIDIA device): without one every
// OpenGL there is runs on the CPU, and asking for it only loads Mesa's CPU renderer and LLVM
// (some 50 MB that stay mapped) to learn that it is one.
bool graphicsDevicePresent();

// Call before the QApplication exists. Without a graphics device the window is drawn by the CPU
// (the video's raster path) and handed to the compositor in shared memory, so Qt's wayland plugin
// is kept from starting EGL for the window buffers. A choice made in the environment
// (QT_WAYLAND_CLIENT_BUFFER_INTEGRATION) stays.
void keepRasterWindowsOffEGL();
// Call once the QApplication exists: makes the plugin settle its choice now, then takes the
// variable out of the environment again, so that programs this one starts (a file manager, a
// browser) choose for themselves.
void settleRasterWindows();

// Why "always on top" is not offered, for the menu item's tooltip.
QString keepAboveUnavailableText();

}  // namespace windowsystem
