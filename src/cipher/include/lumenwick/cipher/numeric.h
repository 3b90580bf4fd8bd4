#pragma once
// The numeric rules every word operation is built from.
#include <cmath>
#include <cstdint>

namespace lumenwick::cipher {

std::int32_t ToInt32(double x);  // nearest, ties to even; OverflowError outside int32
std::int32_t ToByte(double x);   // the same; OverflowError outside 0..255
double Floor(double x);
std::int32_t IntMod(double a, double b);  // sign of a; DivisionByZeroError for b = 0
std::int32_t IntDiv(double a, double b);  // truncated toward zero
std::int32_t IntXor(double a, double b);  // 32-bit two's complement

// Whether x is a whole number from 0 to 2^32 - 1, so the 32-bit paths may
// carry it.
inline bool IsWord(double x) { return x >= 0 && x <= 4294967295.0 && x == std::floor(x); }

// Lengths from 10^18 on would give reversed digits beyond int64; no file
// gets near that.
inline constexpr std::uint64_t kMaxLength = 1000000000000000000ull;

}  // namespace lumenwick::cipher
