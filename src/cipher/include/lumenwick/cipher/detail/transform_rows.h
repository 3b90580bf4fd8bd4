#pragma once
// The block transform over ranges of whole blocks, for passwords whose
// character codes are all 1 to 255 (key bytes 0 to 255, no division by
// zero): every implementation is one row of a table, and the best one this
// CPU can run (or the one LUMENWICK_ROWS names) is chosen once. Passwords with
// other codes keep the per-block path, which carries their failures as the
// word rules give them.
#include <cstdint>
#include <memory>
#include <span>

namespace lumenwick::cipher {

enum class Direction { kEncrypt, kDecrypt };

namespace detail {

// floor(r / j) = (r * mul) >> shift for every r below 2^31, j from 1 to
// 2^31 - 1, as the lanes divide (reasoning in transform/transform_kernels.h).
struct LaneDivisor {
  std::uint32_t mul;
  std::uint32_t shift;
};
LaneDivisor MakeLaneDivisor(std::uint32_t j);

// What every block of one transform shares (keys, codes, N), prepared once.
class KernelSetup;
struct KernelSetupDeleter {
  void operator()(const KernelSetup* s) const;
};
using KernelSetupPtr = std::unique_ptr<const KernelSetup, KernelSetupDeleter>;

// Null unless the kernels apply: every code in 1..255, keys that are words,
// 1 <= n < 2^31 and a padded length (ciphertext length N) from 4 to below 10^18.
KernelSetupPtr MakeKernelSetup(std::span<const std::int32_t> codes, double key1, double key2,
                               std::uint64_t length);

// Blocks first .. first + count - 1 of the transform: `in` and `out` point at
// the first of them (4 bytes a block; they may be the same buffer, but not
// overlap otherwise). Encryption reads padded plaintext and writes
// ciphertext; decryption the other way round. Never fails.
using TransformKernel = void (*)(const KernelSetup& setup, Direction direction,
                                 std::int64_t first, std::int64_t count, const std::uint8_t* in,
                                 std::uint8_t* out);

struct TransformRow {
  const char* name;
  TransformKernel run;
  bool (*available)();
};

// Best first; the last two, the portable lanes and the per-block fast chain,
// are always available.
std::span<const TransformRow> TransformRows();
// The row of the run, as BestCrcRow chooses.
const TransformRow& BestTransformRow();

}  // namespace detail
}  // namespace lumenwick::cipher
