// The Windows start-up's argument text, from the command line the system
// gives the program.
#include <gtest/gtest.h>

#include <string>

#include "lumenwick/ui/command_line.h"

namespace lumenwick::ui {
namespace {

struct Case {
  std::u16string line;
  std::u16string text;
};

TEST(CommandLine, ArgumentTextOfEachForm) {
  const Case cases[] = {
      // As the shell runs "…\lumenwick.exe" "%1".
      {u"\"C:\\Program Files\\lw\\lumenwick.exe\" \"C:\\a b\\報告書 1.txt\"",
       u"C:\\a b\\報告書 1.txt"},
      {u"\"C:\\lw\\lumenwick.exe\" \"C:\\lw\\ui96.lw\"", u"C:\\lw\\ui96.lw"},
      {u"lumenwick.exe \"C:\\x.txt\"", u"C:\\x.txt"},
      // Not split at blanks, without quotes too.
      {u"lumenwick.exe C:\\a b\\c.txt", u"C:\\a b\\c.txt"},
      {u"lumenwick.exe \t  C:\\c.txt", u"C:\\c.txt"},
      // Anything but one path in one pair: as it stands.
      {u"lumenwick.exe \"C:\\a.txt\" \"C:\\b.txt\"", u"\"C:\\a.txt\" \"C:\\b.txt\""},
      {u"lumenwick.exe \"C:\\a.txt", u"\"C:\\a.txt"},
      {u"lumenwick.exe C:\\a.txt\"", u"C:\\a.txt\""},
      {u"lumenwick.exe \"C:\\a.txt\" ", u"\"C:\\a.txt\" "},
      {u"lumenwick.exe \"\"", u"\"\""},
      {u"lumenwick.exe \"", u"\""},
      // No argument.
      {u"\"C:\\a b\\lumenwick.exe\"", u""},
      {u"\"C:\\a b\\lumenwick.exe\"  ", u""},
      {u"lumenwick.exe", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArgumentTextOf(c.line), c.text) << std::string(c.line.begin(), c.line.end());
  }
}

}  // namespace
}  // namespace lumenwick::ui
