#pragma once
// The files of a run over several FILEs and folders, and where each result
// goes: worked out, and checked against each other, before the first write.
#include <string>
#include <vector>

#include <memory>
#include <optional>

#include "lumenwick/cli/args.h"
#include "lumenwick/cli/walk.h"
#include "lumenwick/stream/file_io.h"

namespace lumenwick::cli {

// FILE arguments with `*` or `?` in their last part become the names that
// match, in the order of their names, where the system leaves that to the
// program (Windows). Returns a usage error, or "" when all went well.
std::string ExpandWildcards(Options& o);

struct Job {
  std::string input;
  std::string output;  // empty for check
  std::string below_output_dir;  // with -O: the output's path below DIR
  bool regular = false;  // the input is a regular file (links followed), `id`
  stream::FileId id;
  std::optional<FolderWalk::Listed> listed;  // found by -r: opened through the walk
};

// The files of a batch run and where each result goes.
struct Skipped {
  std::string path;
  std::string reason;  // "a symbolic link, not followed", "a FIFO", ...
};

struct Batch {
  std::vector<Job> jobs;
  std::vector<std::string> notes;  // entries of folders that are skipped, and why
  std::vector<Skipped> skipped_entries;
  std::vector<Skipped> unwalked;  // entries that could not be walked: each a failure
  std::shared_ptr<FolderWalk> walk;
  // -O DIR was not there when the run was planned: no output can be there
  // yet, so no name below it is looked at before it is written (a name
  // taken meanwhile is refused as it is given, without -f).
  bool outputs_new = false;
  int skipped = 0;
  std::string error;  // a usage error: nothing may be written
};

// Folders are walked only with -r, in the order of their names, links not
// followed, special files skipped with a note. Refuses two inputs with one
// output and an output that is one of the inputs (unless it is its own,
// with --in-place).
Batch PlanFiles(const Options& o);

}  // namespace lumenwick::cli
