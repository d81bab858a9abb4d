#include "platform/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

bool installQtKorean() {
  static const bool installed = [] {
    // Owned by the application: the translation is consulted for as long as widgets exist.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_ko"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator))
      return true;
    delete translator;
    return false;
  }();
  return installed;
}

}  // namespace platform
