#pragma once
// The failures of writing and publishing an output, as FileError with the
// path and the cause.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "lumenwick/stream/file_io.h"

namespace lumenwick::stream::publishing {

[[noreturn]] void Fail(const std::string& action, const std::filesystem::path& path,
                       int error_number);
[[noreturn]] void FailText(const std::string& action, const std::filesystem::path& path,
                           const std::string& reason, int error_number);
// What is at `path` (its mode) is not a regular file.
[[noreturn]] void FailNotRegular(const std::string& action, const std::filesystem::path& path,
                                 mode_t mode);
// The file at the output's name is not the file the run read.
[[noreturn]] void FailNotTheFileRead(const std::filesystem::path& path, const FileStamp& now,
                                     const FileStamp& read);

}  // namespace lumenwick::stream::publishing
