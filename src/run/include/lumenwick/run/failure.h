#pragma once
// The kinds of failure of a run, in the user's terms, and how a failure of
// the core is put in them.
#include <cstdint>
#include <string>
#include <string_view>

#include "lumenwick/cipher/errors.h"

namespace lumenwick::run {

enum class Failure {
  kNone,           // done: the output is complete (or, checking, the password matches)
  kRefused,        // wrong password or damaged file: the output is of no use
  kEmptyPassword,
  kLoneSurrogate,  // a password with no UTF-8 form
  kEmptyFile,
  kTooShort,       // 4 bytes or fewer to decrypt or check
  kTwoByte,        // characters with two-byte codes this file cannot be encrypted with
  kNul,            // a NUL character: the cipher divides by zero
  kReadFailed,
  kWriteFailed,
  kNoMemory,
  kCipherFailed,   // any other failure of the core
};

enum class Operation { kEncrypt, kDecrypt, kCheck };

// The kinds of the password's characters that have two-byte codes in code
// page 932, the codes the cipher cannot always work with, in a fixed order:
// "kanji", "kana and kanji", "kana, kanji and full-width forms", ...
// Empty when every character has a one-byte code. Names kinds only, never a
// character: the message must not show the password.
std::string TwoByteKinds(std::u16string_view password);

// A failure of the core, classified.
struct CoreFailure {
  Failure failure = Failure::kCipherFailed;
  std::string kinds;             // kTwoByte: TwoByteKinds of the password
  bool would_not_decrypt_back = false;  // kTwoByte: the check after encrypting failed
};
// Why `op` failed with `e` over an input of `input_size` bytes: a short input
// to decrypt or check; for an encryption the password's two-byte characters
// first, then a NUL; otherwise the core's own words.
CoreFailure Classify(const cipher::CipherError& e, Operation op, std::u16string_view password,
                     std::uint64_t input_size);

}  // namespace lumenwick::run
