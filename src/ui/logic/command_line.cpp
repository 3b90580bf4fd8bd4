#include "lumenwick/ui/command_line.h"

namespace lumenwick::ui {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::u16string ArgumentTextOf(std::u16string_view line) {
  std::size_t at = 0;
  // The program's name: a quoted one ends at its closing quote, any other at
  // the first blank.
  if (at < line.size() && line[at] == u'"') {
    ++at;
    while (at < line.size() && line[at] != u'"') ++at;
    if (at < line.size()) ++at;
  } else {
    while (at < line.size() && !IsBlank(line[at])) ++at;
  }
  while (at < line.size() && IsBlank(line[at])) ++at;
  std::u16string_view rest = line.substr(at);
  // "path": the quotes are the shell's, not part of the name (a file name
  // cannot hold a double quote).
  if (rest.size() > 2 && rest.front() == u'"' && rest.back() == u'"' &&
      rest.substr(1, rest.size() - 2).find(u'"') == std::u16string_view::npos) {
    rest = rest.substr(1, rest.size() - 2);
  }
  return std::u16string(rest);
}

bool AsksForVersion(std::string_view argument_text) { return argument_text == "--version"; }

std::string VersionLine() { return std::string("lumenwick ") + LUMENWICK_VERSION + "\n"; }

}  // namespace lumenwick::ui
