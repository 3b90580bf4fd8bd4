#pragma once
// The folders below -O DIR of a run over many files: DIR is opened once, as
// the user named it, and every folder below it is made and opened relative
// to the folder that holds it, never through a link, and checked to be the
// folder first opened each time it is opened again; each output is made and
// named in its folder by that descriptor. A folder below DIR swapped for a
// link while the run writes cannot lead an output out of DIR, and a folder
// that cannot be made fails only the files in it (output_tree_posix.cpp,
// output_tree_win32.cpp).
#include <memory>
#include <string>

#include "lumenwick/stream/file_io.h"

namespace lumenwick::cli {

class OutputTree {
 public:
  // `dir` as given to -O; nothing is made or opened before the first output.
  explicit OutputTree(std::string dir);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The output at `relative` below DIR ('/' between its folders, the name
  // last), its folders made as needed; `shown` names it in messages, `run`
  // is the run's, as for stream::OutputFile::InOpenFolder. Throws
  // stream::FileError. Safe from several threads.
  std::unique_ptr<stream::OutputFile> Output(const std::string& relative, const std::string& shown,
                                             bool replace, stream::StopRequested stop,
                                             stream::PhaseReport report,
                                             stream::WalkedFolders* run);

  struct Held;

 private:
  std::unique_ptr<Held> held_;
};

}  // namespace lumenwick::cli
