#pragma once
// The lines of --json: one object for each file and a last one for the run.
#include <cstdint>
#include <string>
#include <string_view>

namespace lumenwick::cli {

// `"name"` as a JSON string. Bytes that are no UTF-8 become U+FFFD there;
// JsonName adds the exact bytes in hex beside it for such names.
std::string JsonString(std::string_view text);

// `"key":"name"`, and `,"key_hex":"6162ff"` when the name is no UTF-8.
std::string JsonName(std::string_view key, std::string_view name);

struct FileLine {
  std::string input;
  std::string output;  // empty: none (check, a skipped entry)
  const char* result;  // "done", "matched", "refused", "failed", "skipped", ...
  std::uint64_t bytes = 0;
  const char* kind = nullptr;  // of the failure: "refused", "usage", "failure"
  std::string words;           // what was said about it, without the program's name
};
std::string JsonFileLine(const FileLine& line);

// The words of a file's messages: its error lines, without the prefix.
std::string ErrorWords(const std::string& lines);

}  // namespace lumenwick::cli
