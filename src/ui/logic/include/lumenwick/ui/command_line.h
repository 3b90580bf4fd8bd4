#pragma once
// The target named on a Windows command line, as the start-up takes it.
#include <string>
#include <string_view>

namespace lumenwick::ui {

// Everything after the program's name (quoted or not) and the blanks after
// it, not split at blanks. One path in one pair of double quotes, as the
// shell passes "%1" for "Open with" and a double click, comes without them;
// any other text is kept as it is, quotes and all.
std::u16string ArgumentTextOf(std::u16string_view command_line);

// `lumenwick --version` prints VersionLine() and starts no window: the one
// argument text that names no target (a file of that name is ./--version).
bool AsksForVersion(std::string_view argument_text);
std::string VersionLine();

}  // namespace lumenwick::ui
