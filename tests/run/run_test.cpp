/*
 * Drives encryption, decryption and password checks through the real run over in-memory streams,
 * and holds each outcome against an expected failure kind, error number, byte count and wording. A
 * helper builds a source and a sink, plants at most one fault in them, calls the run, and hands
 * back the outcome with the output. The tables of cases feed that helper and then turn the outcome
 * into English and Japanese words, so classification and text are tested together. The last tests
 * call the password helpers directly, without a run.
 */
#include "lumenwick/run/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "../support/stream_bytes.h"
#include "lumenwick/cipher/crc.h"
#include "lumenwick/run/words.h"
#include "lumenwick/stream/file_io.h"

namespace lumenwick::run {
namespace {

using Bytes = std::vector<std::uint8_t>;
using stream::FileError;

// Refusal is the one failure with Japanese words of its own; every other row of the failure table
// expects the general text below, including its carriage return.
constexpr char16_t kRefusedJa[] = u"パスワードが違います";
constexpr char16_t kFailureJa[] =
    u"原因不明のエラーが発生した為緊急回避しました。\rパスワードを変えてみてください。";
// Expected only where two-byte characters in the password are the cause; rows that leave the
// advice out expect an empty string.
const std::string kAdvice =
    "a password of half-width characters only (ASCII letters, digits and signs, half-width "
    "katakana) works with every file";

// A xorshift generator, so the same seed gives the same bytes on every run, and a shorter pattern
// is the beginning of a longer one with that seed. The state must not start at zero, since shifts
// and xors would keep it there; the added 1 covers seed 0, and seed 1 starts at 2654435762.
Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

// An encrypted file of 4 bytes of ciphertext whose check word matches and
// whose pad count leaves no plain data.
Bytes NoPlainData(std::u16string_view password) {
  // The keys depend on the password alone, so one derivation serves every attempt.
  const cipher::Keys keys = cipher::DeriveKeys(password);
  // There is no upper bound: the search ends only when decryption reports a format error. A seed
  // that decrypts normally, or fails with another cipher error, just leads to the next one.
  for (unsigned seed = 1;; ++seed) {
    Bytes file = Pattern(4, seed);
    // The check word is computed over these very bytes with the right keys, so the password is
    // accepted for each seed and only the decrypted content decides the result.
    const auto check = cipher::CheckWordBytes(cipher::Crc32(file), keys);
    file.insert(file.end(), check.begin(), check.end());
    stream::MemorySource source(file);
    stream::MemorySink sink(file.size());
    try {
      stream::DecryptStream(source, sink, password, keys);
    } catch (const cipher::FormatError&) {
      return file;
    } catch (const cipher::CipherError&) {
    }
  }
}

// The input's or the output's faults, one at a time.
enum class Fault { kNone, kReadFails, kWriteFails, kNoMemory, kSequential };

class FaultySource : public stream::MemorySource {
 public:
  using MemorySource::MemorySource;
  // Throws before any byte is delivered. The text is what the read-failure rows expect word for
  // word, so a change here has to be made in the table too.
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override {
    if (fail) throw FileError("cannot read 'f': Input/output error", EIO);
    MemorySource::ReadAt(offset, into, n);
  }
  // Set after construction, because the inherited constructors take no fault.
  bool fail = false;
};

class FaultySink : public stream::MemorySink {
 public:
  FaultySink(std::uint64_t most, Fault fault) : MemorySink(most), fault_(fault) {}
  // Only two faults act here; with the others the bytes go on to the memory sink. The
  // out-of-memory case throws from a write, which lets the run meet it part-way through its work
  // without exhausting real memory.
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override {
    if (fault_ == Fault::kWriteFails) throw FileError("cannot write 'out': No space left", ENOSPC);
    if (fault_ == Fault::kNoMemory) throw std::bad_alloc();
    MemorySink::WriteAt(offset, p, n);
  }

 private:
  Fault fault_;
};

struct Ran {
  Outcome outcome;
  Bytes output;
};

// The one place that maps a fault to the side it belongs to: read faults go to the source, write
// and memory faults to the sink, and the sequential case swaps in another kind of sink.
Ran RunOver(Operation op, std::u16string_view password, const Bytes& input,
            Fault fault = Fault::kNone) {
  FaultySource source(input);
  source.fail = fault == Fault::kReadFails;
  Ran r;
  if (fault == Fault::kSequential) {
    stream::AppendSink sink;
    r.outcome = Run(op, password, source, op == Operation::kCheck ? nullptr : &sink, {});
    // Copied whether or not the run succeeded, so the failure table's demand for empty output also
    // shows that a refused sequential run had appended nothing.
    r.output = sink.bytes();
    return r;
  }
  // Leaves eight bytes of room over the input, as encryption makes the data longer: 1001 plain
  // bytes become 1008, within the 1009 given here.
  FaultySink sink(input.size() + 8, fault);
  r.outcome = Run(op, password, source, op == Operation::kCheck ? nullptr : &sink, {});
  // A failed run leaves the output empty.
  if (r.outcome.ok()) r.output = sink.Take();
  return r;
}

// The quoted names appear literally in the expected sentences: 'f' for the file and 'pw' for where
// the password came from.
const Subject kSubject(Operation op) { return {op, "'f'", "'pw'"}; }

// Every kind of failure through the real run, with its words in both
// languages: lumenwick-cli's English and the window's Japanese.
TEST(Run, EachFailureHasItsKindAndWords) {
  const Bytes plain = Pattern(1001, 1);
  const Bytes tiny = Pattern(3, 1);
  const Bytes enc = test::EncryptBytes(plain, u"pw");
  Bytes damaged = enc;
  // Flips a single bit at byte 504 of 1008, so the length stays valid and the right password must
  // still be refused.
  damaged[damaged.size() / 2] ^= 0x40;
  struct Case {
    const char* name;
    Operation op;
    std::u16string password;
    Bytes input;
    Fault fault;
    Failure failure;
    std::string english;
    std::string advice = {};
  };
  // Wrong password and damaged data expect identical kind and words. The NUL row passes an
  // explicit length of 3, since a string built from the bare literal would end at the NUL. The
  // kana rows use the three-byte input.
  const Case cases[] = {
      {"wrong password", Operation::kDecrypt, u"px", enc, Fault::kNone, Failure::kRefused,
       "wrong password or damaged file: 'f' (パスワードが違います)"},
      {"damaged file, checked", Operation::kCheck, u"pw", damaged, Fault::kNone,
       Failure::kRefused, "wrong password or damaged file: 'f' (パスワードが違います)"},
      {"wrong password, sequential", Operation::kDecrypt, u"px", enc, Fault::kSequential,
       Failure::kRefused, "wrong password or damaged file: 'f' (パスワードが違います)"},
      {"empty password", Operation::kEncrypt, u"", plain, Fault::kNone,
       Failure::kEmptyPassword, "the password from 'pw' is empty"},
      // Refused before any read: the source would fail.
      {"empty password, nothing read", Operation::kDecrypt, u"", enc, Fault::kReadFails,
       Failure::kEmptyPassword, "the password from 'pw' is empty"},
      {"empty password, check", Operation::kCheck, u"", enc, Fault::kNone,
       Failure::kEmptyPassword, "the password from 'pw' is empty"},
      {"empty file", Operation::kEncrypt, u"pw", {}, Fault::kNone, Failure::kEmptyFile,
       "cannot read 'f': the file is empty"},
      {"4 bytes to decrypt", Operation::kDecrypt, u"pw", Bytes(enc.begin(), enc.begin() + 4),
       Fault::kNone, Failure::kTooShort,
       "cannot decrypt 'f': it is too short to be an encrypted file (4 bytes)"},
      {"4 bytes to check", Operation::kCheck, u"pw", Bytes(enc.begin(), enc.begin() + 4),
       Fault::kNone, Failure::kTooShort,
       "cannot check 'f': it is too short to be an encrypted file (4 bytes)"},
      // One byte more is an encrypted file, whose check word does not match.
      {"5 bytes to decrypt", Operation::kDecrypt, u"pw", Bytes(enc.begin(), enc.begin() + 5),
       Fault::kNone, Failure::kRefused,
       "wrong password or damaged file: 'f' (パスワードが違います)"},
      {"kanji the arithmetic fails on", Operation::kEncrypt, u"\u65E5\u672C", plain,
       Fault::kNone, Failure::kTwoByte,
       "cannot encrypt 'f' with this password: its kanji have two-byte codes in code page 932, "
       "with which the cipher's arithmetic fails for this file",
       kAdvice},
      {"kana that would not decrypt back", Operation::kEncrypt, u"\u30D1\u30B9", tiny,
       Fault::kNone, Failure::kTwoByte,
       "cannot encrypt 'f' with this password: its kana have two-byte codes in code page 932, "
       "with which the result would not decrypt back for this file",
       kAdvice},
      {"kana, sequential", Operation::kEncrypt, u"\u30D1\u30B9", tiny, Fault::kSequential,
       Failure::kTwoByte,
       "cannot encrypt 'f' with this password: its kana have two-byte codes in code page 932, "
       "with which the result would not decrypt back for this file",
       kAdvice},
      {"NUL", Operation::kEncrypt, std::u16string(u"a\0b", 3), plain, Fault::kNone,
       Failure::kNul,
       "cannot encrypt 'f' with this password: it holds a NUL character (U+0000), with which "
       "the cipher divides by zero"},
      {"no plain data", Operation::kDecrypt, u"pw", NoPlainData(u"pw"), Fault::kNone,
       Failure::kCipherFailed, "cannot decrypt 'f': pad count leaves no plain data"},
      {"read fails", Operation::kEncrypt, u"pw", plain, Fault::kReadFails,
       Failure::kReadFailed, "cannot read 'f': Input/output error"},
      {"read fails, check", Operation::kCheck, u"pw", enc, Fault::kReadFails,
       Failure::kReadFailed, "cannot read 'f': Input/output error"},
      {"write fails", Operation::kDecrypt, u"pw", enc, Fault::kWriteFails,
       Failure::kWriteFailed, "cannot write 'out': No space left"},
      {"no memory", Operation::kEncrypt, u"pw", plain, Fault::kNoMemory, Failure::kNoMemory,
       "not enough memory for 'f'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = RunOver(c.op, c.password, c.input, c.fault);
    EXPECT_EQ(r.outcome.failure, c.failure);
    // A failure reports no size, even where the fault struck during writing.
    EXPECT_EQ(r.outcome.size, 0u);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(EnglishWords(kSubject(c.op), r.outcome), c.english);
    EXPECT_EQ(EnglishAdvice(r.outcome.failure), c.advice);
    EXPECT_EQ(JapaneseWords(r.outcome.failure),
              c.failure == Failure::kRefused ? kRefusedJa : kFailureJa);
  }
}

// The two fakes throw different numbers, so a run that reported a fixed value, or mixed up input
// and output, would fail one of these.
TEST(Run, FileErrorsKeepTheSystemsNumber) {
  const Bytes plain = Pattern(100, 3);
  EXPECT_EQ(RunOver(Operation::kEncrypt, u"pw", plain, Fault::kReadFails).outcome.error_number,
            EIO);
  EXPECT_EQ(RunOver(Operation::kEncrypt, u"pw", plain, Fault::kWriteFails).outcome.error_number,
            ENOSPC);
}

TEST(Run, DoneGivesTheBytesOfTheStreamAndItsWords) {
  const Bytes plain = Pattern(1001, 1);
  const Ran enc = RunOver(Operation::kEncrypt, u"pw", plain);
  ASSERT_TRUE(enc.outcome.ok());
  EXPECT_EQ(enc.output, test::EncryptBytes(plain, u"pw"));
  EXPECT_EQ(enc.outcome.size, 1008u);
  // Both kinds of sink must receive the same plain bytes, whether written by offset or appended in
  // sequence.
  for (const Fault sink : {Fault::kNone, Fault::kSequential}) {
    const Ran dec = RunOver(Operation::kDecrypt, u"pw", enc.output, sink);
    ASSERT_TRUE(dec.outcome.ok());
    EXPECT_EQ(dec.output, plain);
    EXPECT_EQ(dec.outcome.size, 1001u);
  }
  const Ran check = RunOver(Operation::kCheck, u"pw", enc.output);
  EXPECT_TRUE(check.outcome.ok());
  // A successful check has no failure words; the sentence for a match comes from a separate
  // function.
  EXPECT_EQ(EnglishWords(kSubject(Operation::kCheck), check.outcome), "");
  EXPECT_EQ(EnglishMatches(kSubject(Operation::kCheck)), "the password matches 'f'");
  EXPECT_EQ(EnglishWritten("out", 1008), "wrote 'out' (1008 bytes)");
  EXPECT_EQ(EnglishWrittenToStandardOutput(1008), "wrote 1008 bytes to standard output");
  EXPECT_EQ(JapaneseWritten(u"/home/u/文書.txt", 1008), u"/home/u/文書.txt に出力しました(1008Bytes)");
  EXPECT_EQ(Shown("-"), "standard input");
  EXPECT_EQ(Shown("a b"), "'a b'");
}

// A front end's own stop, thrown from its report, is no failure of the run.
TEST(Run, AFrontEndsStopPassesThrough) {
  // Unrelated to std::exception, so the test also fails if the run catches everything and turns it
  // into an outcome.
  struct Stop {};
  const Bytes plain = Pattern(1001, 1);
  stream::MemorySource source(plain);
  stream::MemorySink sink(2000);
  stream::StreamOptions options;
  // Throws at the first phase reported, so the test also needs the run to report at least one
  // phase for this input.
  options.phase = [](stream::Phase, std::uint64_t, std::uint64_t) { throw Stop(); };
  // The qualification is needed: inside a test body, plain Run would find the member of that name
  // in GoogleTest's Test class.
  EXPECT_THROW(run::Run(Operation::kEncrypt, u"pw", source, &sink, options), Stop);
}

TEST(PasswordFault, RefusesEmptyAndLoneSurrogates) {
  struct Case {
    std::u16string password;
    Failure fault;
  };
  // Surrogates run from U+D800 to U+DFFF, a high half up to U+DBFF followed by a low half. The
  // rows try each half alone, a high half before a letter, and the halves in reverse order, then
  // the code units just outside the range.
  const Case cases[] = {
      {u"", Failure::kEmptyPassword},
      {u"a", Failure::kNone},
      {u"\U0001F600", Failure::kNone},  // a pair
      {std::u16string(1, char16_t{0xD83D}), Failure::kLoneSurrogate},
      {std::u16string(1, char16_t{0xDE00}), Failure::kLoneSurrogate},
      {std::u16string({char16_t{0xD83D}, u'a'}), Failure::kLoneSurrogate},
      {std::u16string({u'a', char16_t{0xDE00}, char16_t{0xD83D}}), Failure::kLoneSurrogate},
      {std::u16string({char16_t{0xD7FF}, char16_t{0xE000}}), Failure::kNone},  // around them
      {std::u16string({char16_t{0xDBFF}, char16_t{0xDFFF}}), Failure::kNone},  // the last pair
  };
  for (const Case& c : cases) {
    // Prints the length, as a lone surrogate has no valid text form to show.
    EXPECT_EQ(PasswordFault(c.password), c.fault) << c.password.size();
  }
  // The failure table has no row for this kind, so its words are tested on an outcome made by
  // hand.
  Outcome o;
  o.failure = Failure::kLoneSurrogate;
  EXPECT_EQ(EnglishWords(kSubject(Operation::kEncrypt), o),
            "the password from 'pw' holds a character that cannot be used (a lone surrogate)");
}

TEST(TwoByteKinds, NamesTheKindsOfTwoByteCharacters) {
  struct Case {
    std::u16string password;
    std::string kinds;
  };
  // Kinds come in a fixed order, not that of the password: the last row has a full-width letter
  // first, yet kana and kanji are named before it. Hiragana, katakana and the long vowel mark
  // together give "kana" just once.
  const Case cases[] = {
      {u"plain ascii ~!", ""},
      {u"\uFF71\uFF72\uFF9F", ""},  // half-width katakana: one byte each
      {u"\u65E5\u672C", "kanji"},
      {u"\u3005", "kanji"},  // 々
      {u"\u3042\u30A2\u30FC", "kana"},
      {u"\uFF21\uFF11", "full-width forms"},
      {u"a\u3000b", "full-width forms"},               // the full-width space
      {u"\u03B1\u00D7", "other two-byte characters"},  // α ×
      {u"\u00E9", ""},  // é has no code page 932 code at all: '?', one byte
      {u"\u65E5x\u3042", "kana and kanji"},
      {u"\uFF21\u3042\u65E5\u2460", "kana, kanji, full-width forms and other two-byte characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TwoByteKinds(c.password), c.kinds);
  }
}

}  // namespace
}  // namespace lumenwick::run
