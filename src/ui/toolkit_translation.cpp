/*
 * Loads Qt's own texts for a locale and installs them in the application, or gives null when
 * either step fails.
 */
#include "lumenwick/ui/toolkit_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace lumenwick::ui {

std::unique_ptr<QTranslator> InstallToolkitTranslation(const QLocale& locale) {
  auto translator = std::make_unique<QTranslator>();
  // qtbase_<language>.qm: tries the locale's UI languages, most specific first.
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return nullptr;
  }
  // Qt does not take ownership: the translation lasts only while the caller keeps the returned
  // pointer.
  if (!QCoreApplication::installTranslator(translator.get())) return nullptr;
  return translator;
}

}  // namespace lumenwick::ui
