/*
 * Turns argv into a Parsed that says to run, to show help or the version, or to report a usage
 * error. Run walks the words once and hands each to Positional, Long or Short, which fill the
 * shared state; options pass through Set, which also logs them in seen_. Checks that need the
 * whole line wait for CheckCombination, since an option may stand before its command. The first
 * error recorded is the one reported, and a request for help or the version outranks it unless a
 * command word is unknown.
 */
#include "lumenwick/cli/args.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "option_table.h"
#include "suggest.h"

namespace lumenwick::cli {
namespace {

// An option is identified by the address of its table entry, so "-o" and "--output" count as the
// same one, while typed lets a message quote the user's own spelling.
struct Seen {
  const OptionSpec* spec;
  std::string typed;  // as the user wrote it: "-o" or "--output"
};

// Good for one Run: the fields gather state over the walk and are not reset.
class Parser {
 public:
  Parsed Run(int argc, const char* const* argv);

 private:
  // Keeps the first message and drops later ones. It does not stop the walk, so callers return by
  // themselves; an empty error_ means no error, so a message must not be empty.
  void Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  void Set(const OptionSpec& spec, const std::string& typed,
           const std::optional<std::string>& value);
  void Positional(std::string_view arg);
  void Long(std::string_view arg, int& k, int argc, const char* const* argv);
  void Short(std::string_view arg, int& k, int argc, const char* const* argv);
  void CheckCombination();

  Options o_;
  std::vector<Seen> seen_;
  std::string error_;
  bool help_ = false;
  bool version_ = false;
  // Ends the walk in Run at once and makes the result an error even when help was asked for.
  bool unknown_command_ = false;
  // Kept apart from o_.file because an empty argument still counts as a FILE given.
  bool file_given_ = false;
  int positionals_ = 0;
  Command topic_ = Command::kNone;  // `help encrypt`
};

// An option with a value may come once, in either spelling: "-o a --output b" fails and names
// '--output'. Flags may repeat, as setting one twice changes nothing. Long and Short pass a
// non-empty value for options whose spec names one, and nullopt for the rest.
void Parser::Set(const OptionSpec& spec, const std::string& typed,
                 const std::optional<std::string>& value) {
  if (spec.value != nullptr) {
    for (const Seen& s : seen_) {
      if (s.spec == &spec) Fail("option '" + typed + "' is given more than once");
    }
  }
  // Logged after the search above, or the option would find itself and count as a repeat.
  seen_.push_back({&spec, typed});
  switch (spec.id) {
    case OptionId::kOutput:
      o_.out = value;
      break;
    case OptionId::kOutputDir:
      o_.output_dir = value;
      break;
    case OptionId::kRecursive:
      o_.recursive = true;
      break;
    case OptionId::kFilesFrom:
      o_.files_from = value;
      break;
    case OptionId::kNull:
      o_.null_separated = true;
      break;
    case OptionId::kJson:
      o_.json = true;
      break;
    case OptionId::kStopOnError:
      o_.stop_on_error = true;
      break;
    case OptionId::kVerbose:
      o_.verbose = true;
      break;
    case OptionId::kInPlace:
      o_.in_place = true;
      break;
    case OptionId::kForce:
      o_.force = true;
      break;
    case OptionId::kPasswordFile:
      o_.password_file = value;
      break;
    case OptionId::kPasswordStdin:
      o_.password_stdin = true;
      break;
    case OptionId::kNoProgress:
      o_.no_progress = true;
      break;
    case OptionId::kQuiet:
      o_.quiet = true;
      break;
    // Only noted here; Run decides after the walk, so "encrypt --bogus --help" still shows the
    // help of encrypt.
    case OptionId::kHelp:
      help_ = true;
      break;
    case OptionId::kVersion:
      version_ = true;
      break;
  }
}

// The meaning of a word depends on what came before: first the command, then the topic after help,
// otherwise a FILE. "encrypt a b" gives file "a" and files {"a", "b"}.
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

// Takes "--name", "--name=value" and "--name value". Names must match in full. When the value is
// the next word, k moves past it so that Run does not read it again.
void Parser::Long(std::string_view arg, int& k, int argc, const char* const* argv) {
  const std::size_t eq = arg.find('=');
  // For "--output=x" the '=' is at 8, so the name is the 8 - 2 = 6 characters after the dashes.
  const std::string_view name = arg.substr(2, eq == std::string_view::npos ? arg.npos : eq - 2);
  const std::string typed = "--" + std::string(name);
  const auto it = std::find_if(std::begin(kOptionSpecs), std::end(kOptionSpecs),
                               [&](const OptionSpec& s) { return name == s.long_name; });
  if (it == std::end(kOptionSpecs)) return Fail(UnknownLong(name));
  if (it->value == nullptr) {
    if (eq != std::string_view::npos) return Fail("option '" + typed + "' takes no value");
    return Set(*it, typed, std::nullopt);
  }
  std::optional<std::string> value;
  if (eq != std::string_view::npos) {
    // Only the first '=' splits, so "--output=a=b" gives "a=b"; a leading dash is allowed here.
    value = std::string(arg.substr(eq + 1));
  } else if (k + 1 < argc && !LooksLikeOption(argv[k + 1])) {
    value = argv[++k];
  }
  if (!value || value->empty()) {
    return Fail("option '" + typed + "' needs a value (" + it->value + ")");
  }
  Set(*it, typed, value);
}

// Reads the word letter by letter. Flags can be bundled, but the first option with a value takes
// the rest of the word: "-foOUT" is -f and then -o with "OUT".
void Parser::Short(std::string_view arg, int& k, int argc, const char* const* argv) {
  // "-output" is "--output" mistyped far more often than "-o utput".
  const std::string_view rest = arg.substr(1);
  if (rest.size() > 1 && std::any_of(std::begin(kOptionSpecs), std::end(kOptionSpecs),
                                     [&](const OptionSpec& s) { return rest == s.long_name; })) {
    return Fail("unknown option '" + std::string(arg) + "' (did you mean '-" + std::string(arg) +
                "'?)");
  }
  for (std::size_t c = 1; c < arg.size(); ++c) {
    const auto it = std::find_if(std::begin(kOptionSpecs), std::end(kOptionSpecs),
                                 [&](const OptionSpec& s) { return s.short_name == arg[c]; });
    // Flags earlier in the word stay recorded, so a help flag among them still wins over this
    // error.
    if (it == std::end(kOptionSpecs)) return Fail(UnknownShort(arg[c], arg));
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

// Judges the finished line. Each check returns at its first failure, so their order decides which
// message the user sees; an error left by the walk keeps its place over them.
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
  // With --files-from no FILE is needed yet; ReadFilesFrom refuses a list that leaves nothing to
  // do.
  if (!file_given_ && !o_.files_from) {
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
  if (o_.null_separated && !o_.files_from) {
    return Fail("--null says how the names of --files-from end; give --files-from LIST");
  }
  if (o_.password_stdin && o_.files_from && *o_.files_from == "-") {
    return Fail("--password-stdin and --files-from - cannot both read standard input");
  }
  const bool many = ManyFiles(o_);
  const bool stdin_named = std::find(o_.files.begin(), o_.files.end(), "-") != o_.files.end();
  if (o_.json && stdin_named) {
    return Fail("--json tells of files by their names; '-' (standard input) cannot be one");
  }
  if (many && stdin_named) {
    return Fail("'-' (standard input) can only be the one FILE, without -O and -r");
  }
  if (o_.password_stdin && o_.file == "-") {
    return Fail("--password-stdin takes standard input, so FILE cannot be '-'");
  }
  // The checks below concern where output goes, and check has none.
  if (o_.command == Command::kCheck) return;
  if (o_.in_place && o_.file == "-") return Fail("--in-place needs a file, not '-'");
  if (o_.output_dir && (o_.out || o_.in_place)) {
    return Fail(std::string("-O DIR cannot be used together with ") +
                (o_.out ? "-o" : "--in-place"));
  }
  if (o_.json && o_.out && *o_.out == "-") {
    return Fail("--json writes its lines to standard output; -o - cannot write there too");
  }
  // Refused even for a list of one name, as the list has not been read at this point.
  if (o_.out && o_.files_from) {
    return Fail(
        "-o names one output, but --files-from may give several FILEs; give -O DIR to write "
        "each into DIR, or --in-place");
  }
  if (o_.out && SeveralInputs(o_)) {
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
    // Only the first "--" ends the options; a later one is an ordinary word.
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (options_end || !LooksLikeOption(arg)) {
      // A lone "-" comes here too, since LooksLikeOption asks for more than one character.
      Positional(arg);
    } else if (arg[1] == '-') {
      Long(arg, k, argc, argv);
    } else {
      Short(arg, k, argc, argv);
    }
  }
  Parsed p;
  p.topic = o_.command == Command::kHelp ? topic_ : o_.command;
  // Tested before help: in "--help bogus" the unknown command is reported, not the help text.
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
  // Only a run carries the options; the other kinds leave p.options as constructed.
  p.kind = Parsed::Kind::kRun;
  p.options = o_;
  return p;
}

}  // namespace

const char* CommandName(Command c) { return c == Command::kNone ? "" : SpecOf(c).name; }

Parsed ParseArguments(int argc, const char* const* argv) { return Parser().Run(argc, argv); }

}  // namespace lumenwick::cli
