#include <signal.h>

#include <cstdio>

#include <QApplication>
#include <string>

#include "lumenwick/ui/command_line.h"
#include "lumenwick/ui/form1.h"
#include "lumenwick/ui/toolkit_translation.h"

int main(int argc, char** argv) {
  // A file size limit makes a write fail with EFBIG, which the run reports,
  // instead of killing the program.
  ::signal(SIGXFSZ, SIG_IGN);
  // The whole text after the program's name, taken before the toolkit removes
  // the options it knows from argv.
  const std::string argument_text = lumenwick::ui::JoinArguments(argc, argv);
  if (lumenwick::ui::AsksForVersion(argument_text)) {
    const std::string line = lumenwick::ui::VersionLine();
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0
               ? 0
               : 3;
  }
  QApplication app(argc, argv);
  // Qt's dialogs in the user's language, as the system's own would be.
  const auto translation = lumenwick::ui::InstallToolkitTranslation(QLocale::system());
  lumenwick::ui::Form1 form;
  // A message at start-up comes before the window: closing it must not end
  // the program.
  app.setQuitOnLastWindowClosed(false);
  form.Load(argument_text);
  app.setQuitOnLastWindowClosed(true);
  return app.exec();
}
