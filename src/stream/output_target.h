#pragma once
// Where an output goes: the folder and name that get it, links followed
// under the shared folders' rules, and what is there now. The folders of a
// run over many outputs are walked once (WalkedFolders::Held).
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "descriptor.h"
#include "lumenwick/stream/file_io.h"

namespace lumenwick::stream {

struct WalkedFolders::Held {
  std::shared_mutex mutex;  // the workers mostly only look up
  // The folder's text as given: its walked descriptor, shared with the
  // outputs in it (one let go here closes once the last of them is done).
  std::map<std::string, std::shared_ptr<const publishing::Fd>> folders;
  std::once_flag umask_read;
  mode_t umask = 0;
};

namespace publishing {

struct Target {
  std::filesystem::path shown;  // the path as the caller gave it, for messages
  Fd dir;                       // the folder that gets the output, held open
  std::string name;
  std::optional<struct stat> old;  // the regular file being replaced
  bool looked = false;             // `at_name` holds what the name was found to be
  std::optional<struct stat> at_name;
  std::optional<mode_t> umask;    // read once for a run over many
  Fd lock;                        // holds the lock on `old` against other runs
};

// What the user owns, as the kernel compares it for links and files.
bool OwnedByCaller(const struct stat& st);
FileStamp StampOf(const struct stat& st);

// Opens `folder` ("" for the current folder) relative to `from` (AT_FDCWD
// or a folder descriptor) for reading; -1 and errno on failure.
int OpenFolder(int from, const std::string& folder);

// Finds the folder and name that get the output at `path` (see the .cpp).
// `name_unseen` leaves the name unlooked at, for an output that must be new
// and whose name the caller looked at already: it is given atomically only
// where nothing is, and what came meanwhile (a link too) is EEXIST then.
void ResolveOutput(const std::filesystem::path& path, Target& t,
                   WalkedFolders::Held* held = nullptr, bool name_unseen = false);

// The regular file that `t` replaces, if any; refuses what must not be
// replaced, and anything there without `replace` (EEXIST).
void FindOld(Target& t, const std::filesystem::path& path, bool replace);

// Whether two targets name one place: the same folder and name.
bool SameName(const Target& a, const Target& b);

}  // namespace publishing
}  // namespace lumenwick::stream
