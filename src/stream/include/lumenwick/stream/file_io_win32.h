#pragma once
// What the Windows files of both front ends share with the run's file I/O.
// Included by *_win32.cpp files only.
#include <windows.h>

#include <filesystem>
#include <string>

namespace lumenwick::stream::win32 {

// The absolute \\?\ form of a path, so paths past MAX_PATH work; device
// paths (\\.\NUL, \\.\pipe\...) stay as they are.
std::wstring NativePath(const std::filesystem::path& path);

// errno for a system error code (EIO for those without a close match).
int ErrnoOf(DWORD error);

// The system's text for an error code, as UTF-8, without its full stop.
std::string SystemMessage(DWORD error);

}  // namespace lumenwick::stream::win32
