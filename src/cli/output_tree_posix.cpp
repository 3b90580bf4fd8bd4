#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "lumenwick/cli/output_tree.h"
#include "lumenwick/cli/walk.h"
#include "folder_descriptors_posix.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::cli {

namespace {

using detail::IdOf;
using detail::kFolderFlags;
using detail::kFoldersKeptOpen;
using detail::kNoParent;

using Shared = std::shared_ptr<const int>;

Shared Keep(int fd) {
  return Shared(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

struct OutputTree::Held {
  struct Folder {
    std::size_t parent = kNoParent;
    std::string name;
    std::string shown;  // DIR and the folders down to it, for messages
    bool known = false;  // opened once: `id` is what it must stay
    stream::FileId id;
  };
  std::string dir;
  std::vector<Folder> folders;            // [0] is DIR
  std::map<std::string, std::size_t> at;  // a folder's path below DIR: its index
  std::mutex mutex;
  Shared root;
  std::string root_error;  // why DIR cannot be made or opened
  int root_errno = 0;
  std::list<std::pair<std::size_t, Shared>> open;  // the latest first
  int error = 0;  // of the last FolderFd that failed

  std::size_t IndexOf(const std::string& folder);
  // The folder's descriptor, made if need be and opened from its parent's;
  // null with the words in `why`. Called under `mutex`.
  Shared FolderFd(std::size_t index, std::string& why);
};

std::size_t OutputTree::Held::IndexOf(const std::string& folder) {
  if (folder.empty()) return 0;
  if (const auto it = at.find(folder); it != at.end()) return it->second;
  const std::size_t slash = folder.find_last_of('/');
  const std::size_t parent = slash == std::string::npos ? 0 : IndexOf(folder.substr(0, slash));
  Folder f;
  f.parent = parent;
  f.name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  f.shown = stream::PathToUtf8(stream::PathFromUtf8(folders[parent].shown) /
                               stream::PathFromUtf8(f.name));
  folders.push_back(std::move(f));
  at.emplace(folder, folders.size() - 1);
  return folders.size() - 1;
}

Shared OutputTree::Held::FolderFd(std::size_t index, std::string& why) {
  if (index == 0) {
    if (!root && root_error.empty()) {
      // DIR as the user named it: a link given there is followed.
      std::error_code ec;
      std::filesystem::create_directories(stream::PathFromUtf8(dir), ec);
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
      if (fd >= 0) {
        root = Keep(fd);
      } else {
        root_errno = ec ? ec.value() : errno;
        root_error = "cannot make the folder " + Quoted(dir) + ": " +
                     (ec ? ec.message() : std::string(std::strerror(errno)));
      }
    }
    why = root_error;
    error = root_errno;
    return root;
  }
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->first == index) {
      open.splice(open.begin(), open, it);
      return it->second;
    }
  }
  const Shared parent = FolderFd(folders[index].parent, why);
  if (!parent) return nullptr;
  Folder& f = folders[index];
  const std::string changed =
      "its folder " + Quoted(f.shown) + " changed while the run wrote in it";
  detail::WalkStep(f.known ? "output again" : "output folder", f.name);
  if (!f.known && ::mkdirat(*parent, f.name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = errno;
    why = "cannot make the folder " + Quoted(f.shown) + ": " + std::strerror(errno);
    return nullptr;
  }
  const int fd = ::openat(*parent, f.name.c_str(), kFolderFlags);
  if (fd < 0) {
    const int e = errno;
    error = f.known ? EAGAIN : e;
    if (f.known && (e == ELOOP || e == ENOTDIR || e == ENOENT)) {
      why = changed;
    } else if (struct stat st; (e == ELOOP || e == ENOTDIR) &&
                                 ::fstatat(*parent, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISLNK(st.st_mode)) {
      why = "the folder " + Quoted(f.shown) + " is a symbolic link, not followed";
    } else {
      why = "cannot make the folder " + Quoted(f.shown) + ": " + std::strerror(e);
    }
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || (f.known && !(IdOf(st) == f.id))) {
    ::close(fd);
    error = EAGAIN;
    why = changed;
    return nullptr;
  }
  f.known = true;
  f.id = IdOf(st);
  open.emplace_front(index, Keep(fd));
  if (open.size() > kFoldersKeptOpen) open.pop_back();
  return open.front().second;
}

OutputTree::OutputTree(std::string dir) : held_(std::make_unique<Held>()) {
  held_->dir = std::move(dir);
  Held::Folder root;
  root.shown = held_->dir;
  held_->folders.push_back(std::move(root));
}

OutputTree::~OutputTree() = default;

std::unique_ptr<stream::OutputFile> OutputTree::Output(const std::string& relative,
                                                       const std::string& shown, bool replace,
                                                       stream::StopRequested stop,
                                                       stream::PhaseReport report,
                                                       stream::WalkedFolders* run) {
  const std::size_t slash = relative.find_last_of('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  Shared folder;
  std::string why;
  int error = 0;
  {
    std::lock_guard hold(held_->mutex);
    const std::size_t index =
        held_->IndexOf(slash == std::string::npos ? std::string() : relative.substr(0, slash));
    folder = held_->FolderFd(index, why);
    error = held_->error;
  }
  if (!folder) throw stream::FileError("cannot write " + Quoted(shown) + ": " + why, error);
  const int fd = *folder;
  return stream::OutputFile::InOpenFolder(fd, name, stream::PathFromUtf8(shown), replace,
                                          std::move(stop), std::move(report), run,
                                          std::move(folder));
}

}  // namespace lumenwick::cli
