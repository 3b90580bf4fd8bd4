/*
 * Words why an output path is unsuitable from the mode bits found there; an empty string means no
 * objection.
 */
#include <sys/stat.h>

#include "lumenwick/cli/messages.h"

namespace lumenwick::cli {

std::string NotAFile(const std::string& path) {
  constexpr const char* kRedirect = "; to write into it, give -o - and redirect standard output";
  struct stat st;
  // Any lstat failure, not just a missing file, counts as no objection.
  if (::lstat(path.c_str(), &st) != 0) return "";
  // For a link, stat overwrites st, so the tests below judge its target.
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
