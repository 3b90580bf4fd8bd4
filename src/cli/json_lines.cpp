#include "json_lines.h"

#include "lumenwick/stream/text.h"

namespace lumenwick::cli {
namespace {

bool IsUtf8(std::string_view text) {
  std::size_t k = 0;
  char32_t cp = 0;
  while (k < text.size()) {
    if (stream::NextCodePoint(text, k, cp) != stream::Utf8Fault::kNone) return false;
  }
  return true;
}


}  // namespace

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t k = 0;
  while (k < text.size()) {
    char32_t cp = 0;
    if (stream::NextCodePoint(text, k, cp) != stream::Utf8Fault::kNone) {
      out += "\\ufffd";
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else {
      stream::AppendUtf8(cp, out);
    }
  }
  return out + "\"";
}

std::string JsonName(std::string_view key, std::string_view name) {
  std::string out = JsonString(key) + ":" + JsonString(name);
  if (IsUtf8(name)) return out;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : name) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return out + "," + JsonString(std::string(key) + "_hex") + ":\"" + hex + "\"";
}

std::string JsonFileLine(const FileLine& line) {
  std::string out = "{" + JsonName("input", line.input) + ",";
  out += line.output.empty() ? "\"output\":null" : JsonName("output", line.output);
  out += ",\"result\":" + JsonString(line.result);
  out += ",\"bytes\":" + std::to_string(line.bytes);
  if (line.kind != nullptr) {
    out += ",\"error\":{\"kind\":" + JsonString(line.kind) +
           ",\"words\":" + JsonString(line.words) + "}";
  } else if (!line.words.empty()) {
    out += ",\"words\":" + JsonString(line.words);
  }
  return out + "}\n";
}

std::string ErrorWords(const std::string& lines) {
  static constexpr std::string_view kError = "lumenwick-cli: error: ";
  std::string words;
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    const std::string_view line = std::string_view(lines).substr(at, end - at);
    if (line.substr(0, kError.size()) == kError) {
      if (!words.empty()) words += "; ";
      words += line.substr(kError.size());
    }
    at = end + 1;
  }
  return words;
}

}  // namespace lumenwick::cli
