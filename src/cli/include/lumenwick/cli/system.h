#pragma once
// The few system services lumenwick-cli uses beside the run's file I/O, one
// file per platform (system_posix.cpp, system_win32.cpp). Paths are UTF-8.
#include <string>
#include <string_view>

#include "lumenwick/run/file_io.h"
#include "lumenwick/run/file_kind.h"

namespace lumenwick::cli {

// Whether fd is a terminal (on Windows: a console, not any character device).
bool IsTerminal(int fd);

// Writes all of `text` (UTF-8); a console gets it as UTF-16, so every
// character shows whatever its code page. False when the write failed.
bool WriteText(int fd, std::string_view text);

// Opens a file for reading: a descriptor, or -1 with errno set.
int OpenForReading(const std::string& path);

// The identity of the file fd reads, when it reads one.
bool IdentityOf(int fd, run::FileId& id);

// What is at a path: links are followed, and one that leads nowhere is
// kDanglingLink.
using Entry = run::FileKind;
// `error`, when given, gets errno for kNothing (ENOENT, ENOTDIR, EACCES, ...).
Entry Inspect(const std::string& path, int* error = nullptr);

// Whether anything at all is at the path, a dangling link included.
bool Exists(const std::string& path);

// Whether the file at the path may not be written by this program: no write
// permission for it (or a read-only file system), or on Windows the
// read-only attribute.
bool IsReadOnly(const std::string& path);

// The same file under both paths, or the same path once made absolute and
// normalised (for a file that does not exist yet).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace lumenwick::cli
