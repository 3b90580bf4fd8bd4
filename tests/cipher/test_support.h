#pragma once
// Shared helpers of the cipher tests: random passwords of each kind, the
// layout's transforms over memory through the programs' stream, and a
// printable outcome of a transform.
#include <cstdint>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "../support/stream_bytes.h"
#include "lumenwick/cipher/crc.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/decrypt_status.h"

namespace lumenwick::cipher::testing {

using test::BlockReport;

enum class Kind { kAscii, kKatakana, kAccents, kKanji, kMixed, kWithNul };

inline std::u16string RandomPassword(std::mt19937_64& rng, Kind kind, std::size_t max_len = 12) {
  const std::size_t n = 1 + rng() % max_len;
  std::u16string p;
  auto pick = [&](Kind k) -> char16_t {
    switch (k) {
      case Kind::kAscii:
        return static_cast<char16_t>(0x20 + rng() % 95);
      case Kind::kKatakana:
        return static_cast<char16_t>(0xFF61 + rng() % 63);
      case Kind::kAccents: {  // Latin letters with accents; not U+00D7, U+00F7 (double-byte)
        const auto u = static_cast<char16_t>(0xC0 + rng() % 64);
        return u == 0xD7 || u == 0xF7 ? u'\x00E9' : u;
      }
      case Kind::kKanji:
        return static_cast<char16_t>(0x4E00 + rng() % 0x5000);
      default:
        return u'?';
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (kind == Kind::kMixed || kind == Kind::kWithNul) {
      p += pick(static_cast<Kind>(rng() % 4));
    } else {
      p += pick(kind);
    }
  }
  if (kind == Kind::kWithNul) p[rng() % n] = u'\0';
  return p;
}

inline std::vector<std::uint8_t> RandomBytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// "ok:<bytes>", "refused" or the failure's type, so that two paths can be
// compared outcome for outcome.
template <typename F>
std::string Outcome(F&& f) {
  try {
    const auto bytes = f();
    return "ok:" + std::string(bytes.begin(), bytes.end());
  } catch (const OverflowError&) {
    return "OverflowError";
  } catch (const DivisionByZeroError&) {
    return "DivisionByZeroError";
  } catch (const FormatError&) {
    return "FormatError";
  } catch (const VerifyError&) {
    return "VerifyError";
  }
}

// The ciphertext followed by its check word, stored by the file format's rule
// (T = checksum xor Key2; from FFFF0000 on only the low half, then 00 00).
inline std::vector<std::uint8_t> WithCheckWord(std::vector<std::uint8_t> ciphertext,
                                               const Keys& keys) {
  std::uint32_t t = GetCRC(ciphertext) ^ static_cast<std::uint32_t>(keys.key2);
  if (t >= 0xFFFF0000u) t &= 0xFFFFu;
  for (int b = 0; b < 4; ++b) ciphertext.push_back(static_cast<std::uint8_t>(t >> (8 * b)));
  return ciphertext;
}

// The stream into memory; threads 0: as the machine allows, chunk 0: as the
// stream chooses. Decryption checks the password first, so that a refusal
// makes no report.
inline stream::StreamOptions Options(const BlockReport& report, detail::ChainPath path, int threads,
                                  std::size_t chunk) {
  stream::StreamOptions o;
  o.report = test::PerBlock(report);
  o.path = path;
  o.threads = threads;
  o.chunk = chunk;
  o.decrypt = stream::DecryptMode::kCheckFirst;
  return o;
}

inline std::vector<std::uint8_t> Encrypt(std::span<const std::uint8_t> plain,
                                         std::u16string_view password, const Keys& keys,
                                         const BlockReport& report = {},
                                         detail::ChainPath path = detail::ChainPath::kAuto,
                                         int threads = 0, std::size_t chunk = 0) {
  return test::EncryptBytes(plain, password, keys, Options(report, path, threads, chunk));
}

using DecryptResult = test::Decrypted;

inline DecryptResult Decrypt(std::span<const std::uint8_t> file, std::u16string_view password,
                             const Keys& keys, const BlockReport& report = {},
                             detail::ChainPath path = detail::ChainPath::kAuto, int threads = 0,
                             std::size_t chunk = 0) {
  return test::DecryptBytes(file, password, keys, Options(report, path, threads, chunk));
}

inline bool CheckPassword(std::span<const std::uint8_t> file, const Keys& keys) {
  return test::CheckBytes(file, keys);
}

inline std::vector<std::uint8_t> PlainOrRefused(const DecryptResult& r) {
  if (r.status == DecryptStatus::kRefused) return {'R', 'E', 'F'};
  return r.plain;
}

// Thrown by a StoppingReport at its stop block.
struct StopTransform {};

// Records every report as i * 1000 + last and throws StopTransform at the
// block start `stop_at` (-1: never), so two paths compare report for report.
inline BlockReport StoppingReport(std::vector<std::int64_t>& seen, std::int64_t stop_at) {
  return [&seen, stop_at](std::int64_t i, std::int64_t last) {
    seen.push_back(i * 1000 + last);
    if (i == stop_at) throw StopTransform{};
  };
}

// Outcome(f), or "stopped" when its report stopped the transform.
template <typename F>
std::string OutcomeOrStopped(F&& f) {
  try {
    return Outcome(f);
  } catch (const StopTransform&) {
    return "stopped";
  }
}

}  // namespace lumenwick::cipher::testing
