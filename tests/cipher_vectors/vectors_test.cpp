// Every vector line: kind (E encrypt, D decrypt), password as UTF-16 units in
// hex separated by commas, the input bytes and the expected result, in hex
// ('-' for none), or FAIL (a cipher failure) or REFUSED (check word mismatch),
// then the case's name. Each runs through the programs' stream, into a file
// (written at offsets) and into a pipe (appended), decrypted in one pass and
// checked first. vectors.txt holds random cases; boundaries.txt one case per
// limit of the rules, each named for the limit it sits on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/stream_bytes.h"
#include "lumenwick/cipher/detail/crc_rows.h"
#include "lumenwick/cipher/detail/transform_rows.h"
#include "lumenwick/cipher/errors.h"

namespace {

using lumenwick::cipher::CipherError;
using lumenwick::cipher::DecryptStatus;
using lumenwick::cipher::DeriveKeys;
using lumenwick::stream::DecryptMode;
using lumenwick::stream::StreamOptions;
using lumenwick::test::SinkKind;

struct Vector {
  int line = 0;
  char kind = 0;
  std::u16string password;
  std::vector<std::uint8_t> input;
  std::string expected;
  std::string name;
};

std::vector<std::uint8_t> FromHex(const std::string& text) {
  std::vector<std::uint8_t> out;
  if (text == "-") return out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out.empty() ? "-" : out;
}

std::vector<Vector> Load(const char* path = VECTORS_FILE) {
  std::ifstream in(path);
  std::vector<Vector> all;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, password, input;
    Vector v;
    fields >> kind >> password >> input >> v.expected >> v.name;
    v.line = number;
    v.kind = kind[0];
    std::istringstream units(password);
    std::string unit;
    while (std::getline(units, unit, ',')) {
      v.password.push_back(static_cast<char16_t>(std::stoi(unit, nullptr, 16)));
    }
    v.input = FromHex(input);
    all.push_back(std::move(v));
  }
  return all;
}

struct Way {
  const char* name;
  SinkKind sink;
  DecryptMode mode;
};
const Way kWays[] = {
    {"to a file, one pass", SinkKind::kPositional, DecryptMode::kOnePass},
    {"to a file, checked first", SinkKind::kPositional, DecryptMode::kCheckFirst},
    {"to a pipe", SinkKind::kSequential, DecryptMode::kOnePass},
};

std::string Outcome(const Vector& v, const Way& way) {
  const auto keys = DeriveKeys(v.password);
  StreamOptions o;
  o.decrypt = way.mode;
  try {
    if (v.kind == 'E') return ToHex(lumenwick::test::EncryptBytes(v.input, v.password, keys, o, way.sink));
    const auto result = lumenwick::test::DecryptBytes(v.input, v.password, keys, o, way.sink);
    return result.status == DecryptStatus::kRefused ? "REFUSED" : ToHex(result.plain);
  } catch (const CipherError&) {
    return "FAIL";
  }
}

// A failing case names itself: its name, its line and the way it ran.
int Failures(const std::vector<Vector>& all, int shown) {
  int failures = 0;
  for (const auto& v : all) {
    for (const Way& way : kWays) {
      const std::string got = Outcome(v, way);
      if (got != v.expected && ++failures <= shown) {
        ADD_FAILURE() << v.name << " (line " << v.line << ", " << way.name << "): expected "
                      << v.expected.substr(0, 80) << " got " << got.substr(0, 80);
      }
    }
  }
  return failures;
}

TEST(CipherVectors, EveryVectorGivesTheModelsResult) {
  const auto all = Load();
  ASSERT_GT(all.size(), 1000u);
  EXPECT_EQ(Failures(all, 10), 0);
}

TEST(CipherVectors, EveryBoundaryGivesTheModelsResult) {
  const auto all = Load(BOUNDARIES_FILE);
  EXPECT_EQ(Failures(all, 1000), 0);
  // The limits the table must keep: both keys' wraps at exactly 2^32 (the
  // model asserts the other two bytes would differ there), and the shortest files.
  std::set<std::string> names;
  for (const auto& v : all) EXPECT_TRUE(names.insert(v.name).second) << v.name << " repeats";
  for (const char* name :
       {"key2_sum_2p32_at_last_step_encrypt", "key2_sum_2p32_at_last_step_decrypt",
        "key2_sum_2p32_at_step_12_then_low_byte_0_decrypt",
        "key1_rotation_2p32_at_step_12_amount_0_encrypt",
        "key1_rotation_2p32_at_step_12_amount_1_decrypt", "file_4_bytes_fails",
        "file_5_bytes_no_whole_block_gives_1_zero_bytes", "pad_count_8_leaves_nothing_fails",
        "code_0_mirrored_in_block_1_division_by_zero", "code_255_encrypt"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

// LUMENWICK_ROWS=portable (the second pass of tools/test.sh) puts the
// portable rows under every vector; the rows in use are printed either way.
TEST(CipherVectors, RunOnTheRowsTheEnvironmentNames) {
  namespace d = lumenwick::cipher::detail;
  const char* env = std::getenv("LUMENWICK_ROWS");
  if (env != nullptr && std::string(env) == "portable") {
    EXPECT_STREQ(d::BestCrcRow().name, "slice8");
    EXPECT_STREQ(d::BestTransformRow().name, "portable");
  }
  std::printf("rows: %s, %s\n", d::BestCrcRow().name, d::BestTransformRow().name);
}

// The vectors must exercise every outcome, or the test above proves little.
TEST(CipherVectors, CoverEveryOutcome) {
  int fail_e = 0, fail_d = 0, ok_d = 0, refused = 0, big = 0, pad_e = 0, pad_d = 0;
  for (const auto& v : Load()) {
    EXPECT_FALSE(v.name.empty()) << "line " << v.line << " has no name";
    // Short files whose encryption would differ from its decryption only in
    // the pad count: refused, and their image does not decrypt back.
    const bool pad = v.name.find("not_back_pad_count") != std::string::npos;
    pad_e += pad && v.kind == 'E' && v.expected == "FAIL";
    pad_d += pad && v.kind == 'D';
    fail_e += v.kind == 'E' && v.expected == "FAIL";
    fail_d += v.kind == 'D' && v.expected == "FAIL";
    ok_d += v.kind == 'D' && v.expected != "FAIL" && v.expected != "REFUSED";
    refused += v.expected == "REFUSED";
    big += v.input.size() > 1000;
  }
  EXPECT_GT(fail_e, 0);
  EXPECT_GT(fail_d, 0);
  EXPECT_GT(ok_d, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(big, 0);
  EXPECT_GT(pad_e, 2);
  EXPECT_GT(pad_d, 2);
}

}  // namespace
