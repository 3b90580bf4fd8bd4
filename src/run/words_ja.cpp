#include <string>

#include "lumenwick/run/words.h"

namespace lumenwick::run {
namespace {

constexpr char16_t kRefusedText[] = u"パスワードが違います";
constexpr char16_t kFailureText[] =
    u"原因不明のエラーが発生した為緊急回避しました。"
    u"\r"
    u"パスワードを変えてみてください。";

}  // namespace

std::u16string_view JapaneseWords(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return {};
    case Failure::kRefused:
      return kRefusedText;
    default:
      // The window says the same for every failure, and asks for another password.
      return kFailureText;
  }
}

std::u16string JapaneseWritten(std::u16string_view path, std::uint64_t size) {
  std::u16string s(path);
  s += u" に出力しました(";
  for (const char c : std::to_string(size)) s += static_cast<char16_t>(c);
  s += u"Bytes)";
  return s;
}

}  // namespace lumenwick::run
