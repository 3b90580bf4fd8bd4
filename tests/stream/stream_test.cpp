#include "lumenwick/stream/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/scheduler.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/memory_stream.h"
#include "../support/stream_bytes.h"
#include "../cipher/test_support.h"

namespace lumenwick::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::mt19937_64& rng, std::size_t n) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// An output in memory: positional (written at offsets, in any order) or
// sequential (appended in order).
class GrowingSink : public StreamSink {
 public:
  explicit GrowingSink(bool positional) : positional_(positional) {}
  bool Positional() const override { return positional_; }
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override {
    const std::lock_guard lock(mutex_);
    if (bytes.size() < offset + n) bytes.resize(offset + n);
    std::memcpy(bytes.data() + offset, p, n);
  }
  void Truncate(std::uint64_t size) override { bytes.resize(size); }
  void Append(const std::uint8_t* p, std::size_t n) override { bytes.insert(bytes.end(), p, p + n); }
  Bytes bytes;

 private:
  bool positional_;
  std::mutex mutex_;
};

// "ok:<bytes>", "refused" or the failure's kind, with the reports made.
struct Outcome {
  std::string text;
  std::vector<std::int64_t> reports;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.text.substr(0, 24) << " (" << o.text.size() << " chars), " << o.reports.size()
      << " reports";
}

template <typename F>
Outcome Observe(F&& f) {
  Outcome o;
  const test::BlockReport report = [&o](std::int64_t i, std::int64_t last) {
    o.reports.push_back(i * 1000000 + last);
  };
  try {
    o.text = f(report);
  } catch (const cipher::VerifyError&) {
    o.text = "VerifyError";
  } catch (const cipher::OverflowError&) {
    o.text = "OverflowError";
  } catch (const cipher::DivisionByZeroError&) {
    o.text = "DivisionByZeroError";
  } catch (const cipher::FormatError&) {
    o.text = "FormatError";
  }
  return o;
}

std::string Ok(const Bytes& b) { return "ok:" + std::string(b.begin(), b.end()); }

std::u16string Password(std::mt19937_64& rng, int kind) {
  std::u16string pw;
  const std::size_t n = 1 + rng() % 9;
  for (std::size_t k = 0; k < n; ++k) {
    switch (kind) {
      case 0: pw += static_cast<char16_t>(0x21 + rng() % 94); break;
      case 1: pw += static_cast<char16_t>(rng() % 3 ? 0x21 + rng() % 94 : 0x4E00 + rng() % 0x5000); break;
      default: pw += static_cast<char16_t>(rng() % 5 ? 0x21 + rng() % 94 : 0); break;  // NUL: a zero code
    }
  }
  return pw;
}

// Lengths on both sides of every piece edge of `chunk`, and small ones.
std::vector<std::size_t> EdgeLengths(std::size_t chunk) {
  std::vector<std::size_t> lengths = {1, 2, 3, 4, 5, 7, 8, 9};
  for (const std::size_t edge : {chunk, 2 * chunk, 3 * chunk + 256, 3 * chunk + 300}) {
    for (std::size_t d = 0; d <= 10; ++d) {
      if (edge + d > 5) lengths.push_back(edge + d - 5);
    }
  }
  return lengths;
}

// Streamed runs in pieces from one block to many, on several threads, against
// one piece on the caller's thread: the same bytes, the same reports in the
// same order, the same failure, for both kinds of sink and both ways of
// decrypting. (The vectors hold the one piece to the model.)
TEST(Stream, PiecesThreadsAndSinksChangeNothing) {
  std::mt19937_64 rng(51);
  int n = 0;
  std::map<std::string, int> kinds;
  for (const std::size_t chunk : {4, 64, 4096}) {
    for (const std::size_t length : EdgeLengths(chunk)) {
      ++n;
      const std::u16string pw = Password(rng, n % 4 == 0 ? 0 : n % 4 == 3 ? 2 : 1);
      const cipher::Keys keys = cipher::DeriveKeys(pw);
      const Bytes plain = RandomBytes(rng, length);
      StreamOptions options;
      options.chunk = chunk;
      options.threads = 1 + n % 4;
      StreamOptions single;
      single.threads = 1;
      const auto one_piece = [&](const test::BlockReport& r) {
        StreamOptions o = single;
        o.report = test::PerBlock(r);
        return o;
      };
      const Outcome whole = Observe([&](const test::BlockReport& r) {
        return Ok(test::EncryptBytes(plain, pw, keys, one_piece(r)));
      });
      ++kinds[whole.text.substr(0, 3) == "ok:" ? "encrypted" : whole.text];
      for (const bool positional : {true, false}) {
        const Outcome streamed = Observe([&](const test::BlockReport& r) {
          MemorySource source(plain);
          GrowingSink sink(positional);
          StreamOptions o = options;
          o.report = test::PerBlock(r);
          const std::uint64_t size = EncryptStream(source, sink, pw, keys, o);
          EXPECT_EQ(size, sink.bytes.size());
          return Ok(sink.bytes);
        });
        // A sequential sink is tried first, unreported, for passwords that
        // can fail: nothing reaches it then.
        if (!positional && whole.text.rfind("ok:", 0) != 0) {
          ASSERT_EQ(streamed.text, whole.text) << n;
          continue;
        }
        ASSERT_EQ(streamed, whole) << n << " " << chunk << " " << length << " " << positional;
      }

      Bytes file;
      if (whole.text.rfind("ok:", 0) == 0) {
        file.assign(whole.text.begin() + 3, whole.text.end());
        if (n % 5 == 0) file[rng() % file.size()] ^= 1;
      } else if (n % 2 == 0) {
        file = RandomBytes(rng, length + 4);
      } else {
        // Blocks that pass the check but decrypt to any pad count.
        file = cipher::testing::WithCheckWord(RandomBytes(rng, length), keys);
      }
      const Outcome dec_whole = Observe([&](const test::BlockReport& r) {
        StreamOptions o = one_piece(r);
        o.decrypt = DecryptMode::kCheckFirst;
        const test::Decrypted d = test::DecryptBytes(file, pw, keys, o);
        return d.status == cipher::DecryptStatus::kRefused ? std::string("refused") : Ok(d.plain);
      });
      ++kinds[dec_whole.text.substr(0, 3) == "ok:" ? "decrypted" : dec_whole.text];
      for (const auto& [positional, mode] :
           {std::pair{true, DecryptMode::kOnePass}, std::pair{true, DecryptMode::kCheckFirst},
            std::pair{false, DecryptMode::kOnePass}}) {
        Outcome dec = Observe([&](const test::BlockReport& r) {
          MemorySource source(file);
          GrowingSink sink(positional);
          StreamOptions o = options;
          o.report = test::PerBlock(r);
          o.decrypt = mode;
          const DecryptStreamResult d = DecryptStream(source, sink, pw, keys, o);
          if (d.status == cipher::DecryptStatus::kRefused) {
            if (!positional) {
              EXPECT_TRUE(sink.bytes.empty());
            }
            return std::string("refused");
          }
          EXPECT_EQ(d.size, sink.bytes.size());
          return Ok(sink.bytes);
        });
        // One pass reports blocks before it knows the check word: a refusal
        // then carries reports a check first never makes.
        if (mode == DecryptMode::kOnePass && positional && dec.text == "refused") {
          dec.reports.clear();
        }
        // A pipe gets a failing decryption's trial run first, unreported.
        if (!positional && dec_whole.text != "refused" && dec_whole.text.rfind("ok:", 0) != 0) {
          ASSERT_EQ(dec.text, dec_whole.text) << n;
          continue;
        }
        ASSERT_EQ(dec, dec_whole) << n << " " << chunk << " " << length << " " << positional;
      }
      MemorySource source(file);
      const std::string check = Observe([&](const test::BlockReport&) {
        return std::string(CheckStream(source, keys, options) ? "match" : "no");
      }).text;
      const std::string check_whole = Observe([&](const test::BlockReport&) {
        return std::string(test::CheckBytes(file, keys, single) ? "match" : "no");
      }).text;
      ASSERT_EQ(check, check_whole) << n;
    }
  }
  for (const char* kind : {"encrypted", "decrypted", "refused", "VerifyError", "DivisionByZeroError"}) {
    EXPECT_GT(kinds[kind], 1) << kind;
  }
}

// What reaches a pipe cannot be taken back: an encryption that fails (a
// block, or a result that would not decrypt back), a refused decryption and
// a failing one leave it without a byte, whatever the pieces.
TEST(Stream, AFailureOrRefusalLeavesAPipeEmpty) {
  std::mt19937_64 rng(53);
  const Bytes big = RandomBytes(rng, 20000);
  const Bytes abcd = {'a', 'b', 'c', 'd'};
  const std::u16string not_back = u"b\u3042\u30FC\u304A\u2500";  // pad count alone differs
  struct Case {
    const char* name;
    const Bytes* plain;
    std::u16string password;
  };
  const Case cases[] = {
      {"would not decrypt back", &abcd, not_back},
      {"division by zero in the first block", &big, std::u16string(u"ab\0", 3)},
      // Block n - 1 mirrors the NUL: past the first piece of 4096 bytes.
      {"division by zero in the second piece", &big, u'\0' + std::u16string(1100, u'a')},
      {"kanji password beyond its length", &big, u"\u65E5\u672C"},
  };
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{4096}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      StreamOptions o;
      o.chunk = chunk;
      o.threads = 2;
      MemorySource source(*c.plain);
      AppendSink sink;
      EXPECT_THROW(EncryptStream(source, sink, c.password, cipher::DeriveKeys(c.password), o),
                   cipher::CipherError);
      EXPECT_EQ(sink.bytes().size(), 0u);
    }
    const Bytes file = test::EncryptBytes(big, u"right", cipher::DeriveKeys(u"right"));
    MemorySource source(file);
    AppendSink sink;
    StreamOptions o;
    o.chunk = chunk;
    EXPECT_EQ(DecryptStream(source, sink, u"wrong", cipher::DeriveKeys(u"wrong"), o).status,
              cipher::DecryptStatus::kRefused);
    EXPECT_EQ(sink.bytes().size(), 0u);
    // The right check word, and a block past the first piece that fails.
    const std::u16string late = u'\0' + std::u16string(1100, u'a');
    const cipher::Keys keys = cipher::DeriveKeys(late);
    const Bytes failing = cipher::testing::WithCheckWord(RandomBytes(rng, 20000), keys);
    MemorySource failing_source(failing);
    AppendSink failing_sink;
    EXPECT_THROW(DecryptStream(failing_source, failing_sink, late, keys, o), cipher::CipherError);
    EXPECT_EQ(failing_sink.bytes().size(), 0u);
  }
}

// A report that throws (a close of the window) ends the stream at once,
// with the pieces before it reported and nothing after.
TEST(Stream, AThrowingReportEndsTheRun) {
  const Bytes plain(10000, 7);
  const cipher::Keys keys = cipher::DeriveKeys(u"pw");
  std::int64_t reports = 0;
  StreamOptions o;
  o.chunk = 64;  // 16 blocks a piece
  o.report = [&](std::int64_t first, std::int64_t count, std::int64_t) {
    reports += count;
    if (first <= 400 && 400 < first + 4 * count) throw std::runtime_error("stop");
  };
  MemorySource source(plain);
  GrowingSink sink(true);
  EXPECT_THROW(EncryptStream(source, sink, u"pw", keys, o), std::runtime_error);
  EXPECT_EQ(reports, 112);  // up to the end of the piece of block 100
}

// Threads that cannot be started leave their pieces to the others: the same bytes.
TEST(Stream, ThreadsThatFailToStartChangeNothing) {
  std::mt19937_64 rng(52);
  const Bytes plain = RandomBytes(rng, 300000);
  const cipher::Keys keys = cipher::DeriveKeys(u"threads");
  StreamOptions single;
  single.threads = 1;
  const Bytes want = test::EncryptBytes(plain, u"threads", keys, single);
  for (const int starts : {0, 1, 3, -1}) {
    cipher::detail::FailThreadStartsAfterForTesting(starts);
    MemorySource source(plain);
    GrowingSink sink(true);
    StreamOptions o;
    o.threads = 8;
    o.chunk = 4096;
    EncryptStream(source, sink, u"threads", keys, o);
    EXPECT_EQ(sink.bytes, want) << starts;
    MemorySource back(want);
    GrowingSink out(true);
    EXPECT_EQ(DecryptStream(back, out, u"threads", keys, o).status, cipher::DecryptStatus::kOk);
    EXPECT_EQ(out.bytes, plain) << starts;
  }
  cipher::detail::FailThreadStartsAfterForTesting(-1);
}

}  // namespace
}  // namespace lumenwick::stream
