#include <QApplication>
#include <string>

#include "lumenwick/ui/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes its own options out of argv
  // The argument text: everything after the program's name, as one text.
  std::string argument_text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) argument_text += ' ';
    argument_text += argv[i];
  }
  lumenwick::ui::Form1 form;
  // A message at start-up comes before the window: closing it must not end
  // the program.
  app.setQuitOnLastWindowClosed(false);
  form.Load(argument_text);
  app.setQuitOnLastWindowClosed(true);
  return app.exec();
}
