#pragma once
// The words of a run's outcomes. English: lumenwick-cli's, each line
// without the program's name and "error: ". Japanese: the window's, which
// has one message for a refusal and one for every failure.
#include <cstdint>
#include <string>
#include <string_view>

#include "lumenwick/run/run.h"

namespace lumenwick::run {

// What a message names.
struct Subject {
  Operation op = Operation::kEncrypt;
  std::string file;           // the input as shown: "'name'" or "standard input"
  std::string password_from;  // where the password came from: "'file'", "the terminal"
};

// The input as a message shows it: in quotes; "-" is standard input.
std::string Shown(const std::string& path);

// The failure's line. Read and write failures are the system's text.
std::string EnglishWords(const Subject& subject, const Outcome& outcome);
// The advice a failure adds on a line of its own (not an error); empty for most.
std::string EnglishAdvice(Failure failure);
// A check that matched: "the password matches 'name'".
std::string EnglishMatches(const Subject& subject);
// "wrote 'OUT' (N bytes)".
std::string EnglishWritten(const std::string& path, std::uint64_t size);
// "wrote N bytes to standard output".
std::string EnglishWrittenToStandardOutput(std::uint64_t size);

// The window's message for a refusal, and for any failure.
std::u16string_view JapaneseWords(Failure failure);
// "NAME に出力しました(NBytes)".
std::u16string JapaneseWritten(std::u16string_view path, std::uint64_t size);

}  // namespace lumenwick::run
