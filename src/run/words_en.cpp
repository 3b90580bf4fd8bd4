/*
 * Builds the English text for a run's outcome from the Subject, which names the input and the
 * password's origin, and the Outcome, which holds the failure and its details. EnglishWords picks
 * the sentence by failure, and several cases share an opening that depends on the operation. The
 * functions keep no state and print nothing; the caller gets strings without a line end.
 */
#include <string>

#include "lumenwick/run/words.h"

namespace lumenwick::run {
namespace {

// The opening ends in a colon and a space, so callers append the reason directly.
std::string Doing(const Subject& s) {
  switch (s.op) {
    case Operation::kEncrypt:
      return "cannot encrypt " + s.file + " with this password: ";
    case Operation::kDecrypt:
      return "cannot decrypt " + s.file + ": ";
    case Operation::kCheck:
      return "cannot check " + s.file + ": ";
  }
  return {};
}

}  // namespace

std::string Shown(const std::string& path) {
  return path == "-" ? "standard input" : "'" + path + "'";
}

// Subject::file goes in as it stands, already quoted by Shown; quoting again here would double the
// marks. A run without failure gives an empty string.
std::string EnglishWords(const Subject& s, const Outcome& o) {
  switch (o.failure) {
    case Failure::kNone:
      return {};
    case Failure::kRefused:
      return "wrong password or damaged file: " + s.file + " (パスワードが違います)";
    case Failure::kEmptyPassword:
      return "the password from " + s.password_from + " is empty";
    case Failure::kLoneSurrogate:
      return "the password from " + s.password_from +
             " holds a character that cannot be used (a lone surrogate)";
    case Failure::kEmptyFile:
      return "cannot read " + s.file + ": the file is empty";
    case Failure::kTooShort:
      return Doing(s) + "it is too short to be an encrypted file (" +
             std::to_string(o.input_size) + " bytes)";
    case Failure::kTwoByte:
      // `kinds` must already be a readable list, such as "kana and kanji", since it lands
      // mid-sentence.
      return Doing(s) + "its " + o.kinds +
             " have two-byte codes in code page 932, with which " +
             (o.would_not_decrypt_back ? "the result would not decrypt back"
                                       : "the cipher's arithmetic fails") +
             " for this file";
    case Failure::kNul:
      return Doing(s) + "it holds a NUL character (U+0000), with which the cipher divides by zero";
    case Failure::kReadFailed:
    case Failure::kWriteFailed:
      // The detail is used without the opening, because the file layer's messages carry their own
      // action and path.
      return o.detail;
    case Failure::kNoMemory:
      return "not enough memory for " + s.file;
    case Failure::kCipherFailed:
      return Doing(s) + o.detail;
  }
  // Reached only by a value outside the listed failures.
  return o.detail;
}

std::string EnglishAdvice(Failure failure) {
  if (failure != Failure::kTwoByte) return {};
  return "a password of half-width characters only (ASCII letters, digits and signs, half-width "
         "katakana) works with every file";
}

std::string EnglishMatches(const Subject& s) { return "the password matches " + s.file; }

// Takes the bare path and quotes it itself, so a name that went through Shown would be quoted
// twice.
std::string EnglishWritten(const std::string& path, std::uint64_t size) {
  return "wrote '" + path + "' (" + std::to_string(size) + " bytes)";
}

std::string EnglishWrittenToStandardOutput(std::uint64_t size) {
  return "wrote " + std::to_string(size) + " bytes to standard output";
}

}  // namespace lumenwick::run
