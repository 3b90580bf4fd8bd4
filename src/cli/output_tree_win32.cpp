#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "lumenwick/cli/output_tree.h"
#include "lumenwick/stream/text.h"

// The API opens and makes nothing relative to a folder's handle short of
// the native calls: each folder below DIR is made by its path, once a run,
// and the output is opened by its path as any single output is (a reparse
// point on the way is the system's to follow).
namespace lumenwick::cli {

struct OutputTree::Held {
  std::filesystem::path dir;
  std::mutex mutex;
  std::set<std::filesystem::path::string_type> made;
};

OutputTree::OutputTree(std::string dir) : held_(std::make_unique<Held>()) {
  held_->dir = stream::PathFromUtf8(dir);
}

OutputTree::~OutputTree() = default;

std::unique_ptr<stream::OutputFile> OutputTree::Output(const std::string& relative,
                                                       const std::string& shown, bool replace,
                                                       stream::StopRequested stop,
                                                       stream::PhaseReport report,
                                                       stream::WalkedFolders* run) {
  const std::filesystem::path path = held_->dir / stream::PathFromUtf8(relative);
  const std::filesystem::path folder = path.parent_path();
  {
    std::lock_guard hold(held_->mutex);
    if (held_->made.count(folder.native()) == 0) {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) {
        throw stream::FileError("cannot write '" + shown + "': cannot make the folder '" +
                                    stream::PathToUtf8(folder) + "': " + ec.message(),
                                0);
      }
      held_->made.insert(folder.native());
    }
  }
  return std::make_unique<stream::OutputFile>(stream::PathFromUtf8(shown), replace,
                                              std::move(stop), std::move(report), run);
}

}  // namespace lumenwick::cli
