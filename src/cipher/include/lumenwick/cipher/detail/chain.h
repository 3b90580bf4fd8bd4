#pragma once
// The pieces of the block transforms, exposed for differential tests: the key
// byte, the reference chains (doubles, step by step, for every input), the
// fast chains (32-bit words) and the choice of path.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lumenwick/cipher/keys.h"

namespace lumenwick::cipher::detail {

// The decimal digits of v in reverse order, read back as a number (1200 -> 21).
// The text rule, as written.
std::uint64_t ReversedDigitsText(std::uint64_t v);
// The same by arithmetic. OverflowError when the result leaves int64.
std::uint64_t ReversedDigits(std::uint64_t v);

// ReversedDigits of a value that drops by 2 from block to block, kept up to
// date without division: v = high * 10^4 + low, and reversed, the four low
// digits (zero-padded) come first and the reversed high digits follow.
class ReversedDigitsCursor {
 public:
  explicit ReversedDigitsCursor(std::uint64_t v);  // OverflowError from 10^18 on
  std::uint64_t value() const { return table_[low_] * scale_ + high_reversed_; }
  void Step() {  // v -= 2; v >= 2
    if (low_ >= 2) {
      low_ -= 2;
    } else {
      low_ += 9998;
      --high_;
      Refresh();
    }
  }

 private:
  void Refresh();
  std::uint64_t high_;
  std::uint32_t low_;
  const std::uint16_t* table_ = nullptr;
  std::uint64_t scale_ = 1;
  std::uint64_t high_reversed_ = 0;
};

// k = IntMod(IntXor(IntDiv(r, j), a_j), 256), carried in 64 bits with the
// same truncation and sign rules. j >= 1.
std::int32_t KeyByte(std::uint64_t r, std::int64_t j, std::int32_t a_j);
// The same by multiplication where r < 2^32, as the fast path computes it.
std::int32_t KeyByteFast(std::uint64_t r, std::int64_t j, std::int32_t a_j);
// The same with the 32-bit rules (OverflowError once r leaves int32).
std::int32_t KeyByte32(double r, double j, std::int32_t a_j);

// What one block's chain needs besides its word.
struct BlockContext {
  double key1 = 0;
  double key2 = 0;
  std::int32_t k = 0;         // key byte
  std::int64_t i = 0;         // block start
  std::int64_t j = 1;         // character counter before it advances
  std::int32_t a_mirror = 0;  // A(n + 1 - j)
};

// Reference chains: y of the encryption chain for the input word w, z of the
// decryption chain for the stored word c.
double EncryptChain(double w, const BlockContext& b);
double DecryptChain(double c, const BlockContext& b);

// Fast chains, valid for k >= 0 and keys that are words. DivisionByZeroError
// for a_mirror = 0, like the reference.
std::uint32_t EncryptChainFast(std::uint32_t w, std::uint32_t key1, std::uint32_t key2,
                               std::int32_t k, std::int64_t i, std::int64_t j,
                               std::int32_t a_mirror);
std::uint32_t DecryptChainFast(std::uint32_t c, std::uint32_t key1, std::uint32_t key2,
                               std::int32_t k, std::int64_t i, std::int64_t j,
                               std::int32_t a_mirror);

enum class ChainPath {
  kAuto,       // fast chain where it applies, reference chain elsewhere
  kReference,  // reference chain and plain digit rule for every block
};

}  // namespace lumenwick::cipher::detail
