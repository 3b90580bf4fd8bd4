#pragma once
// Where an output goes on Windows: the file, links followed by the system,
// its folder and name, and what is there now.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "handle_win32.h"
#include "lumenwick/stream/file_io.h"

namespace lumenwick::stream::publishing {

struct Target {
  std::filesystem::path shown;  // the path as the caller gave it, for messages
  std::wstring native;          // the file itself, links followed, \\?\ form
  std::wstring folder;          // its folder, \\?\ form
  std::wstring name;            // its name in the folder
  std::optional<FileStamp> old;  // the regular file there when it was looked at
  Handle lock;                   // holds the run's lock on the old file
};

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info);

// The file at `native` now: 0, or the system's error (ERROR_FILE_NOT_FOUND
// when there is none).
DWORD StampAt(const std::wstring& native, FileStamp& stamp);

// Finds the file and folder of the output at `path`; refuses what is not a
// regular file, and anything there without `replace` (EEXIST).
void Resolve(const std::filesystem::path& path, bool replace, Target& t);

// The folder `folder` itself, for a name given later.
void ResolveFolder(const std::filesystem::path& folder, Target& t);

// Fails early, before anything is written, when the old file cannot be
// replaced because another program holds it open.
void RequireReplaceable(const Target& t);

// Locks the old file of `t` until `t` goes, against other runs.
void LockOld(Target& t);

bool SameName(const Target& a, const Target& b);

// The error of a call on a file another program holds open without
// letting it be deleted or renamed.
bool HeldOpen(DWORD e);

}  // namespace lumenwick::stream::publishing
