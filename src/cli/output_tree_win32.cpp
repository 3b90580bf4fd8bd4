#include <windows.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "lumenwick/cli/output_tree.h"
#include "lumenwick/stream/file_io_win32.h"
#include "lumenwick/stream/text.h"

// The API opens and makes nothing relative to a folder's handle short of
// the native calls: each folder below DIR is made by its path, once a run,
// checked then to be no reparse point (a link, a junction), as the walk
// enters none, and the output is opened by its path as any single output
// is: a folder swapped later is the system's to follow.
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
      const auto cannot_make = [&](const std::filesystem::path& at, const std::string& why) {
        return stream::FileError("cannot write '" + shown + "': cannot make the folder '" +
                                     stream::PathToUtf8(at) + "': " + why,
                                 0);
      };
      // DIR as the user named it (a link given there is followed), then
      // each folder below it one at a time, none of them a reparse point.
      std::error_code ec;
      std::filesystem::create_directories(held_->dir, ec);
      if (ec) throw cannot_make(held_->dir, ec.message());
      std::filesystem::path at = held_->dir;
      for (const auto& part : stream::PathFromUtf8(relative).parent_path()) {
        at /= part;
        const std::wstring native = stream::win32::NativePath(at);
        DWORD a = ::GetFileAttributesW(native.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) {
          if (!::CreateDirectoryW(native.c_str(), nullptr) &&
              ::GetLastError() != ERROR_ALREADY_EXISTS) {
            throw cannot_make(at, stream::win32::SystemMessage(::GetLastError()));
          }
          a = ::GetFileAttributesW(native.c_str());
        }
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
          throw stream::FileError("cannot write '" + shown + "': the folder '" +
                                      stream::PathToUtf8(at) +
                                      "' is a symbolic link, not followed",
                                  0);
        }
        if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
          throw cannot_make(at, stream::win32::SystemMessage(
                                    a == INVALID_FILE_ATTRIBUTES ? ::GetLastError()
                                                                 : ERROR_DIRECTORY));
        }
      }
      held_->made.insert(folder.native());
    }
  }
  return std::make_unique<stream::OutputFile>(stream::PathFromUtf8(shown), replace,
                                              std::move(stop), std::move(report), run);
}

}  // namespace lumenwick::cli
