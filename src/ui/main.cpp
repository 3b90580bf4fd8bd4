#include <QApplication>
#include <string>

#include "lumenwick/ui/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes its own options out of argv
  const std::string argument_text = lumenwick::ui::JoinArguments(argc, argv);
  lumenwick::ui::Form1 form;
  // A message at start-up comes before the window: closing it must not end
  // the program.
  app.setQuitOnLastWindowClosed(false);
  form.Load(argument_text);
  app.setQuitOnLastWindowClosed(true);
  return app.exec();
}
