/*
 * Lists a root depth first into one flat vector: each folder's entries are sorted by name, and a
 * real folder is directly followed by what lies below it. Walk gathers the problems in a list of
 * its own and decides from it whether the root itself failed. Open and InPlaceOutput go by the
 * shown path alone and ignore the Listed entry. The roots sit in Held beside the mutex, which a
 * walk holds from start to end.
 */
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "lumenwick/cli/walk.h"
#include "lumenwick/stream/file_io_win32.h"
#include "lumenwick/stream/text.h"

// Folders are listed with FindFirstFileExW; a reparse point (a symbolic link,
// a junction, a mount point) is listed as a link and never entered. Files
// are opened by their path: the API opens no file relative to a folder's
// handle short of the native calls.
namespace lumenwick::cli {

namespace {

std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "\\" + name;
}

std::string Utf8(const wchar_t* text) {
  const std::wstring w = text;
  return stream::Utf16ToUtf8(std::u16string(w.begin(), w.end()));
}

std::string Words(DWORD error) {
  wchar_t* text = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = text ? Utf8(text) : "error " + std::to_string(error);
  if (text) ::LocalFree(text);
  // System messages end in a full stop and a line break, so "Access is denied.\r\n" becomes
  // "Access is denied" and fits inside a longer line.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) {
    words.pop_back();
  }
  return words;
}

}  // namespace

struct FolderWalk::Held {
  std::vector<std::string> roots;
  std::mutex mutex;

  // The prefix is relative to the root and empty for the root itself, so a problem with an empty
  // path means the root could not be listed.
  void List(const std::filesystem::path& root, const std::string& prefix, std::size_t index,
            std::vector<Listed>& entries, std::vector<Problem>& problems) {
    const std::filesystem::path folder =
        prefix.empty() ? root : root / stream::PathFromUtf8(prefix);
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileExW(stream::win32::NativePath(folder / L"*").c_str(),
                                        FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
        problems.push_back({prefix, "it vanished while the run walked its folder", true});
      } else {
        problems.push_back({prefix, "cannot read the folder: " + Words(e)});
      }
      return;
    }
    std::vector<Listed> here;
    do {
      const std::string name = Utf8(found.cFileName);
      // Kept, "." would send the recursion into the same folder without end.
      if (name == "." || name == "..") continue;
      Listed l;
      l.relative = Join(prefix, name);
      l.name = name;
      l.folder = index;
      const DWORD a = found.dwFileAttributes;
      // Tested first, since a junction carries the directory bit too and would otherwise be
      // entered, perhaps in a circle.
      if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        l.kind = stream::FileKind::kSymbolicLink;
      } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
        l.kind = stream::FileKind::kDirectory;
      } else if (a & FILE_ATTRIBUTE_DEVICE) {
        l.kind = stream::FileKind::kDevice;
      } else {
        l.kind = stream::FileKind::kFile;
        // Widened before the shift, which a 32-bit value cannot take: high 1 and low 5 give
        // 4294967301.
        l.size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
      }
      here.push_back(std::move(l));
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    // Ordered by UTF-8 bytes, not by locale or case: "B" comes before "a".
    std::sort(here.begin(), here.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    for (Listed& l : here) {
      const bool folder_below = l.kind == stream::FileKind::kDirectory;
      // Copied before the move empties the entry; the recursion still needs it.
      const std::string relative = l.relative;
      entries.push_back(std::move(l));
      if (folder_below) List(root, relative, index, entries, problems);
    }
  }
};

FolderWalk::FolderWalk() : held_(std::make_unique<Held>()) {}
// Defaulted here, where Held is complete, as its unique_ptr needs to delete it.
FolderWalk::~FolderWalk() = default;

bool FolderWalk::Walk(const std::string& root, std::vector<Listed>& entries,
                      std::vector<Problem>& problems, std::string& error) {
  std::lock_guard hold(held_->mutex);
  held_->roots.push_back(root);
  std::vector<Problem> found;
  held_->List(stream::PathFromUtf8(root), "", held_->roots.size() - 1, entries, found);
  // A root that fails returns before any descent, so its problem can only be the first. The
  // caller's two lists are then unchanged, but the root keeps its index.
  if (!found.empty() && found.front().relative.empty()) {
    error = found.front().words;
    return false;
  }
  problems.insert(problems.end(), found.begin(), found.end());
  return true;
}

std::unique_ptr<stream::StreamSource> FolderWalk::Open(const Listed&, const std::string& shown,
                                                       std::string& why) {
  // Only a FileError turns into null with its reason; other exceptions pass through.
  try {
    return stream::OpenFileSource(stream::PathFromUtf8(shown));
  } catch (const stream::FileError& e) {
    why = e.what();
    return nullptr;
  }
}

}  // namespace lumenwick::cli

namespace lumenwick::cli {

// By its path, as every file here is opened; the publish still replaces
// only the file read.
std::unique_ptr<stream::OutputFile> FolderWalk::InPlaceOutput(const Listed&,
                                                              const std::string& shown,
                                                              const stream::StreamSource& read,
                                                              stream::StopRequested stop,
                                                              stream::PhaseReport report) {
  const auto path = stream::PathFromUtf8(shown);
  auto out = std::make_unique<stream::OutputFile>(path, /*replace=*/true, std::move(stop),
                                                  std::move(report));
  out->ReadFrom(path, read);
  return out;
}

// The hook is dropped and a step does nothing here, so setting one has no effect.
void detail::OnWalkStepForTesting(WalkStepHook) {}
void detail::WalkStep(const char*, const std::string&) {}

}  // namespace lumenwick::cli
