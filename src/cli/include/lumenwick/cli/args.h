#pragma once
// The command line of lumenwick-cli: one table of options drives the parser,
// the help texts and the error messages, so they cannot drift apart.
#include <optional>
#include <string>
#include <vector>

namespace lumenwick::cli {

enum class Command { kNone, kEncrypt, kDecrypt, kCheck, kHelp };

const char* CommandName(Command c);  // "encrypt", ...; "" for kNone

struct Options {
  Command command = Command::kNone;
  std::string file;                // the first FILE; empty: none given
  std::vector<std::string> files;  // every FILE, in order
  std::optional<std::string> out;
  std::optional<std::string> output_dir;
  bool recursive = false;
  std::optional<std::string> files_from;  // a list of names; "-": standard input
  bool null_separated = false;            // its names end in NUL
  bool json = false;
  bool stop_on_error = false;
  bool verbose = false;
  bool in_place = false;
  bool force = false;
  std::optional<std::string> password_file;
  bool password_stdin = false;
  bool no_progress = false;
  bool quiet = false;
};

// More inputs than one may come: -o cannot name their output.
inline bool SeveralInputs(const Options& o) {
  return o.files.size() > 1 || o.recursive || o.files_from.has_value();
}

// Several FILEs, a folder, a list, -O DIR or --json: each file is its own
// run, with one password, a line per file that did not succeed and a summary.
inline bool ManyFiles(const Options& o) { return SeveralInputs(o) || o.output_dir || o.json; }

struct Parsed {
  enum class Kind { kRun, kHelp, kVersion, kError };
  Kind kind = Kind::kError;
  Options options;
  // kHelp: whose help to show (kNone: the program's). kError: whose help the
  // "try" line points to.
  Command topic = Command::kNone;
  std::string error;  // kError: one line, without the program's prefix
};

// Options may come anywhere, before or after the command; "--" ends them.
// --help wins over every error but an unknown command, --version over the
// rest. Checks that need no file system (a missing FILE, options that exclude
// each other) are made here.
Parsed ParseArguments(int argc, const char* const* argv);

// The shells whose forms the examples of the help show.
enum class Shells { kPosix, kWindows };  // bash; cmd and PowerShell
Shells HostShells();                     // this platform's (help_shells_*.cpp)

// The text of `lumenwick-cli --help` (kNone or kHelp) or of a command's help,
// with the examples of the host's shells or of `shells`.
std::string HelpText(Command c);
std::string HelpText(Command c, Shells shells);

// "try 'lumenwick-cli encrypt --help'": the line that follows a usage error.
std::string TryLine(Command c);

}  // namespace lumenwick::cli
