#pragma once
// Where a run's unnamed result is made before the Save question: in a folder
// whose file system has room for it, or, when none has, in the folder the
// user chooses first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumenwick::ui {

enum class ResultPlace {
  kTargetFolder,     // where the chosen name usually is: published by a link
  kTemporaryFolder,  // the target's file system is too full; a copy at the end
  kAskFirst,         // neither holds it: the Save dialog before the transform
};

// The most bytes the result of Command1(index) on a target of `target_size`
// bytes can take: the encrypted file exactly, the plain data at most.
std::uint64_t ResultSizeBound(int index, std::uint64_t target_size);

// The target's folder when its file system has `size` bytes free, else the
// temporary folder when that has, else kAskFirst. A free space that cannot
// be read counts as enough: the write then finds out.
ResultPlace ChooseResultPlace(const std::filesystem::path& target_folder, std::uint64_t size);

namespace detail {
// Test seam: the bytes free for an unprivileged user in a folder (nullopt:
// not known); an empty function restores the system's answer.
void FreeSpaceForTesting(
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space);
}  // namespace detail

}  // namespace lumenwick::ui
