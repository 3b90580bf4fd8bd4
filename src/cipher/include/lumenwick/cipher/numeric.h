#pragma once
// The numeric rules every word operation is built from.
#include <cstdint>

namespace lumenwick::cipher {

std::int32_t ToInt32(double x);  // nearest, ties to even; OverflowError outside int32
std::int32_t ToByte(double x);   // the same; OverflowError outside 0..255
double Floor(double x);
std::int32_t IntMod(double a, double b);  // sign of a; DivisionByZeroError for b = 0
std::int32_t IntDiv(double a, double b);  // truncated toward zero
std::int32_t IntXor(double a, double b);  // 32-bit two's complement

}  // namespace lumenwick::cipher
