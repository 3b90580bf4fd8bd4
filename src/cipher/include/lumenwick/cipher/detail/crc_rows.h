#pragma once
// Every CRC-32 implementation is one row of a table; the best one this CPU
// can run, or the one LUMENWICK_ROWS names (implementation_choice.cpp), is chosen once. Exposed so that tests and benchmarks can hold every
// available row against the bytewise update.
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumenwick::cipher::detail {

// crc: the CRC-32 of the bytes before `data` (0 for none); returns the CRC-32
// of those bytes followed by data[0 .. size).
using Crc32Update = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t* data,
                                      std::size_t size);

struct CrcRow {
  const char* name;
  Crc32Update update;
  bool (*available)();  // this CPU (and OS) can run it
};

// Best first; the last row is the portable one and always available.
std::span<const CrcRow> CrcRows();
// The row of the run: the first available one, unless LUMENWICK_ROWS names
// another (read on the first call of this or BestTransformRow).
const CrcRow& BestCrcRow();

}  // namespace lumenwick::cipher::detail
