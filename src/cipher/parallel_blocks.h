#pragma once
// The whole-buffer transforms' blocks on the worker threads. Private to the core.
#include <cstdint>

#include "lumenwick/cipher/blocks.h"
#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/detail/chain.h"

namespace lumenwick::cipher::detail {

// Blocks 0 .. count-1 of one transform in pieces on the worker threads, the
// reports on the caller's thread in block order. A failing block's exception
// is rethrown once the blocks before it have been reported. `last_in`, when
// given, holds the last block's four input bytes (its padding) in place of
// `in`. With `crc`, the CRC-32 of the 4 * count output bytes is stored there,
// each piece's taken by the thread that wrote it while it is in its cache.
void RunBlocks(Direction direction, const BlockSetup& setup, std::int64_t count,
               const std::uint8_t* in, const std::uint8_t* last_in, std::uint8_t* out,
               const BlockReport& report, std::int64_t last_start, const Parallel& parallel,
               std::uint32_t* crc);

}  // namespace lumenwick::cipher::detail
