#pragma once
// Word operations on doubles, exact for every finite input (not only 0..2^32-1).
#include <cstdint>
#include <string>

namespace lumenwick::cipher {

double Xor32(double a, double b);
double RotCommon(double a, std::int32_t s, std::int32_t h);
double Rotl(double a, double shift, std::int32_t h);
double Rotr(double a, double shift, std::int32_t h);
std::string Hex32(double a);  // 8 upper-case digits, or 4 when the high half is FFFF
// The rules' reverse of Hex32 serves only the CRC's text, which no caller
// takes (crc.h), so it has no function here.

}  // namespace lumenwick::cipher
