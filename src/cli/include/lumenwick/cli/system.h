#pragma once
// The few system services lumenwick-cli uses beside the run's file I/O, one
// file per platform (system_posix.cpp, system_win32.cpp). Paths are UTF-8.
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/file_kind.h"

namespace lumenwick::cli {

// Whether fd is a terminal (on Windows: a console, not any character device).
bool IsTerminal(int fd);

// Writes all of `text` (UTF-8); a console gets it as UTF-16, so every
// character shows whatever its code page. False when the write failed.
bool WriteText(int fd, std::string_view text);

// Opens a file for reading: a descriptor, or -1 with errno set.
int OpenForReading(const std::string& path);

// Reads up to n bytes (an interrupted read is tried again): how many, 0 at
// the end of input, or -1 with errno set.
long ReadSome(int fd, char* into, std::size_t n);

// Closes a descriptor this program opened.
void CloseFile(int fd);

// The identity of the file fd reads, when it reads one.
bool IdentityOf(int fd, stream::FileId& id);

// The identity of the regular file at a path (links followed), or of the
// one fd has open: false for anything else.
bool RegularFileAt(const std::string& path, stream::FileId& id);
bool RegularFileOn(int fd, stream::FileId& id);

// Raises the process's soft limit of open files to its hard limit, as far as
// the system lets it, and says how many more files may be open at once now.
std::size_t OpenFilesLeft();
// Makes room for `count` more open files in the process's table while it
// has one thread: grown later, with threads, each step of the table waits
// for the other threads (measured: a tenth of a second over 12,000 files).
void RoomForOpenFiles(std::size_t count);

// A run over many files notes the signals that end a program (SIGINT,
// SIGTERM, SIGHUP; Ctrl-C and Ctrl-Break on Windows) instead of dying of
// them, so it can end the file in progress cleanly and say where it stopped.
// An ignored SIGHUP (nohup) stays ignored.
void NoteEndingSignals();
int NotedSignal();  // 0: none yet
// Ends the program as the noted signal would have (its usual exit status).
[[noreturn]] void EndBySignal(int sig);
// The signal's name for a message: "SIGINT", "Ctrl-C", ...
const char* SignalName(int sig);

// Windows passes `*` and `?` to the program unexpanded (cmd has no globbing):
// the names in `folder` that match `pattern` (no folder parts), as the
// system matches them, in no set order. False where the shell expands them
// and a `*` is an ordinary character of a name.
bool ExpandsWildcards();
std::vector<std::string> NamesMatching(const std::string& folder, const std::string& pattern);

// What is at a path: links are followed, and one that leads nowhere is
// kDanglingLink.
using Entry = stream::FileKind;
// `error`, when given, gets errno for kNothing (ENOENT, ENOTDIR, EACCES, ...).
Entry Inspect(const std::string& path, int* error = nullptr);

// Whether the file at the path may not be written by this program: no write
// permission for it (or a read-only file system), or on Windows the
// read-only attribute.
bool IsReadOnly(const std::string& path);

// The same file under both paths, or the same path once made absolute and
// normalised (for a file that does not exist yet).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace lumenwick::cli
