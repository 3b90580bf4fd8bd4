// The table of CRC-32 rows. A new implementation is one file and one row here.
#include "lumenwick/cipher/detail/crc_rows.h"

#include <array>

#include "crc_kernels.h"

namespace lumenwick::cipher::detail {
namespace {

bool Always() { return true; }

constexpr CrcRow kRows[] = {
#if defined(__x86_64__) || defined(__i386__)
    {"vpclmul512", crc::Vpclmul512, crc::HasVpclmul512},
    {"vpclmul256", crc::Vpclmul256, crc::HasVpclmul256},
    {"pclmul", crc::Pclmul, crc::HasPclmul},
#endif
    {"slice8", crc::Slice8, Always},
};

}  // namespace

std::span<const CrcRow> CrcRows() { return kRows; }

}  // namespace lumenwick::cipher::detail
