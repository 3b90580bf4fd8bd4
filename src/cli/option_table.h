#pragma once
// The options and commands of lumenwick-cli, one row each: the parser, the
// suggestions and the help all read these tables.
#include <string_view>

#include "lumenwick/cli/args.h"

namespace lumenwick::cli {

enum class OptionId {
  kOutput,
  kOutputDir,
  kRecursive,
  kFilesFrom,
  kNull,
  kJson,
  kInPlace,
  kForce,
  kPasswordFile,
  kPasswordStdin,
  kNoProgress,
  kQuiet,
  kVerbose,
  kStopOnError,
  kHelp,
  kVersion
};

// Bits of the commands an option applies to.
inline constexpr unsigned kEnc = 1, kDec = 2, kChk = 4, kHlp = 8;
inline constexpr unsigned kWriting = kEnc | kDec;
inline constexpr unsigned kWithPassword = kEnc | kDec | kChk;
inline constexpr unsigned kEvery = kEnc | kDec | kChk | kHlp;

struct OptionSpec {
  OptionId id;
  char short_name;  // 0: none
  const char* long_name;
  const char* value;  // nullptr: a flag
  const char* help;
  unsigned commands;
};

// In the order the help lists them.
inline constexpr OptionSpec kOptionSpecs[] = {
    {OptionId::kOutput, 'o', "output", "OUT", "write the result to OUT ('-': standard output)",
     kWriting},
    {OptionId::kOutputDir, 'O', "output-dir", "DIR",
     "write each result into DIR under its own name, the tree below a folder kept", kWriting},
    {OptionId::kInPlace, 0, "in-place", nullptr, "replace each FILE itself with the result",
     kWriting},
    {OptionId::kRecursive, 'r', "recursive", nullptr,
     "take the files in each folder given and below it (links not followed)", kWithPassword},
    {OptionId::kFilesFrom, 0, "files-from", "LIST",
     "take the names of the files from LIST too, one a line ('-': standard input)", kWithPassword},
    {OptionId::kNull, '0', "null", nullptr,
     "with --files-from: each name ends in NUL, not in a line end", kWithPassword},
    {OptionId::kForce, 'f', "force", nullptr, "replace an existing OUT", kWriting},
    {OptionId::kPasswordFile, 0, "password-file", "PATH",
     "read the password from PATH (first line)", kWithPassword},
    {OptionId::kPasswordStdin, 0, "password-stdin", nullptr,
     "read the password from standard input (first line)", kWithPassword},
    {OptionId::kStopOnError, 0, "stop-on-error", nullptr,
     "with several files: stop at the first one refused or failed", kWithPassword},
    {OptionId::kVerbose, 0, "verbose", nullptr, "with several files: a line for every file",
     kWithPassword},
    {OptionId::kJson, 0, "json", nullptr,
     "a JSON object a line on standard output for each file, and one for the run", kWithPassword},
    {OptionId::kNoProgress, 0, "no-progress", nullptr, "no progress bar", kEvery},
    {OptionId::kQuiet, 'q', "quiet", nullptr, "print errors only", kEvery},
    {OptionId::kHelp, 'h', "help", nullptr, "show this help", kEvery},
    {OptionId::kVersion, 'V', "version", nullptr, "show the version", kEvery},
};

struct CommandSpec {
  Command command;
  const char* name;
  unsigned bit;
  const char* summary;  // one line in the program's help
  const char* about;    // the first lines of the command's help
};

inline constexpr CommandSpec kCommandSpecs[] = {
    {Command::kEncrypt, "encrypt", kEnc, "encrypt FILE",
     "Encrypts FILE with a password. FILE '-' reads standard input. Several FILEs,\n"
     "and folders with -r, are encrypted one by one with one password."},
    {Command::kDecrypt, "decrypt", kDec,
     "decrypt FILE; nothing is written unless the password is right",
     "Decrypts FILE, an encrypted file; with a wrong password nothing is written.\n"
     "FILE '-' reads standard input. Several FILEs, and folders with -r, are\n"
     "decrypted one by one with one password."},
    {Command::kCheck, "check", kChk, "tell whether the password is the one FILE was encrypted with",
     "Compares the password with the check word of FILE, an encrypted file, and\n"
     "writes nothing. Exit code 0: it matches; 1: it does not (or FILE is damaged).\n"
     "With several FILEs, or folders with -r, it says for each whether it matches."},
    {Command::kHelp, "help", kHlp, "show the help of a command: lumenwick-cli help encrypt",
     "Shows the help of the program or of one command."},
};

inline const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& c : kCommandSpecs) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

inline const CommandSpec& SpecOf(Command c) {
  for (const CommandSpec& s : kCommandSpecs) {
    if (s.command == c) return s;
  }
  return kCommandSpecs[0];
}

}  // namespace lumenwick::cli
