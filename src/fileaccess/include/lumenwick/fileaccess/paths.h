#pragma once
// Path helpers. Paths are native strings (UTF-8 bytes on POSIX).
#include <string>

namespace lumenwick::fileaccess {

// True when `path` names a regular file that can be opened for reading.
// Directories, devices and FIFOs give false; it never blocks and never throws.
bool FileExists(const std::string& path) noexcept;

// The long form of an existing regular file's path: absolute, with every
// component spelled as the file system stores it (a component that does not
// exist exactly takes the first entry matching it without regard to case).
// Empty when no regular file matches.
std::string GetLpath(const std::string& path);

}  // namespace lumenwick::fileaccess
