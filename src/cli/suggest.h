#pragma once
// The words of an unknown option or command, with the names the user most
// likely meant.
#include <string>
#include <string_view>

namespace lumenwick::cli {

std::string UnknownLong(std::string_view name);            // name without "--"
std::string UnknownShort(char c, std::string_view token);  // token: the whole word
std::string UnknownCommand(std::string_view name);

}  // namespace lumenwick::cli
