#include "lumenwick/ui/result_place.h"

#include <system_error>
#include <utility>

#include "lumenwick/cipher/check_word.h"

namespace lumenwick::ui {
namespace {

std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>& FreeSpaceSeam() {
  static std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> seam;
  return seam;
}

std::optional<std::uint64_t> FreeSpace(const std::filesystem::path& folder) {
  if (FreeSpaceSeam()) return FreeSpaceSeam()(folder);
  std::error_code ec;
  const std::filesystem::space_info info = std::filesystem::space(folder, ec);
  if (ec) return std::nullopt;
  return info.available;
}

// An unknown free space passes, so a target folder that cannot be queried is chosen without trying
// the temporary one.
bool Holds(const std::filesystem::path& folder, std::uint64_t size) {
  const std::optional<std::uint64_t> free = FreeSpace(folder);
  return !free || *free >= size;
}

}  // namespace

std::uint64_t ResultSizeBound(int index, std::uint64_t target_size) {
  // The encrypted file: the padded data and the check word. The plain data
  // is at most the file less its check word: a ciphertext whose length is
  // no multiple of 4 keeps a last byte of 0, a pad count of 0.
  if (index == 0) return cipher::PaddedLength(target_size) + 4;
  // The test keeps the unsigned subtraction from wrapping: 100 bytes give 96, 3 give 0.
  return target_size > 4 ? target_size - 4 : 0;
}

ResultPlace ChooseResultPlace(const std::filesystem::path& target_folder, std::uint64_t size) {
  if (Holds(target_folder, size)) return ResultPlace::kTargetFolder;
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  // On an error temp is empty; its unreadable free space would count as enough without the ec
  // test.
  if (!ec && Holds(temp, size)) return ResultPlace::kTemporaryFolder;
  return ResultPlace::kAskFirst;
}

namespace detail {
void FreeSpaceForTesting(
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space) {
  FreeSpaceSeam() = std::move(free_space);
}
}  // namespace detail

}  // namespace lumenwick::ui
