#include <QSettings>

#include "lumenwick/fileaccess/no_settings.h"

namespace lumenwick::fileaccess {

void KeepNoToolkitSettings() {
  // The device NUL is no folder: nothing can be read from or created beneath
  // it. Qt's native settings live in the registry here, which no path moves:
  // only the system's own dialogs (comdlg32) keep a QFileDialog out of it.
  static const bool done = [] {
    for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(QSettings::IniFormat, scope, QStringLiteral("NUL"));
    return true;
  }();
  (void)done;
}

}  // namespace lumenwick::fileaccess
