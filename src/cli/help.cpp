// The help texts: usage lines, the option rows from the table, the password's
// sources and the exit codes.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lumenwick/cli/args.h"
#include "option_table.h"

namespace lumenwick::cli {
namespace {

// Rows of "left  description", the descriptions in one column and wrapped
// below it when they would pass kLineWidth.
constexpr std::size_t kLineWidth = 79;

// The longest left part plus two blanks sets the column: lefts of 9 and 14 characters put the
// descriptions at 16, with 79 - 16 = 63 characters of room. A row with an empty description prints
// nothing, not even its left part.
std::string Rows(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t column = 0;
  for (const auto& r : rows) column = std::max(column, r.first.size() + 2);
  std::string out;
  for (const auto& [left, text] : rows) {
    std::string line = left + std::string(column - left.size(), ' ');
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
      // Unsigned, so the column has to stay below kLineWidth.
      std::size_t room = kLineWidth - column;
      std::size_t end = text.size();
      if (end - at > room) {
        // The search starts at the character just past the room, so a piece may fill it exactly:
        // with room 11, "encrypt the file" breaks at the blank at index 11 and keeps "encrypt
        // the".
        end = text.rfind(' ', at + room);
        // A word longer than the room has no blank to break at and is cut; without this the loop
        // would not move forward.
        if (end == std::string::npos || end <= at) end = at + room;
      }
      if (!first) line = std::string(column, ' ');
      line += text.substr(at, end - at);
      out += line + "\n";
      first = false;
      // The blanks at the break are skipped next, so a wrapped line starts with a word right at
      // the column.
      at = end;
      while (at < text.size() && text[at] == ' ') ++at;
    }
  }
  return out;
}

// commands is a bit mask, and an option is listed when it shares a bit with it. every_only narrows
// the list to options whose mask is exactly kEvery; the general help uses that, while the help of
// one command passes its own bit and false.
std::string OptionRows(unsigned commands, bool every_only) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionSpec& s : kOptionSpecs) {
    if ((s.commands & commands) == 0) continue;
    if (every_only && s.commands != kEvery) continue;
    // Both forms are eight characters long up to the name, so long names line up whether or not
    // there is a short letter.
    std::string left = s.short_name ? std::string("  -") + s.short_name + ", --" : "      --";
    left += s.long_name;
    if (s.value) left += std::string(" ") + s.value;
    std::string help = s.help;
    // The general help alone rewords this row, as there the option can also follow a command.
    if (s.id == OptionId::kHelp && every_only) help = "show this help; after a command, its help";
    rows.emplace_back(left, help);
  }
  return Rows(rows);
}

// The @FAILURES@ line is filled in by ExitCodes. Both texts for it end in a line end, which
// together with the mark's own leaves a blank line before "With several files".
constexpr const char* kExitCodes = R"(Exit codes:
  0  done (check: the password matches)
  1  refused: wrong password or damaged file; nothing written
  2  usage error: bad arguments, OUT exists without -f or is no file, -o
     naming the input without --in-place, standard input that is OUT or
     standard output that is the input, a missing, differing, empty or
     non-UTF-8 password, or one that would be read from the input itself;
     nothing written
@FAILURES@
With several files each is its own run: 0 when every file was done (check:
the password matches every one), 1 when some were refused and none failed,
3 when any failed, 2 for a usage error found before any file was written
(two inputs with one output, an output that is an input, an existing
output without -f).
)";

// Windows has no sticky folders; its own refusal is the read-only attribute.
constexpr const char* kPosixFailures = R"(  3  failure: an input that cannot be read, a password file that cannot be
     read, a link at OUT refused in a shared sticky folder, a write that
     failed, or a password this file cannot be encrypted with; nothing
     written
)";
constexpr const char* kWindowsFailures = R"(  3  failure: an input that cannot be read, a password file that cannot be
     read, an OUT with the read-only attribute, a write that failed, or a
     password this file cannot be encrypted with; nothing written
)";

// The mark must be present in kExitCodes: otherwise find gives npos and replace throws
// std::out_of_range.
std::string ExitCodes(bool windows) {
  std::string text = kExitCodes;
  const std::string mark = "@FAILURES@";
  text.replace(text.find(mark), mark.size(), windows ? kWindowsFailures : kPosixFailures);
  return text;
}

// A raw string, so the backslash and the quotes print as typed. Text in these blocks does not pass
// through Rows; its lines have to be kept within the width by hand.
constexpr const char* kExamples = R"(Examples:
  lumenwick-cli encrypt report.pdf -o report.pdf.lw
  lumenwick-cli decrypt report.pdf.lw -o report.pdf -f --password-file ~/.lw-pw
  lumenwick-cli encrypt notes.txt --in-place
  lumenwick-cli check backup.lw
  lumenwick-cli decrypt -r old-files -O opened --password-file ~/.lw-pw
  tar c dir | lumenwick-cli encrypt - -o dir.tar.lw \
      --password-file /dev/fd/3 3<<<"$PW"
)";

// cmd keeps the blank before a bar in what echo prints: the password would
// end in it.
constexpr const char* kWindowsExamples = R"(Examples (cmd and PowerShell):
  lumenwick-cli encrypt report.pdf -o report.pdf.lw
  lumenwick-cli decrypt report.pdf.lw -o report.pdf -f --password-file pw.txt
  lumenwick-cli encrypt notes.txt --in-place
  lumenwick-cli check backup.lw
  cmd:         echo secret| lumenwick-cli check backup.lw --password-stdin
  PowerShell:  'secret' | lumenwick-cli check backup.lw --password-stdin
In cmd, 'echo secret | ...' with a blank before the bar makes that blank
part of the password: leave it out, or use --password-file.
)";

// Shown in the help of a single command; the general help only points there.
constexpr const char* kPassword =
    R"(Password: asked on the terminal with echo off (encrypt asks twice) unless
--password-file or --password-stdin gives it; never taken from the command
line or the environment, where others could read it. Only its first line
counts, without the line end. A script that keeps standard input for the
data can hand it over on another descriptor:
  tar c dir | lumenwick-cli encrypt - -o dir.tar.lw \
      --password-file /dev/fd/3 3<<<"$PW"
)";

// Hands the password over in a file, as Windows has no /dev/fd to name a descriptor by.
constexpr const char* kWindowsPassword =
    R"(Password: asked on the console with echo off (encrypt asks twice) unless
--password-file or --password-stdin gives it; never taken from the command
line or the environment, where others could read it. Only its first line
counts, without the line end. A script that keeps standard input for the
data gives it in a file (cmd):
  lumenwick-cli encrypt - -o data.lw --password-file pw.txt < data.zip
)";

// kNone gives the lines of every command, another value just its own.
std::string Usage(Command c) {
  std::string u;
  // Appends to u by reference; encrypt and decrypt share these three forms, one for each way to
  // place the output.
  const auto writing = [&u](const char* name) {
    u += std::string("  lumenwick-cli ") + name + " FILE -o OUT [-f] [options]\n";
    u += std::string("  lumenwick-cli ") + name + " FILE... -O DIR [-r] [-f] [options]\n";
    u += std::string("  lumenwick-cli ") + name + " FILE... --in-place [-r] [options]\n";
  };
  if (c == Command::kNone || c == Command::kEncrypt) writing("encrypt");
  if (c == Command::kNone || c == Command::kDecrypt) writing("decrypt");
  // Padded so that FILE lines up under the longer "encrypt" and "decrypt"; the line for check
  // alone needs no padding.
  if (c == Command::kNone) u += "  lumenwick-cli check   FILE... [-r] [options]\n";
  if (c == Command::kCheck) u += "  lumenwick-cli check FILE... [-r] [options]\n";
  if (c == Command::kNone) u += "  lumenwick-cli help    [COMMAND]\n";
  if (c == Command::kHelp) u += "  lumenwick-cli help [COMMAND]\n";
  return "Usage:\n" + u;
}

}  // namespace

// Without a command of its own to point to, the hint leads to the general help; CommandName would
// give an empty name for kNone.
std::string TryLine(Command c) {
  if (c == Command::kNone || c == Command::kHelp) return "try 'lumenwick-cli --help'";
  return std::string("try 'lumenwick-cli ") + CommandName(c) + " --help'";
}

// Picks the texts for the system the program runs on; the other overload can produce either set on
// any system.
std::string HelpText(Command c) { return HelpText(c, HostShells()); }

std::string HelpText(Command c, Shells shells) {
  const bool windows = shells == Shells::kWindows;
  // "help help" lands here as well and shows the general text.
  if (c == Command::kNone || c == Command::kHelp) {
    std::vector<std::pair<std::string, std::string>> commands;
    for (const CommandSpec& s : kCommandSpecs)
      commands.emplace_back(std::string("  ") + s.name, s.summary);
    return Usage(Command::kNone) + "\nEncrypts and decrypts files with a password.\n" +
           "\nCommands:\n" + Rows(commands) + "\nOptions of every command:\n" +
           OptionRows(kEvery, true) +
           "\nSee 'lumenwick-cli encrypt --help' for the options of a command and where\n"
           "the password comes from.\n\n" +
           (windows ? kWindowsExamples : kExamples) + "\n" + ExitCodes(windows);
  }
  // Only a command that works on files gets this far, so SpecOf is not asked about kNone.
  const CommandSpec& s = SpecOf(c);
  return Usage(c) + "\n" + s.about + "\n\nOptions:\n" + OptionRows(s.bit, false) + "\n" +
         (windows ? kWindowsPassword : kPassword) + "\n" + ExitCodes(windows);
}

}  // namespace lumenwick::cli
