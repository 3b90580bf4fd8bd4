#include "lumenwick/cli/messages.h"

#include <sys/stat.h>

#include <vector>

#include "lumenwick/cipher/cp932.h"

namespace lumenwick::cli {
namespace {

enum Kind { kKana, kKanji, kFullWidth, kOther, kKinds };

Kind KindOf(char16_t u) {
  if ((u >= 0x3041 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF)) return kKana;
  if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) ||
      (u >= 0xF900 && u <= 0xFAFF) || (u >= 0x3005 && u <= 0x3007)) {
    return kKanji;
  }
  // The full-width forms block (letters, digits, signs; its half-width
  // katakana have one-byte codes and never get here) and the full-width space.
  if ((u >= 0xFF01 && u <= 0xFFEF) || u == 0x3000) return kFullWidth;
  return kOther;
}

}  // namespace

std::string TwoByteKinds(std::u16string_view password) {
  bool has[kKinds] = {};
  for (char16_t u : password) {
    if (cipher::AnsiCode(u) < 0) has[KindOf(u)] = true;
  }
  static const char* const kNames[kKinds] = {"kana", "kanji", "full-width forms",
                                             "other two-byte characters"};
  std::vector<const char*> names;
  for (int k = 0; k < kKinds; ++k) {
    if (has[k]) names.push_back(kNames[k]);
  }
  std::string s;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) s += k + 1 == names.size() ? " and " : ", ";
    s += names[k];
  }
  return s;
}

std::string NotAFile(const std::string& path) {
  constexpr const char* kRedirect = "; to write into it, give -o - and redirect standard output";
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return "is a symbolic link to nothing";
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "is a directory; -o names the file to write";
  if (S_ISFIFO(st.st_mode)) return std::string("is a FIFO") + kRedirect;
  if (S_ISCHR(st.st_mode)) return std::string("is a character device") + kRedirect;
  if (S_ISBLK(st.st_mode)) return std::string("is a block device") + kRedirect;
  if (S_ISSOCK(st.st_mode)) return "is a socket";
  return "is no regular file";
}

}  // namespace lumenwick::cli
