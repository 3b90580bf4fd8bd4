// The transform alone inside WebAssembly, for bench/web.sh: no file, no copy
// out, the row the engine chooses for an ASCII password.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "lumenwick/cipher/blocks.h"
#include "lumenwick/cipher/keys.h"

using namespace lumenwick;

// Seconds for `rounds` encryptions in place of `mib` MiB, decryptions if
// `decrypt` is not 0 (a call with two arguments passes 0); < 0 on a failure.
extern "C" EMSCRIPTEN_KEEPALIVE double lw_transform_bench(int mib, int rounds, int decrypt) {
  try {
    const std::u16string_view password = u"bench-Password1";
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(mib) << 20);
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 131);
    const cipher::Keys keys = cipher::DeriveKeys(password);
    const cipher::BlockSetup setup(password, keys, buf.size());
    const auto direction = decrypt ? cipher::Direction::kDecrypt : cipher::Direction::kEncrypt;
    const double start = emscripten_get_now();
    for (int r = 0; r < rounds; ++r) {
      cipher::TransformBlocks(direction, setup, 0, setup.blocks(), buf.data(),
                              buf.data());
    }
    return (emscripten_get_now() - start) / 1000;
  } catch (...) {
    return -1;
  }
}
