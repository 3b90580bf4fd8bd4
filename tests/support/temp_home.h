#pragma once
// A home of the test program's own: HOME, XDG_CONFIG_HOME and the other XDG
// folders point into a temporary folder for the whole run, set before the
// toolkit starts, so nothing a test does lands in the real home.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace lumenwick::test_support {

class TempHome {
 public:
  TempHome() {
    if (!root_.isValid()) {
      std::fprintf(stderr, "cannot make a temporary home\n");
      std::exit(1);
    }
    QDir(root_.path()).mkpath("home");
    QDir(root_.path()).mkpath("runtime");
    QFile::setPermissions(root_.path() + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(Home()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Home() + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(Home() + "/.cache"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(Home() + "/.local/share"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(Home() + "/.local/state"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root_.path() + "/runtime"));
  }

  QString Home() const { return root_.path() + "/home"; }

  // Everything under the home, folders included, relative to it.
  QStringList Contents() const {
    QStringList found;
    QDirIterator it(Home(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(Home()).relativeFilePath(it.next());
    return found;
  }

 private:
  QTemporaryDir root_;
};

// The test program's home; its first use, in main() before the toolkit
// starts, points the environment at it.
inline TempHome& ProgramHome() {
  static TempHome home;
  return home;
}

}  // namespace lumenwick::test_support
