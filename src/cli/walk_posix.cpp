/*
 * Walks a folder tree into a flat list and later opens the listed files, refusing whatever is no
 * longer what was listed. Walk records each folder with its parent, name and identity; a listed
 * entry holds its folder's number and its own name. Open and InPlaceOutput go from that number to
 * a descriptor through FolderFd, then work relative to it, not by a full path. Device and inode
 * are checked again after each folder or file is opened for reading, since names can be replaced
 * between steps. Walk must come first, on the same FolderWalk.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "lumenwick/cli/walk.h"
#include "folder_descriptors_posix.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::cli {

namespace {

using detail::IdOf;
using detail::kFolderFlags;
using detail::kFoldersKeptOpen;
using detail::kNoParent;

// Asks the open descriptor, not the name, so a later rename cannot change the answer.
bool Is(int fd, const stream::FileId& id) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && IdOf(st) == id;
}

std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

constexpr const char* kChanged = "it changed while the run walked it";

std::atomic<detail::WalkStepHook> g_step_hook{nullptr};

// The hook is called between looking at a name and opening it, which lets a test change the tree
// at just that moment.
void Step(const char* step, const std::string& name) {
  if (const auto hook = g_step_hook.load()) hook(step, name);
}

}  // namespace

void detail::OnWalkStepForTesting(WalkStepHook hook) { g_step_hook.store(hook); }
void detail::WalkStep(const char* step, const std::string& name) { Step(step, name); }

struct FolderWalk::Held {
  struct Folder {
    std::size_t parent = kNoParent;
    std::string name;  // a root: its path as given
    stream::FileId id;
  };
  // Only grows, also over several walks: the index is the number stored in Listed, so removing or
  // reordering folders would make entries point at the wrong one.
  std::vector<Folder> folders;
  std::mutex mutex;
  // The latest first. Shared: a folder let go here stays open for an open
  // of a file in it that is under way.
  using Shared = std::shared_ptr<const int>;
  // Pairs of folder index and descriptor, used under `mutex`.
  std::list<std::pair<std::size_t, Shared>> open;

  static Shared Keep(int fd) {
    return Shared(new int(fd), [](const int* p) {
      ::close(*p);
      delete p;
    });
  }

  // Lists the folder open on `fd` and those below it; `fd` is let go while
  // below and found again by "..": descriptors stay few at any depth. Returns
  // the folder's descriptor, or -1 once it moved away.
  int List(int fd, std::size_t index, const std::string& prefix, std::vector<Listed>& entries,
           std::vector<Problem>& problems);
  // The folder's descriptor, opened from the nearest one open and kept
  // among the few latest; null when a folder on the way is not the one
  // listed. Called under `mutex`.
  Shared FolderFd(std::size_t index);
};

// Takes over `fd` and may close it: the caller must go on with the returned descriptor, which can
// have another number.
int FolderWalk::Held::List(int fd, std::size_t index, const std::string& prefix,
                           std::vector<Listed>& entries, std::vector<Problem>& problems) {
  std::vector<std::string> names;
  // closedir also closes the descriptor given to fdopendir, so a duplicate is listed and `fd`
  // stays usable for fstatat and openat.
  const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
  if (d == nullptr) {
    problems.push_back({prefix, std::string("cannot read the folder: ") + std::strerror(errno)});
    if (listing >= 0) ::close(listing);
    return fd;
  }
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int list_error = errno;
  ::closedir(d);
  if (list_error != 0) {
    problems.push_back(
        {prefix, std::string("cannot read the folder: ") + std::strerror(list_error)});
  }
  // The system lists names in no fixed order; sorting makes the walk repeatable.
  std::sort(names.begin(), names.end());
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    const std::string relative = Join(prefix, name);
    struct stat st;
    // Links are not followed: a link inside the tree is listed as a link, never walked.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        problems.push_back({relative, "it vanished while the run walked its folder", true});
      } else {
        problems.push_back({relative, std::strerror(errno)});
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      entries.push_back({relative, stream::KindOfMode(st.st_mode), IdOf(st),
                         static_cast<std::uint64_t>(st.st_size), index, name});
      continue;
    }
    // The folder is listed before it is opened, so it appears in the entries even if it then
    // proves unreadable.
    entries.push_back({relative, stream::FileKind::kDirectory, IdOf(st), 0, index, name});
    Step("folder", relative);
    const int child = ::openat(fd, name.c_str(), kFolderFlags);
    if (child < 0) {
      if (errno == ENOENT) {
        problems.push_back({relative, "it vanished while the run walked its folder", true});
      } else if (errno == ELOOP || errno == ENOTDIR) {
        problems.push_back({relative, kChanged});
      } else {
        problems.push_back(
            {relative, std::string("cannot read the folder: ") + std::strerror(errno)});
      }
      continue;
    }
    // Another folder may have taken the name between fstatat and openat; identity shows it where
    // the open succeeds.
    if (!Is(child, IdOf(st))) {
      ::close(child);
      problems.push_back({relative, kChanged});
      continue;
    }
    folders.push_back({index, name, IdOf(st)});
    // Taken before the recursion, which appends to `folders`. For the same reason no reference
    // into the vector is held across the call.
    const std::size_t below = folders.size() - 1;
    ::close(fd);
    const int back = List(child, below, relative, entries, problems);
    // ".." leads to wherever the child is now. If it was moved elsewhere during the walk, this is
    // a different folder, which the identity check catches.
    fd = back < 0 ? -1 : ::openat(back, "..", kFolderFlags);
    if (back >= 0) ::close(back);
    if (fd >= 0 && !Is(fd, folders[index].id)) {
      ::close(fd);
      fd = -1;
    }
    // A -1 from below ends up here too, so the loss passes up to the root. With names a, b and c,
    // losing the folder during a reports b and c as changed.
    if (fd < 0) {
      // The folder moved away meanwhile: what it still held is not walked.
      for (std::size_t rest = k + 1; rest < names.size(); ++rest) {
        problems.push_back({Join(prefix, names[rest]), kChanged});
      }
      return -1;
    }
  }
  return fd;
}

// Calls itself for the parent until it meets an open folder or a root, so a whole chain may be
// reopened. On null, errno tells the caller why.
FolderWalk::Held::Shared FolderWalk::Held::FolderFd(std::size_t index) {
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->first == index) {
      // Moves the entry to the front without copying, so `it` stays valid and the folder used
      // longest ago is the one at the back.
      open.splice(open.begin(), open, it);
      return it->second;
    }
  }
  const Folder& f = folders[index];
  int fd = -1;
  if (f.parent == kNoParent) {
    // The root as the user named it: a link given there is followed.
    fd = ::open(f.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } else {
    // This copy keeps the parent open until openat is done, whatever the list lets go.
    const Shared parent = FolderFd(f.parent);
    if (!parent) return nullptr;
    Step("again", f.name);
    fd = ::openat(*parent, f.name.c_str(), kFolderFlags);
  }
  if (fd < 0) return nullptr;
  if (!Is(fd, f.id)) {
    ::close(fd);
    // Set after close, which could change errno. The callers word everything but ENOENT as a
    // change, so ESTALE becomes that message.
    errno = ESTALE;
    return nullptr;
  }
  open.emplace_front(index, Keep(fd));
  if (open.size() > kFoldersKeptOpen) open.pop_back();
  return open.front().second;
}

FolderWalk::FolderWalk() : held_(std::make_unique<Held>()) {}
FolderWalk::~FolderWalk() = default;

bool FolderWalk::Walk(const std::string& root, std::vector<Listed>& entries,
                      std::vector<Problem>& problems, std::string& error) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::lock_guard hold(held_->mutex);
  held_->folders.push_back({kNoParent, root, IdOf(st)});
  std::vector<Problem> found;
  const int back = held_->List(fd, held_->folders.size() - 1, "", entries, found);
  if (back >= 0) ::close(back);
  // An empty relative path is the root itself. Its listing comes before anything below is looked
  // at, so such a failure is the first in `found` and fails the whole walk instead of being one
  // problem among others.
  if (!found.empty() && found.front().relative.empty()) {
    error = found.front().words;
    return false;
  }
  problems.insert(problems.end(), found.begin(), found.end());
  return true;
}

std::unique_ptr<stream::StreamSource> FolderWalk::Open(const Listed& file, const std::string& shown,
                                                       std::string& why) {
  Held::Shared folder;
  {
    // The lock covers the lookup only, so a slow open of one file does not hold up other threads.
    std::lock_guard hold(held_->mutex);
    folder = held_->FolderFd(file.folder);
    if (!folder) {
      why = "cannot read '" + shown +
            "': " + (errno == ENOENT ? "its folder vanished while the run walked it" : kChanged);
      return nullptr;
    }
  }
  // O_NONBLOCK: a FIFO put at the name since must not make the open wait.
  Step("file", file.name);
  const int fd = ::openat(*folder, file.name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Saved at once, because letting the folder go may close a descriptor and change errno.
  const int error = errno;
  folder.reset();
  const std::string cannot = "cannot read '" + shown + "': ";
  if (fd < 0) {
    why = cannot + (error == ENOENT ? "it vanished while the run walked its folder"
                    : error == ELOOP || error == ENOTDIR ? kChanged
                                                         : std::strerror(error));
    return nullptr;
  }
  // O_NONBLOCK stays: it changes nothing for a regular file, and the source
  // takes nothing else.
  std::unique_ptr<stream::StreamSource> source;
  try {
    source = stream::FileSourceOn(fd, stream::PathFromUtf8(shown));
  } catch (const stream::FileError& e) {
    why = e.what();
    return nullptr;
  }
  stream::FileId id;
  // A different file under the same name is refused, even if it is a regular one.
  if (!source->Identity(id) || !(id == file.id)) {
    why = cannot + kChanged;
    return nullptr;
  }
  return source;
}

std::unique_ptr<stream::OutputFile> FolderWalk::InPlaceOutput(const Listed& file,
                                                              const std::string& shown,
                                                              const stream::StreamSource& read,
                                                              stream::StopRequested stop,
                                                              stream::PhaseReport report) {
  // Held until the function returns, so the descriptor passed on stays open through both calls
  // below.
  Held::Shared folder;
  {
    std::lock_guard hold(held_->mutex);
    folder = held_->FolderFd(file.folder);
  }
  if (!folder) {
    // Throws where Open returns null. The code follows the words: ENOENT for a vanished folder,
    // EAGAIN for anything else.
    throw stream::FileError("cannot replace '" + shown + "': " +
                                (errno == ENOENT ? "its folder vanished while the run walked it"
                                                 : kChanged),
                            errno == ENOENT ? ENOENT : EAGAIN);
  }
  auto out = stream::OutputFile::InOpenFolder(*folder, file.name, stream::PathFromUtf8(shown),
                                              /*replace=*/true, std::move(stop),
                                              std::move(report));
  out->ReadFromOwnName(read);
  return out;
}

}  // namespace lumenwick::cli
