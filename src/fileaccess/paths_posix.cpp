// POSIX form of the path helpers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lumenwick/fileaccess/paths.h"

namespace lumenwick::fileaccess {

bool FileExists(const std::string& path) noexcept {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Look before opening, so a device is never opened at all; the open itself
  // must not wait on a FIFO writer or take a terminal.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // Re-checked on the open file: the name may have been replaced meanwhile.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

namespace {

enum class Want { kDirectory, kRegularFile };

bool Is(const std::string& path, Want want) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return want == Want::kDirectory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The entry of `dir` that stands for `component`: the exact name when it is
// stored so, otherwise the first (in byte order) that matches without regard
// to case. Empty when none matches or none is of the wanted kind.
std::string MatchEntry(const std::string& dir, const std::string& component, Want want) {
  const QString wanted = QFile::decodeName(QByteArray::fromStdString(component));
  std::vector<std::string> candidates;
  bool listed = false;
  if (DIR* d = ::opendir(dir.c_str())) {
    listed = true;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == component) {
        if (Is(Join(dir, name), want)) return name;
        continue;
      }
      if (QFile::decodeName(QByteArray::fromStdString(name)).compare(wanted, Qt::CaseInsensitive) ==
          0)
        candidates.push_back(name);
    }
  }
  if (!listed) {
    // A folder we may pass but not list: only the name as given can be checked.
    return Is(Join(dir, component), want) ? component : std::string();
  }
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& name : candidates)
    if (Is(Join(dir, name), want)) return name;
  return {};
}

}  // namespace

std::string GetLpath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/') return {};
  std::string absolute = path;
  if (absolute.front() != '/') {
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), ::free);
    if (!cwd) return {};
    absolute = Join(cwd.get(), absolute);
  }

  std::vector<std::string> components;
  for (std::size_t begin = 0; begin < absolute.size();) {
    std::size_t end = absolute.find('/', begin);
    if (end == std::string::npos) end = absolute.size();
    std::string c = absolute.substr(begin, end - begin);
    if (!c.empty() && c != ".") components.push_back(std::move(c));
    begin = end + 1;
  }
  if (components.empty()) return {};

  std::string result = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const Want want = i + 1 == components.size() ? Want::kRegularFile : Want::kDirectory;
    std::string name;
    if (components[i] == "..") {
      if (want == Want::kRegularFile) return {};
      // Step back over a real folder; after a symbolic link ".." means the
      // link target's parent, so it stays as written.
      struct stat st {};
      const bool after_dotdot =
          result.size() >= 3 && result.compare(result.size() - 3, 3, "/..") == 0;
      if (result != "/" && !after_dotdot && ::lstat(result.c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode)) {
        result.erase(std::max<std::size_t>(result.rfind('/'), 1));
        continue;
      }
      if (result == "/") continue;
      name = "..";
    } else {
      name = MatchEntry(result, components[i], want);
    }
    if (name.empty()) return {};
    result = Join(result, name);
  }
  return result;
}

}  // namespace lumenwick::fileaccess
