#include <QSettings>

#include "lumenwick/fileaccess/no_settings.h"

namespace lumenwick::fileaccess {

void KeepNoToolkitSettings() {
  // A file, not a folder: nothing can be read from or created beneath it,
  // so every read finds nothing and every write fails before it starts.
  static const bool done = [] {
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
      for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
        QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
    return true;
  }();
  (void)done;
}

}  // namespace lumenwick::fileaccess
