// How the walk and the output tree hold folders by descriptor: the same
// flags (never through a link), the same identity, the same few kept open.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "lumenwick/stream/file_io.h"

namespace lumenwick::cli::detail {

inline constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
// A group's files come folder by folder, so a few suffice, and the
// descriptors stay few at any depth.
inline constexpr std::size_t kFoldersKeptOpen = 8;
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

inline stream::FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace lumenwick::cli::detail
