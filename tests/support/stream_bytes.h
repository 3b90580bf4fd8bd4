#pragma once
// Bytes in memory encrypted, decrypted and checked through the stream the
// programs run, over a memory source and a positional or sequential sink.
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "lumenwick/cipher/check_word.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/decrypt_status.h"
#include "lumenwick/stream/memory_stream.h"
#include "lumenwick/stream/stream.h"

namespace lumenwick::test {

// The positional kind uses a MemorySink built with its length, the sequential one an AppendSink
// that is told none.
enum class SinkKind { kPositional, kSequential };

// n bytes, the same for the same seed.
inline std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A call per block with the block's start offset i and the start of the last
// block, as the rules make it; it may throw to abandon the transform.
using BlockReport = std::function<void(std::int64_t i, std::int64_t last)>;

// A piece report as the per-block calls it stands for.
inline stream::PieceReport PerBlock(const BlockReport& r) {
  if (!r) return {};
  return [r](std::int64_t first, std::int64_t count, std::int64_t last) {
    for (std::int64_t k = 0; k < count; ++k) r(first + 4 * k, last);
  };
}

inline std::vector<std::uint8_t> EncryptBytes(std::span<const std::uint8_t> plain,
                                              std::u16string_view password,
                                              const cipher::Keys& keys,
                                              const stream::StreamOptions& options = {},
                                              SinkKind kind = SinkKind::kPositional) {
  stream::MemorySource source(plain);
  if (kind == SinkKind::kSequential) {
    stream::AppendSink sink;
    stream::EncryptStream(source, sink, password, keys, options);
    return sink.bytes();
  }
  // The length has to be known before the run: the padded text and 4 bytes more.
  stream::MemorySink sink(cipher::PaddedLength(plain.size()) + 4);
  stream::EncryptStream(source, sink, password, keys, options);
  return sink.Take();
}

inline std::vector<std::uint8_t> EncryptBytes(std::span<const std::uint8_t> plain,
                                              std::u16string_view password) {
  return EncryptBytes(plain, password, cipher::DeriveKeys(password));
}

struct Decrypted {
  cipher::DecryptStatus status = cipher::DecryptStatus::kRefused;
  std::vector<std::uint8_t> plain;  // empty when refused
};

inline Decrypted DecryptBytes(std::span<const std::uint8_t> file, std::u16string_view password,
                              const cipher::Keys& keys, const stream::StreamOptions& options = {},
                              SinkKind kind = SinkKind::kPositional) {
  stream::MemorySource source(file);
  Decrypted d;
  if (kind == SinkKind::kSequential) {
    stream::AppendSink sink;
    d.status = stream::DecryptStream(source, sink, password, keys, options).status;
    // Whatever a refused run had already written is dropped here.
    if (d.status == cipher::DecryptStatus::kOk) d.plain = sink.bytes();
    return d;
  }
  // The sizes are unsigned, so a file of 4 bytes or fewer gets length 0 instead of wrapping round;
  // 20 bytes give 16.
  stream::MemorySink sink(file.size() > 4 ? file.size() - 4 : 0);
  d.status = stream::DecryptStream(source, sink, password, keys, options).status;
  if (d.status == cipher::DecryptStatus::kOk) d.plain = sink.Take();
  return d;
}

inline bool CheckBytes(std::span<const std::uint8_t> file, const cipher::Keys& keys,
                       const stream::StreamOptions& options = {}) {
  stream::MemorySource source(file);
  return stream::CheckStream(source, keys, options);
}

}  // namespace lumenwick::test
