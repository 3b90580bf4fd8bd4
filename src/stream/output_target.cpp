// Where an output goes. Every call goes through the table of system calls.
#include "output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "publish_errors.h"

namespace lumenwick::stream::publishing {

namespace fs = std::filesystem;
using detail::OpenAt;
using detail::Sys;

bool OwnedByCaller(const struct stat& st) { return st.st_uid == ::geteuid(); }

// The folder part of a path or a link's text ("" for none, else ending in
// '/') and its last name; a text that names a folder (a trailing slash, "."
// or "..") gives a name IsFolderName accepts.
static std::pair<std::string, std::string> SplitLinkText(const std::string& text) {
  const auto slash = text.find_last_of('/');
  if (slash == std::string::npos) return {"", text};
  const std::string name = text.substr(slash + 1);
  return {text.substr(0, slash + 1), name};
}

static bool IsFolderName(const std::string& name) {
  return name.empty() || name == "." || name == "..";
}

FileStamp StampOf(const struct stat& st) {
  return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          static_cast<std::uint64_t>(st.st_size),
          std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Opens `folder` ("" for the current folder) relative to `from` (AT_FDCWD
// or a folder descriptor); the kernel follows links along the way under its
// own rules for shared folders.
int OpenFolder(int from, const std::string& folder) {
  return OpenAt(from, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

static constexpr int kMostLinks = 40;  // as the kernel allows

// The text of the link `name` in the folder `dir`, whose lstat is `st`,
// when it may be followed: in a folder everyone may write to that has the
// sticky bit (such as /tmp) only a link of the caller's own or of the
// folder's owner is, as the kernel does when it protects links, whatever
// its setting. The link checked must be the one read: a swap in between
// (only its owner or the folder's could) is refused, not followed.
static std::string FollowableLink(int dir, const std::string& name, const struct stat& st,
                                  const fs::path& path, const std::string& shown) {
  struct stat folder_st;
  if (Sys().fstat(dir, &folder_st) != 0) Fail("cannot write", path, errno);
  const bool shared = (folder_st.st_mode & S_ISVTX) && (folder_st.st_mode & S_IWOTH);
  if (shared && !OwnedByCaller(st) && st.st_uid != folder_st.st_uid) {
    FailText("will not write", path,
             "the symbolic link '" + shown +
                 "' belongs to another user and lies in a folder everyone may write to; "
                 "it is not followed (remove it or choose another name)",
             EACCES);
  }
  std::string text(PATH_MAX, '\0');
  const ssize_t n = Sys().readlinkat(dir, name.c_str(), text.data(), text.size());
  if (n < 0) Fail("cannot write", path, errno);
  text.resize(static_cast<std::size_t>(n));
  struct stat again;
  if (Sys().fstatat(dir, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      again.st_ino != st.st_ino || again.st_dev != st.st_dev || again.st_uid != st.st_uid) {
    FailText("cannot write", path, "the symbolic link '" + shown + "' changed", EAGAIN);
  }
  return text;
}

// Opens the folder `text` names relative to `from`, one name at a time, so
// that every link on the way is held to FollowableLink's rule, not only the
// last one (the kernel's own rule for the folders of a path is a setting
// that may be off). `where` is the text of `from` for messages. Returns a
// descriptor that can only name paths (O_PATH), or -1 with errno.
static int WalkFolder(int from, const std::string& text, const std::string& where,
                      const fs::path& path, int& links) {
  const bool absolute = !text.empty() && text[0] == '/';
  Fd at(OpenAt(absolute ? AT_FDCWD : from, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return -1;
  const std::string base = absolute ? "" : where;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string name = text.substr(start, end - start);
    const std::string folder_of_name = base + text.substr(0, start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    struct stat st;
    if (Sys().fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    int next;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) {
        errno = ELOOP;
        return -1;
      }
      const std::string link = FollowableLink(at.get(), name, st, path, folder_of_name + name);
      next = WalkFolder(at.get(), link, folder_of_name, path, links);
    } else {
      next = OpenAt(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return -1;
    at.Adopt(next);
  }
  return at.Release();
}

// The folder `folder` names relative to `from`, walked as WalkFolder does
// and opened for reading (it is synced once it has the output).
static int OpenFolderChecked(int from, const std::string& folder, const std::string& where,
                             const fs::path& path, int& links) {
  Fd walked(WalkFolder(from, folder, where, path, links));
  if (walked.get() < 0) return -1;
  return OpenAt(walked.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens into `dir` the output's folder, walked as OpenFolderChecked does, or
// shares the descriptor `held` keeps from the first walk of it in this run.
// A walk that fails is not kept: the next output tries again and says why.
// False with errno when it cannot be opened.
static bool OpenOutputFolder(Fd& dir, const std::string& folder, const fs::path& path, int& links,
                             WalkedFolders::Held* held) {
  if (!held) {
    dir.Adopt(OpenFolderChecked(AT_FDCWD, folder, "", path, links));
    return dir.get() >= 0;
  }
  {
    std::shared_lock look(held->mutex);
    if (const auto at = held->folders.find(folder); at != held->folders.end()) {
      dir.Share(at->second);
      return true;
    }
  }
  // Walked under the lock: the threads that wait for it want the same folder.
  std::lock_guard keep(held->mutex);
  if (const auto at = held->folders.find(folder); at != held->folders.end()) {
    dir.Share(at->second);
    return true;
  }
  auto walked = std::make_shared<Fd>(OpenFolderChecked(AT_FDCWD, folder, "", path, links));
  if (walked->get() < 0) return false;
  // A few folders at a time, so a tree of many folders does not run out of
  // descriptors; the files come folder by folder, and a folder let go is
  // walked again as any single output's.
  constexpr std::size_t kMostHeld = 32;
  if (held->folders.size() >= kMostHeld) held->folders.clear();
  held->folders.emplace(folder, walked);
  dir.Share(std::move(walked));
  return true;
}

// Finds the folder and name that get the output. A symbolic link at the end
// of `path` is followed (hop by hop) to the file it finally names, so a
// user's link stays a link and its target gets the new content. Each hop is
// followed only where the kernel would follow it: a link in a folder that
// everyone may write to and that has the sticky bit (such as /tmp) must
// belong to the caller or to the folder's owner. A relative link text is
// taken from the folder that holds the link, as the kernel does. Every step
// works on an open folder, so a folder renamed meanwhile cannot redirect it.
// A dangling link is refused rather than creating a file somewhere
// unexpected.
void ResolveOutput(const fs::path& path, Target& t, WalkedFolders::Held* held,
                   bool name_unseen) {
  if (path.empty()) FailText("cannot write", path, "empty path", ENOENT);
  const auto [folder, first] = SplitLinkText(path.string());
  if (IsFolderName(first)) Fail("cannot write", path, EISDIR);
  int links = 0;
  if (!OpenOutputFolder(t.dir, folder, path, links, held)) Fail("cannot write", path, errno);
  t.name = first;
  t.looked = false;
  if (name_unseen) {
    // Taken as new: the name is given only where nothing is (EEXIST then).
    t.looked = true;
    t.at_name.reset();
    return;
  }
  fs::path hop = path;  // where we are, as text for messages
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (Sys().fstatat(t.dir.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int e = errno;
      if (e == ENOENT && hops > 0) {
        FailText("cannot write", path, "dangling symbolic link to '" + hop.string() + "'", ENOENT);
      }
      if (e != ENOENT) Fail("cannot write", path, e);
      t.looked = true;  // a new file
      t.at_name.reset();
      return;
    }
    if (!S_ISLNK(st.st_mode)) {
      t.looked = true;
      t.at_name = st;
      return;
    }
    if (hops >= kMostLinks || ++links > kMostLinks) Fail("cannot write", path, ELOOP);
    const std::string text = FollowableLink(t.dir.get(), t.name, st, path, hop.string());
    const auto [link_folder, link_name] = SplitLinkText(text);
    const std::string where = hop.parent_path().empty() ? "" : hop.parent_path().string() + "/";
    hop = fs::path(text).is_absolute() ? fs::path(text) : hop.parent_path() / text;
    if (IsFolderName(link_name)) {
      FailText("will not replace", path, "'" + hop.string() + "' is a directory", EISDIR);
    }
    if (!link_folder.empty()) {
      const int next = OpenFolderChecked(t.dir.get(), link_folder, where, path, links);
      if (next < 0) {
        const int e = errno;
        if (e == ENOENT) {
          FailText("cannot write", path, "dangling symbolic link to '" + hop.string() + "'",
                   ENOENT);
        }
        Fail("cannot write", path, e);
      }
      t.dir.Adopt(next);
    }
    t.name = link_name;
  }
}

// The regular file that `t` replaces, if any; refuses what must not be replaced.
// Takes what ResolveOutput just found at the name rather than looking again.
void FindOld(Target& t, const fs::path& path, bool replace) {
  struct stat st;
  bool there = false;
  if (t.looked) {
    t.looked = false;
    there = t.at_name.has_value();
    if (there) st = *t.at_name;
  } else if (Sys().fstatat(t.dir.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    there = true;
  } else if (errno != ENOENT) {
    Fail("cannot write", path, errno);
  }
  if (!there) return;
  // Renaming over a device node or a FIFO would swap out the node itself.
  if (!S_ISREG(st.st_mode)) FailNotRegular("will not replace", path, KindOfMode(st.st_mode));
  if (!replace) Fail("will not replace", path, EEXIST);
  t.old = st;
}

bool SameName(const Target& a, const Target& b) {
  if (a.name != b.name) return false;
  struct stat x, y;
  if (Sys().fstat(a.dir.get(), &x) != 0 || Sys().fstat(b.dir.get(), &y) != 0) {
    Fail("cannot write", a.shown, errno);
  }
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace lumenwick::stream::publishing

namespace lumenwick::stream {

using namespace publishing;

WalkedFolders::WalkedFolders() : held_(std::make_unique<Held>()) {}
WalkedFolders::~WalkedFolders() = default;

void CheckOutputFolder(const std::filesystem::path& path) {
  Target t;
  t.shown = path;
  ResolveOutput(path, t);
}

}  // namespace lumenwick::stream
