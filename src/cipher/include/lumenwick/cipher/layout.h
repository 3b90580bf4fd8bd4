#pragma once
// What the users of the file layout share besides its sizes (check_word.h):
// the per-block report and a decryption's outcome. The layout itself is
// written once, by the stream of lumenwick/stream/stream.h.
#include <cstdint>
#include <functional>
#include <string_view>

namespace lumenwick::cipher {

// Called after every block with the block's start offset i and the start of
// the last block. It may throw to abandon the transform (the exception passes
// through unchanged).
using BlockReport = std::function<void(std::int64_t i, std::int64_t last)>;

// Refused (wrong password or damaged file) is an outcome, not an exception.
enum class DecryptStatus { kOk, kRefused };

namespace detail {
// True when some character of the password has a negative (double-byte)
// code: only such passwords have blocks that may not decrypt back.
bool HasNegativeCode(std::u16string_view password);
}  // namespace detail

}  // namespace lumenwick::cipher
