#pragma once
// Cuts a fuzzer's input into a password and the bytes that follow it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumenwick::fuzz {

struct Input {
  std::uint8_t flags = 0;
  std::u16string password;
  std::span<const std::uint8_t> rest;
};

// Byte 0: flags; byte 1: password length in UTF-16 units (0..31); then two
// bytes per unit, low byte first; then the rest.
inline Input Split(const std::uint8_t* data, std::size_t size) {
  Input in;
  std::size_t at = 0;
  if (at < size) in.flags = data[at++];
  const std::size_t units = at < size ? data[at++] % 32 : 0;
  for (std::size_t u = 0; u < units && at + 1 < size; ++u, at += 2) {
    in.password.push_back(static_cast<char16_t>(data[at] | data[at + 1] << 8));
  }
  in.rest = std::span(data + at, size - at);
  return in;
}

}  // namespace lumenwick::fuzz
