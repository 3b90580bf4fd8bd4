#pragma once
// Folders walked by descriptor, as -r walks them: each folder is opened
// relative to the one that lists it, never through a link, and checked to be
// the folder that was listed; each file found is opened the same way later.
// A folder swapped for a link while a run walks it is never followed, and an
// entry that vanishes or changes is told for that entry alone (walk_posix.cpp,
// walk_win32.cpp).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/file_kind.h"
#include "lumenwick/stream/stream.h"

namespace lumenwick::cli {

class FolderWalk {
 public:
  struct Listed {
    std::string relative;                              // below the root, in the platform's form
    stream::FileKind kind = stream::FileKind::kOther;  // as listed, links not followed
    stream::FileId id;
    std::uint64_t size = 0;
    std::size_t folder = 0;  // where it was listed
    std::string name;
  };
  // An entry that could not be walked: its path below the root and why.
  struct Problem {
    std::string relative;
    std::string words;
    bool vanished = false;  // gone while the run walked: nothing to do for it
  };

  FolderWalk();
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // Lists everything below `root` (links to folders not followed), each
  // folder's entries in the order of their names, a folder's own entries
  // right after it. False, with the system's words in `error`, when the
  // root itself cannot be listed.
  bool Walk(const std::string& root, std::vector<Listed>& entries, std::vector<Problem>& problems,
            std::string& error);

  // Opens a listed regular file as an input, relative to its folder, every
  // folder on the way and the file itself checked to be the one listed; its
  // messages name it `shown`. Null, with the reason in `why`, when it cannot.
  // Safe from several threads.
  std::unique_ptr<stream::StreamSource> Open(const Listed& file, const std::string& shown,
                                             std::string& why);

  // The output of an in-place run over `file`, whose input `read` Open
  // gave: in the folder as walked (on POSIX by its descriptor, never by a
  // path again), over that file only. Throws stream::FileError.
  std::unique_ptr<stream::OutputFile> InPlaceOutput(const Listed& file, const std::string& shown,
                                                    const stream::StreamSource& read,
                                                    stream::StopRequested stop,
                                                    stream::PhaseReport report);

  struct Held;

 private:
  std::unique_ptr<Held> held_;
};

namespace detail {
// Test seam: called with the name just before each folder or file of a walk
// is opened by name ("folder" while listing, "again" when a folder let go
// is opened anew, "file" for an input), so a test can swap it right there.
// The output tree below -O DIR calls it too ("output folder" before a
// folder is made and opened, "output again" when one let go is opened anew).
using WalkStepHook = void (*)(const char* step, const std::string& name);
void OnWalkStepForTesting(WalkStepHook hook);
void WalkStep(const char* step, const std::string& name);
}  // namespace detail

}  // namespace lumenwick::cli
