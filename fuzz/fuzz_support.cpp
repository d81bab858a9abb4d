/*
 * Builds one Qt environment per process: the function-local statics initialise on the first call,
 * and later calls return the same folder.
 */
#include "fuzz_support.h"

#include <QGuiApplication>
#include <QDir>
#include <QTemporaryDir>

namespace fuzz {

const QString &setUp() {
  static QTemporaryDir home;
  static const QString path = [] {
    const QString root = home.path();
    for (const char *sub : {".config", ".local/share", ".cache"}) QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", root.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + "/.local/share").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + "/.cache").toLocal8Bit());
    return root;
  }();
  // The application keeps references to argc and argv, so both must live as long as it does.
  static int argc = 1;
  static char name[] = "fuzz";
  static char *argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return path;
}

}  // namespace fuzz
