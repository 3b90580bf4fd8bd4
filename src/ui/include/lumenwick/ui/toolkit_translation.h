#pragma once
// Qt's own texts (the file dialogs, their questions, the buttons of message
// boxes) in the user's language, as the system's own dialogs would be.
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace lumenwick::ui {

// Installs Qt's translation for `locale` into the application and returns it;
// it stays installed as long as the returned object lives. Null when Qt has
// no translation for that language: its texts then stay as Qt writes them.
std::unique_ptr<QTranslator> InstallToolkitTranslation(const QLocale& locale);

}  // namespace lumenwick::ui
