#include "lumenwick/cli/args.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace lumenwick::cli {
namespace {

enum class Id {
  kOutput,
  kOutputDir,
  kRecursive,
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
constexpr unsigned kEnc = 1, kDec = 2, kChk = 4, kHlp = 8;
constexpr unsigned kWriting = kEnc | kDec;
constexpr unsigned kWithPassword = kEnc | kDec | kChk;
constexpr unsigned kEvery = kEnc | kDec | kChk | kHlp;

struct Spec {
  Id id;
  char short_name;  // 0: none
  const char* long_name;
  const char* value;  // nullptr: a flag
  const char* help;
  unsigned commands;
};

// In the order the help lists them.
constexpr Spec kSpecs[] = {
    {Id::kOutput, 'o', "output", "OUT", "write the result to OUT ('-': standard output)", kWriting},
    {Id::kOutputDir, 'O', "output-dir", "DIR",
     "write each result into DIR under its own name, the tree below a folder kept", kWriting},
    {Id::kInPlace, 0, "in-place", nullptr, "replace each FILE itself with the result", kWriting},
    {Id::kRecursive, 'r', "recursive", nullptr,
     "take the files in each folder given and below it (links not followed)", kWithPassword},
    {Id::kForce, 'f', "force", nullptr, "replace an existing OUT", kWriting},
    {Id::kPasswordFile, 0, "password-file", "PATH", "read the password from PATH (first line)",
     kWithPassword},
    {Id::kPasswordStdin, 0, "password-stdin", nullptr,
     "read the password from standard input (first line)", kWithPassword},
    {Id::kStopOnError, 0, "stop-on-error", nullptr,
     "with several files: stop at the first one refused or failed", kWithPassword},
    {Id::kVerbose, 0, "verbose", nullptr, "with several files: a line for every file", kWithPassword},
    {Id::kNoProgress, 0, "no-progress", nullptr, "no progress bar", kEvery},
    {Id::kQuiet, 'q', "quiet", nullptr, "print errors only", kEvery},
    {Id::kHelp, 'h', "help", nullptr, "show this help", kEvery},
    {Id::kVersion, 'V', "version", nullptr, "show the version", kEvery},
};

struct CommandSpec {
  Command command;
  const char* name;
  unsigned bit;
  const char* summary;  // one line in the program's help
  const char* about;    // the first lines of the command's help
};

constexpr CommandSpec kCommands[] = {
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

const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

const CommandSpec& SpecOf(Command c) {
  for (const CommandSpec& s : kCommands) {
    if (s.command == c) return s;
  }
  return kCommands[0];
}

// Edits between two names, a swap of neighbours counting as one.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Names close to `typed`: a small typo, the start of a name, or a part of one.
std::vector<std::string> Near(std::string_view typed, const std::vector<std::string>& names) {
  std::vector<std::string> near;
  const std::size_t allowed = typed.size() >= 5 ? 2 : 1;
  for (const std::string& n : names) {
    const bool part = typed.size() >= 3 && n.find(typed) != std::string::npos;
    if (part || Distance(typed, n) <= allowed) near.push_back(n);
  }
  return near;
}

std::string Suggest(const std::vector<std::string>& near, const char* prefix) {
  if (near.empty() || near.size() > 2) return "";
  std::string s = " (did you mean '" + std::string(prefix) + near[0] + "'";
  if (near.size() == 2) s += " or '" + std::string(prefix) + near[1] + "'";
  return s + "?)";
}

std::vector<std::string> LongNames() {
  std::vector<std::string> names;
  for (const Spec& s : kSpecs) names.emplace_back(s.long_name);
  return names;
}

std::string UnknownLong(std::string_view name) {
  return "unknown option '--" + std::string(name) + "'" + Suggest(Near(name, LongNames()), "--");
}

std::string UnknownShort(char c, std::string_view token) {
  std::string msg = "unknown option '-" + std::string(1, c) + "'";
  if (token.size() > 2) msg += " in '" + std::string(token) + "'";
  // What other encryption tools spell so.
  if (c == 'd' || c == 'e') {
    return msg + " (the command says what to do: lumenwick-cli " +
           (c == 'd' ? "decrypt" : "encrypt") + " FILE ...)";
  }
  if (c == 'p' || c == 'k') {
    return msg +
           " (no password on the command line: give --password-file or --password-stdin, or "
           "be asked on the terminal)";
  }
  for (const Spec& s : kSpecs) {
    // -v for -V, -F for -f
    if (s.short_name != 0 && s.short_name != c &&
        std::tolower(static_cast<unsigned char>(s.short_name)) ==
            std::tolower(static_cast<unsigned char>(c))) {
      return msg + " (did you mean '-" + std::string(1, s.short_name) + "'?)";
    }
  }
  return msg;
}

std::string UnknownCommand(std::string_view name) {
  std::vector<std::string> names;
  for (const CommandSpec& c : kCommands) names.emplace_back(c.name);
  const std::string near = Suggest(Near(name, names), "");
  return "unknown command '" + std::string(name) + "'" +
         (near.empty() ? " (the commands are encrypt, decrypt and check)" : near);
}

struct Seen {
  const Spec* spec;
  std::string typed;  // as the user wrote it: "-o" or "--output"
};

class Parser {
 public:
  Parsed Run(int argc, const char* const* argv);

 private:
  void Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  void Set(const Spec& spec, const std::string& typed, const std::optional<std::string>& value);
  void Positional(std::string_view arg);
  void Long(std::string_view arg, int& k, int argc, const char* const* argv);
  void Short(std::string_view arg, int& k, int argc, const char* const* argv);
  void CheckCombination();

  Options o_;
  std::vector<Seen> seen_;
  std::string error_;
  bool help_ = false;
  bool version_ = false;
  bool unknown_command_ = false;
  bool file_given_ = false;
  int positionals_ = 0;
  Command topic_ = Command::kNone;  // `help encrypt`
};

void Parser::Set(const Spec& spec, const std::string& typed,
                 const std::optional<std::string>& value) {
  if (spec.value != nullptr) {
    for (const Seen& s : seen_) {
      if (s.spec == &spec) Fail("option '" + typed + "' is given more than once");
    }
  }
  seen_.push_back({&spec, typed});
  switch (spec.id) {
    case Id::kOutput:
      o_.out = value;
      break;
    case Id::kOutputDir:
      o_.output_dir = value;
      break;
    case Id::kRecursive:
      o_.recursive = true;
      break;
    case Id::kStopOnError:
      o_.stop_on_error = true;
      break;
    case Id::kVerbose:
      o_.verbose = true;
      break;
    case Id::kInPlace:
      o_.in_place = true;
      break;
    case Id::kForce:
      o_.force = true;
      break;
    case Id::kPasswordFile:
      o_.password_file = value;
      break;
    case Id::kPasswordStdin:
      o_.password_stdin = true;
      break;
    case Id::kNoProgress:
      o_.no_progress = true;
      break;
    case Id::kQuiet:
      o_.quiet = true;
      break;
    case Id::kHelp:
      help_ = true;
      break;
    case Id::kVersion:
      version_ = true;
      break;
  }
}

void Parser::Positional(std::string_view arg) {
  ++positionals_;
  if (o_.command == Command::kNone) {
    const CommandSpec* c = FindCommand(arg);
    if (c == nullptr) {
      unknown_command_ = true;  // the end: nothing after it is certain
      Fail(UnknownCommand(arg));
      return;
    }
    o_.command = c->command;
    return;
  }
  if (o_.command == Command::kHelp) {
    if (topic_ == Command::kNone) {
      const CommandSpec* c = FindCommand(arg);
      if (c == nullptr) {
        unknown_command_ = true;
        Fail(UnknownCommand(arg));
        return;
      }
      topic_ = c->command;
      return;
    }
    Fail("unexpected argument '" + std::string(arg) + "' (help takes one command)");
    return;
  }
  if (!file_given_) {
    file_given_ = true;
    o_.file = std::string(arg);
  }
  o_.files.emplace_back(arg);
}

// A value in its own word may not look like an option: "-o --force" is a
// forgotten OUT far more often than a file named "--force" ("./--force" or
// "--output=--force" still name one).
bool LooksLikeOption(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

void Parser::Long(std::string_view arg, int& k, int argc, const char* const* argv) {
  const std::size_t eq = arg.find('=');
  const std::string_view name = arg.substr(2, eq == std::string_view::npos ? arg.npos : eq - 2);
  const std::string typed = "--" + std::string(name);
  const auto it = std::find_if(std::begin(kSpecs), std::end(kSpecs),
                               [&](const Spec& s) { return name == s.long_name; });
  if (it == std::end(kSpecs)) return Fail(UnknownLong(name));
  if (it->value == nullptr) {
    if (eq != std::string_view::npos) return Fail("option '" + typed + "' takes no value");
    return Set(*it, typed, std::nullopt);
  }
  std::optional<std::string> value;
  if (eq != std::string_view::npos) {
    value = std::string(arg.substr(eq + 1));
  } else if (k + 1 < argc && !LooksLikeOption(argv[k + 1])) {
    value = argv[++k];
  }
  if (!value || value->empty()) {
    return Fail("option '" + typed + "' needs a value (" + it->value + ")");
  }
  Set(*it, typed, value);
}

void Parser::Short(std::string_view arg, int& k, int argc, const char* const* argv) {
  // "-output" is "--output" mistyped far more often than "-o utput".
  const std::string_view rest = arg.substr(1);
  if (rest.size() > 1 && std::any_of(std::begin(kSpecs), std::end(kSpecs),
                                     [&](const Spec& s) { return rest == s.long_name; })) {
    return Fail("unknown option '" + std::string(arg) + "' (did you mean '-" + std::string(arg) +
                "'?)");
  }
  for (std::size_t c = 1; c < arg.size(); ++c) {
    const auto it = std::find_if(std::begin(kSpecs), std::end(kSpecs),
                                 [&](const Spec& s) { return s.short_name == arg[c]; });
    if (it == std::end(kSpecs)) return Fail(UnknownShort(arg[c], arg));
    const std::string typed = "-" + std::string(1, arg[c]);
    if (it->value == nullptr) {
      Set(*it, typed, std::nullopt);
      continue;
    }
    std::optional<std::string> value;
    if (c + 1 < arg.size()) {
      value = std::string(arg.substr(c + 1));  // -oOUT
    } else if (k + 1 < argc && !LooksLikeOption(argv[k + 1])) {
      value = argv[++k];
    }
    if (!value || value->empty()) {
      return Fail("option '" + typed + "' needs a value (" + it->value + ")");
    }
    return Set(*it, typed, value);
  }
}

void Parser::CheckCombination() {
  if (o_.command == Command::kNone) {
    return Fail("no command given: name one of encrypt, decrypt and check");
  }
  const unsigned bit = SpecOf(o_.command).bit;
  for (const Seen& s : seen_) {
    if ((s.spec->commands & bit) == 0) {
      return Fail("option '" + s.typed + "' does not apply to '" + CommandName(o_.command) + "'");
    }
  }
  if (o_.command == Command::kHelp) return;
  if (!file_given_) {
    return Fail(std::string("missing FILE: name the file to ") + CommandName(o_.command) +
                " ('-' for standard input)");
  }
  if (o_.password_file && o_.password_stdin) {
    return Fail("--password-file and --password-stdin cannot be used together");
  }
  if (o_.password_file && *o_.password_file == "-") {
    return Fail(
        "--password-file does not take '-'; give --password-stdin to read the password "
        "from standard input");
  }
  const bool many = ManyFiles(o_);
  const bool stdin_named = std::find(o_.files.begin(), o_.files.end(), "-") != o_.files.end();
  if (many && stdin_named) {
    return Fail("'-' (standard input) can only be the one FILE, without -O and -r");
  }
  if (o_.password_stdin && o_.file == "-") {
    return Fail("--password-stdin takes standard input, so FILE cannot be '-'");
  }
  if (o_.command == Command::kCheck) return;
  if (o_.in_place && o_.file == "-") return Fail("--in-place needs a file, not '-'");
  if (o_.output_dir && (o_.out || o_.in_place)) {
    return Fail(std::string("-O DIR cannot be used together with ") +
                (o_.out ? "-o" : "--in-place"));
  }
  if (o_.out && many) {
    return Fail(
        "-o names one output, but there are several FILEs or folders; give -O DIR to write each "
        "into DIR, or --in-place");
  }
  if (!o_.in_place && !o_.out && !o_.output_dir) {
    return Fail("name the output with -o OUT, or replace FILE with --in-place");
  }
}

Parsed Parser::Run(int argc, const char* const* argv) {
  bool options_end = false;
  for (int k = 1; k < argc && !unknown_command_; ++k) {
    const std::string_view arg = argv[k];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (options_end || !LooksLikeOption(arg)) {
      Positional(arg);
    } else if (arg[1] == '-') {
      Long(arg, k, argc, argv);
    } else {
      Short(arg, k, argc, argv);
    }
  }
  Parsed p;
  p.topic = o_.command == Command::kHelp ? topic_ : o_.command;
  if (unknown_command_) {
    p.kind = Parsed::Kind::kError;
    p.topic = Command::kNone;
    p.error = error_;
    return p;
  }
  if (help_ || o_.command == Command::kHelp) {
    p.kind = Parsed::Kind::kHelp;
    return p;
  }
  if (version_) {
    p.kind = Parsed::Kind::kVersion;
    return p;
  }
  CheckCombination();
  if (!error_.empty()) {
    p.kind = Parsed::Kind::kError;
    p.error = error_;
    return p;
  }
  p.kind = Parsed::Kind::kRun;
  p.options = o_;
  return p;
}

// Rows of "left  description", the descriptions in one column and wrapped
// below it when they would pass kLineWidth.
constexpr std::size_t kLineWidth = 79;

std::string Rows(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t column = 0;
  for (const auto& r : rows) column = std::max(column, r.first.size() + 2);
  std::string out;
  for (const auto& [left, text] : rows) {
    std::string line = left + std::string(column - left.size(), ' ');
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
      std::size_t room = kLineWidth - column;
      std::size_t end = text.size();
      if (end - at > room) {
        end = text.rfind(' ', at + room);
        if (end == std::string::npos || end <= at) end = at + room;
      }
      if (!first) line = std::string(column, ' ');
      line += text.substr(at, end - at);
      out += line + "\n";
      first = false;
      at = end;
      while (at < text.size() && text[at] == ' ') ++at;
    }
  }
  return out;
}

std::string OptionRows(unsigned commands, bool every_only) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Spec& s : kSpecs) {
    if ((s.commands & commands) == 0) continue;
    if (every_only && s.commands != kEvery) continue;
    std::string left = s.short_name ? std::string("  -") + s.short_name + ", --" : "      --";
    left += s.long_name;
    if (s.value) left += std::string(" ") + s.value;
    std::string help = s.help;
    if (s.id == Id::kHelp && every_only) help = "show this help; after a command, its help";
    rows.emplace_back(left, help);
  }
  return Rows(rows);
}

constexpr const char* kExitCodes = R"(Exit codes:
  0  done (check: the password matches)
  1  refused: wrong password or damaged file; nothing written
  2  usage error: bad arguments, OUT exists without -f or is no file, -o
     naming the input without --in-place, standard input that is OUT or
     standard output that is the input, a missing, differing, empty or
     non-UTF-8 password, or one that would be read from the input itself;
     nothing written
@FAILURES@
With several files each is its own run: 0 when every file was done (check:
the password matches every one), 1 when some were refused and none failed,
3 when any failed, 2 for a usage error found before any file was written
(two inputs with one output, an output that is an input, an existing
output without -f).
)";

// Windows has no sticky folders; its own refusal is the read-only attribute.
constexpr const char* kPosixFailures = R"(  3  failure: an input that cannot be read, a password file that cannot be
     read, a link at OUT refused in a shared sticky folder, a write that
     failed, or a password this file cannot be encrypted with; nothing
     written
)";
constexpr const char* kWindowsFailures = R"(  3  failure: an input that cannot be read, a password file that cannot be
     read, an OUT with the read-only attribute, a write that failed, or a
     password this file cannot be encrypted with; nothing written
)";

std::string ExitCodes(bool windows) {
  std::string text = kExitCodes;
  const std::string mark = "@FAILURES@";
  text.replace(text.find(mark), mark.size(), windows ? kWindowsFailures : kPosixFailures);
  return text;
}

constexpr const char* kExamples = R"(Examples:
  lumenwick-cli encrypt report.pdf -o report.pdf.lw
  lumenwick-cli decrypt report.pdf.lw -o report.pdf -f --password-file ~/.lw-pw
  lumenwick-cli encrypt notes.txt --in-place
  lumenwick-cli check backup.lw
  lumenwick-cli decrypt -r old-files -O opened --password-file ~/.lw-pw
  tar c dir | lumenwick-cli encrypt - -o dir.tar.lw \
      --password-file /dev/fd/3 3<<<"$PW"
)";

// cmd keeps the blank before a bar in what echo prints: the password would
// end in it.
constexpr const char* kWindowsExamples = R"(Examples (cmd and PowerShell):
  lumenwick-cli encrypt report.pdf -o report.pdf.lw
  lumenwick-cli decrypt report.pdf.lw -o report.pdf -f --password-file pw.txt
  lumenwick-cli encrypt notes.txt --in-place
  lumenwick-cli check backup.lw
  cmd:         echo secret| lumenwick-cli check backup.lw --password-stdin
  PowerShell:  'secret' | lumenwick-cli check backup.lw --password-stdin
In cmd, 'echo secret | ...' with a blank before the bar makes that blank
part of the password: leave it out, or use --password-file.
)";

constexpr const char* kPassword =
    R"(Password: asked on the terminal with echo off (encrypt asks twice) unless
--password-file or --password-stdin gives it; never taken from the command
line or the environment, where others could read it. Only its first line
counts, without the line end. A script that keeps standard input for the
data can hand it over on another descriptor:
  tar c dir | lumenwick-cli encrypt - -o dir.tar.lw \
      --password-file /dev/fd/3 3<<<"$PW"
)";

constexpr const char* kWindowsPassword =
    R"(Password: asked on the console with echo off (encrypt asks twice) unless
--password-file or --password-stdin gives it; never taken from the command
line or the environment, where others could read it. Only its first line
counts, without the line end. A script that keeps standard input for the
data gives it in a file (cmd):
  lumenwick-cli encrypt - -o data.lw --password-file pw.txt < data.zip
)";

std::string Usage(Command c) {
  std::string u;
  const auto writing = [&u](const char* name) {
    u += std::string("  lumenwick-cli ") + name + " FILE -o OUT [-f] [options]\n";
    u += std::string("  lumenwick-cli ") + name + " FILE... -O DIR [-r] [-f] [options]\n";
    u += std::string("  lumenwick-cli ") + name + " FILE... --in-place [-r] [options]\n";
  };
  if (c == Command::kNone || c == Command::kEncrypt) writing("encrypt");
  if (c == Command::kNone || c == Command::kDecrypt) writing("decrypt");
  if (c == Command::kNone) u += "  lumenwick-cli check   FILE... [-r] [options]\n";
  if (c == Command::kCheck) u += "  lumenwick-cli check FILE... [-r] [options]\n";
  if (c == Command::kNone) u += "  lumenwick-cli help    [COMMAND]\n";
  if (c == Command::kHelp) u += "  lumenwick-cli help [COMMAND]\n";
  return "Usage:\n" + u;
}

}  // namespace

const char* CommandName(Command c) { return c == Command::kNone ? "" : SpecOf(c).name; }

Parsed ParseArguments(int argc, const char* const* argv) { return Parser().Run(argc, argv); }

std::string TryLine(Command c) {
  if (c == Command::kNone || c == Command::kHelp) return "try 'lumenwick-cli --help'";
  return std::string("try 'lumenwick-cli ") + CommandName(c) + " --help'";
}

std::string HelpText(Command c) { return HelpText(c, HostShells()); }

std::string HelpText(Command c, Shells shells) {
  const bool windows = shells == Shells::kWindows;
  if (c == Command::kNone || c == Command::kHelp) {
    std::vector<std::pair<std::string, std::string>> commands;
    for (const CommandSpec& s : kCommands)
      commands.emplace_back(std::string("  ") + s.name, s.summary);
    return Usage(Command::kNone) + "\nEncrypts and decrypts files with a password.\n" +
           "\nCommands:\n" + Rows(commands) + "\nOptions of every command:\n" +
           OptionRows(kEvery, true) +
           "\nSee 'lumenwick-cli encrypt --help' for the options of a command and where\n"
           "the password comes from.\n\n" +
           (windows ? kWindowsExamples : kExamples) + "\n" + ExitCodes(windows);
  }
  const CommandSpec& s = SpecOf(c);
  return Usage(c) + "\n" + s.about + "\n\nOptions:\n" + OptionRows(s.bit, false) + "\n" +
         (windows ? kWindowsPassword : kPassword) + "\n" + ExitCodes(windows);
}

}  // namespace lumenwick::cli
