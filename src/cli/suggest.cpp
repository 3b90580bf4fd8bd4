/*
 * Builds the error text for an unknown long option, short option or command, with a hint where one
 * is found. Long options and commands take the same path: the table's names are filtered by edit
 * distance or shared text, and one or two survivors become a "did you mean" phrase. A single
 * letter is too short for that, so short options get fixed answers and a comparison without case.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "option_table.h"

namespace lumenwick::cli {
namespace {

// Edits between two names, a swap of neighbours counting as one.
std::size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; row 0 and
  // column 0 stand for an empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two characters are crossed: "hlep" to "help" costs 1 this way, where two
      // replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Names close to `typed`: a small typo, the start of a name, or a part of one.
std::vector<std::string> Near(std::string_view typed, const std::vector<std::string>& names) {
  std::vector<std::string> near;
  // Under five characters, two edits would reach many unrelated names.
  const std::size_t allowed = typed.size() >= 5 ? 2 : 1;
  for (const std::string& n : names) {
    const bool part = typed.size() >= 3 && n.find(typed) != std::string::npos;
    if (part || Distance(typed, n) <= allowed) near.push_back(n);
  }
  return near;
}

std::string Suggest(const std::vector<std::string>& near, const char* prefix) {
  // With three or more candidates the hint would be a guess, so none is given.
  if (near.empty() || near.size() > 2) return "";
  std::string s = " (did you mean '" + std::string(prefix) + near[0] + "'";
  if (near.size() == 2) s += " or '" + std::string(prefix) + near[1] + "'";
  return s + "?)";
}

std::vector<std::string> LongNames() {
  std::vector<std::string> names;
  for (const OptionSpec& s : kOptionSpecs) names.emplace_back(s.long_name);
  return names;
}

}  // namespace

std::string UnknownLong(std::string_view name) {
  return "unknown option '--" + std::string(name) + "'" + Suggest(Near(name, LongNames()), "--");
}

std::string UnknownShort(char c, std::string_view token) {
  std::string msg = "unknown option '-" + std::string(1, c) + "'";
  // The dash counts in the size, so more than 2 means several letters in one word, such as "-xy".
  if (token.size() > 2) msg += " in '" + std::string(token) + "'";
  // What other encryption tools spell so.
  if (c == 'd' || c == 'e') {
    return msg + " (the command says what to do: lumenwick-cli " +
           (c == 'd' ? "decrypt" : "encrypt") + " FILE ...)";
  }
  if (c == 'p' || c == 'k') {
    return msg +
           " (no password on the command line: give --password-file or --password-stdin, or "
           "be asked on the terminal)";
  }
  // The first option that differs only in case wins. The casts matter because tolower is undefined
  // for a negative char.
  for (const OptionSpec& s : kOptionSpecs) {
    // -v for -V, -F for -f
    if (s.short_name != 0 && s.short_name != c &&
        std::tolower(static_cast<unsigned char>(s.short_name)) ==
            std::tolower(static_cast<unsigned char>(c))) {
      return msg + " (did you mean '-" + std::string(1, s.short_name) + "'?)";
    }
  }
  return msg;
}

std::string UnknownCommand(std::string_view name) {
  std::vector<std::string> names;
  // For "ecrypt", both "encrypt" and "decrypt" are one edit away, so both are offered.
  for (const CommandSpec& c : kCommandSpecs) names.emplace_back(c.name);
  const std::string near = Suggest(Near(name, names), "");
  return "unknown command '" + std::string(name) + "'" +
         (near.empty() ? " (the commands are encrypt, decrypt and check)" : near);
}

}  // namespace lumenwick::cli
