#pragma once
// A decryption's outcome besides its bytes.

namespace lumenwick::cipher {

// Refused (wrong password or damaged file) is an outcome, not an exception.
enum class DecryptStatus { kOk, kRefused };

}  // namespace lumenwick::cipher
