#pragma once
// The failures of writing and publishing an output, as FileError with the
// path and the cause, on every system.
#include <filesystem>
#include <string>

#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/file_kind.h"

namespace lumenwick::stream::publishing {

[[noreturn]] void Fail(const std::string& action, const std::filesystem::path& path,
                       int error_number);
[[noreturn]] void FailText(const std::string& action, const std::filesystem::path& path,
                           const std::string& reason, int error_number);
// What is at `path` (of `kind`) is not a regular file.
[[noreturn]] void FailNotRegular(const std::string& action, const std::filesystem::path& path,
                                 FileKind kind);
// The file at the output's name is not the file the run read.
[[noreturn]] void FailNotTheFileRead(const std::filesystem::path& path, const FileStamp& now,
                                     const FileStamp& read);
// Another program has the file open and did not allow it to be deleted or
// renamed meanwhile, which replacing it needs.
[[noreturn]] void FailHeldOpen(const std::filesystem::path& path);

}  // namespace lumenwick::stream::publishing
