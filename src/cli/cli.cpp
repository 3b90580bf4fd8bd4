#include "lumenwick/cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cli/password.h"
#include "lumenwick/cli/progress.h"
#include "lumenwick/cli/secret.h"
#include "lumenwick/run/file_io.h"

#ifndef LUMENWICK_VERSION
#define LUMENWICK_VERSION "unknown"
#endif

namespace lumenwick::cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kRefusedJa = "パスワードが違います";

std::string LineError(int e) {
  return e == EMSGSIZE
             ? "its first line is longer than " + std::to_string(kMaxPasswordLine) + " bytes"
             : std::strerror(e);
}

constexpr const char* kFooter = R"(Examples:
  lumenwick-cli encrypt report.pdf -o report.pdf.lw
  lumenwick-cli decrypt report.pdf.lw -o report.pdf -f --password-file ~/.lw-password
  lumenwick-cli encrypt notes.txt --in-place
  printf '%s\n' "$PW" | lumenwick-cli check backup.lw --password-stdin
  lumenwick-cli decrypt backup.tar.lw -o - --password-file pw | tar x

Password: asked on the terminal (echo off; encrypt asks twice) unless
--password-file or --password-stdin gives it. It is never taken from the
command line. Only its first line counts, without the line end; it must be
valid UTF-8 and not empty.

Output is written to a hidden temporary file in the output's folder, flushed
to disk and renamed over OUT only when complete: a failure leaves an old OUT
as it was. A symbolic link at OUT stays and its target gets the new content.

Exit codes:
  0  done (check: the password matches)
  1  refused: wrong password or damaged file
  2  usage error: bad arguments, OUT exists without -f, -o naming the input
     without --in-place, a missing, mismatched, empty or non-UTF-8 password
  3  failure: missing, unreadable, empty or non-regular input, an unreadable
     password file, a write that failed, or a failure of the cipher)";

struct Options {
  std::string command;
  std::string file;
  std::optional<std::string> out;
  bool in_place = false;
  bool force = false;
  std::optional<std::string> password_file;
  bool password_stdin = false;
  bool no_progress = false;
  bool quiet = false;
};

class Session {
 public:
  Session(const CliIo& io, const Options& o) : io_(io), o_(o) {}
  int Run();

 private:
  void Say(const std::string& text) const {
    const std::string line = "lumenwick-cli: " + text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t w = ::write(io_.err_fd, line.data() + done, line.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += static_cast<std::size_t>(w);
    }
  }
  int Usage(const std::string& text) const {
    Say(text);
    return kExitUsage;
  }
  int Failure(const std::string& text) const {
    Say(text);
    return kExitFailure;
  }
  int Refused() const {
    Say(kRefusedJa);
    Say("wrong password or damaged file: '" + o_.file + "'");
    return kExitRefused;
  }

  int CheckArguments();
  int ReadInput(Bytes& data);
  int GetPassword(Secret<char16_t>& password);
  int LineToPassword(Secret<char>& line, Secret<char16_t>& password);
  int WriteOutput(const Bytes& bytes);

  bool Encrypting() const { return o_.command == "encrypt"; }
  bool Checking() const { return o_.command == "check"; }
  bool ToStdout() const { return o_.out && *o_.out == "-"; }
  std::string OutputPath() const { return o_.in_place ? o_.file : *o_.out; }

  const CliIo& io_;
  const Options& o_;
};

// Same inode, or the same path once made absolute and normalised (for a
// file that does not exist yet).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  std::error_code ec;
  const fs::path pa = fs::absolute(a, ec).lexically_normal();
  const fs::path pb = fs::absolute(b, ec).lexically_normal();
  return pa == pb;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;  // a dangling link counts too
}

int Session::CheckArguments() {
  if (o_.password_stdin && o_.file == "-") {
    return Usage("--password-stdin takes standard input, so FILE cannot be '-'");
  }
  if (Checking()) return kExitDone;
  if (o_.in_place) {
    if (o_.file == "-") return Usage("--in-place needs a file, not '-'");
    if (o_.out && (ToStdout() || !SameFile(*o_.out, o_.file))) {
      return Usage("--in-place replaces FILE itself; -o names another file");
    }
    return kExitDone;
  }
  if (!o_.out) return Usage("name the output with -o OUT, or replace FILE with --in-place");
  if (ToStdout()) {
    if (::isatty(io_.out_fd)) {
      return Usage("standard output is a terminal; redirect it or name a file with -o");
    }
    return kExitDone;
  }
  if (o_.file != "-" && SameFile(*o_.out, o_.file)) {
    return Usage("-o names the input file itself; give --in-place to replace it");
  }
  if (!o_.force && Exists(*o_.out)) {
    return Usage("'" + *o_.out + "' exists; give -f to replace it");
  }
  return kExitDone;
}

int Session::ReadInput(Bytes& data) {
  if (o_.file != "-") {
    try {
      data = run::ReadTarget(o_.file);
      return kExitDone;
    } catch (const run::FileError& e) {
      return Failure(e.what());
    }
  }
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(io_.in_fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  if (data.empty()) return Failure("cannot read standard input: the input is empty");
  return kExitDone;
}

int Session::LineToPassword(Secret<char>& line, Secret<char16_t>& password) {
  std::string why;
  const bool ok = DecodeUtf8(line.view(), password, why);
  line.Clear();
  if (!ok) return Usage("the password is not valid UTF-8 (" + why + ")");
  if (password.empty()) return Usage("the password is empty");
  return kExitDone;
}

int Session::GetPassword(Secret<char16_t>& password) {
  Secret<char> line;
  if (o_.password_file) {
    const int fd = ::open(o_.password_file->c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return Failure("cannot read the password file '" + *o_.password_file +
                     "': " + std::strerror(errno));
    }
    const int e = ReadFirstLine(fd, /*buffered=*/true, line);
    ::close(fd);
    if (e != 0) {
      return Failure("cannot read the password file '" + *o_.password_file + "': " + LineError(e));
    }
    return LineToPassword(line, password);
  }
  if (o_.password_stdin) {
    if (::isatty(io_.in_fd)) {
      // Typed there it would show in the clear.
      return Usage(
          "standard input is a terminal; leave out --password-stdin to be asked there "
          "without echo");
    }
    if (const int e = ReadFirstLine(io_.in_fd, /*buffered=*/false, line)) {
      return Failure(std::string("cannot read the password from standard input: ") + LineError(e));
    }
    return LineToPassword(line, password);
  }
  if (const int e = AskOnTerminal(io_.tty_path, "Password: ", line)) {
    return Usage(std::string("no terminal to ask the password on (") + std::strerror(e) +
                 "); give --password-file or --password-stdin");
  }
  if (const int r = LineToPassword(line, password)) return r;
  if (Encrypting()) {
    Secret<char16_t> again;
    if (const int e = AskOnTerminal(io_.tty_path, "Password again: ", line)) {
      return Failure(std::string("cannot read the password from the terminal: ") +
                     std::strerror(e));
    }
    if (const int r = LineToPassword(line, again)) return r;
    if (again.view() != password.view()) return Usage("the two passwords differ");
  }
  return kExitDone;
}

int Session::WriteOutput(const Bytes& bytes) {
  if (ToStdout()) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(io_.out_fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        return Failure(std::string("cannot write to standard output: ") +
                       std::strerror(w < 0 ? errno : EIO));
      }
      done += static_cast<std::size_t>(w);
    }
    if (!o_.quiet) Say("wrote " + std::to_string(bytes.size()) + " bytes to standard output");
    return kExitDone;
  }
  const std::string path = OutputPath();
  try {
    if (o_.in_place || o_.force) {
      run::WriteAtomic(path, bytes);
    } else {
      run::WriteAtomicNew(path, bytes);  // OUT may have appeared since the first look
    }
  } catch (const run::FileError& e) {
    if (e.error_number() == EEXIST && !o_.in_place && !o_.force) {
      return Usage("'" + path + "' exists; give -f to replace it");
    }
    return Failure(e.what());
  }
  if (!o_.quiet) Say("wrote '" + path + "' (" + std::to_string(bytes.size()) + " bytes)");
  return kExitDone;
}

int Session::Run() {
  if (const int r = CheckArguments()) return r;
  Bytes input;
  if (const int r = ReadInput(input)) return r;
  Secret<char16_t> password;
  if (const int r = GetPassword(password)) return r;

  std::optional<ProgressBar> bar;
  if (!Checking() && !o_.quiet && !o_.no_progress && ::isatty(io_.err_fd)) bar.emplace(io_.err_fd);
  cipher::BlockReport report;
  if (bar) report = [&bar](std::int64_t i, std::int64_t last) { bar->Report(i, last); };

  cipher::Keys keys;
  Bytes output;
  int result = kExitDone;
  try {
    keys = cipher::DeriveKeys(password.view());
    if (Checking()) {
      if (!cipher::CheckPassword(input, keys)) {
        result = Refused();
      } else if (!o_.quiet) {
        Say("the password matches '" + o_.file + "'");
      }
    } else if (Encrypting()) {
      // In place: one buffer of the file's size instead of two.
      cipher::EncryptInPlace(input, password.view(), keys, report);
      output = std::move(input);
    } else {
      if (cipher::DecryptInPlace(input, password.view(), keys, report) ==
          cipher::DecryptStatus::kRefused) {
        result = kExitRefused;
      } else {
        output = std::move(input);
      }
    }
  } catch (const cipher::CipherError& e) {
    result = kExitFailure;
    if (bar) bar->Finish();
    const std::string doing = Encrypting() ? "cannot encrypt with this password"
                              : Checking() ? "cannot check '" + o_.file + "'"
                                           : "cannot decrypt '" + o_.file + "'";
    Say(doing + ": " + e.what());
  } catch (const std::bad_alloc&) {
    result = kExitFailure;
    if (bar) bar->Finish();
    Say("not enough memory for '" + o_.file + "'");
  }
  WipeMemory(&keys, sizeof keys);
  password.Clear();
  if (bar) bar->Finish();
  if (result == kExitRefused && !Checking()) return Refused();
  if (result != kExitDone || Checking()) return result;
  return WriteOutput(output);
}

void AddPasswordOptions(CLI::App* sub, Options& o) {
  auto* file = sub->add_option("--password-file", o.password_file,
                               "read the password from the first line of PATH")
                   ->type_name("PATH");
  auto* in = sub->add_flag("--password-stdin", o.password_stdin,
                           "read the password from the first line of standard input");
  file->excludes(in);
}

std::string CleanMessage(const std::string& what) {
  std::string s = what;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

int RunCli(int argc, char** argv, const CliIo& io) {
  Options o;
  CLI::App app("Encrypts and decrypts one file with a password.", "lumenwick-cli");
  app.set_version_flag("--version", std::string("lumenwick-cli ") + LUMENWICK_VERSION);
  app.footer(kFooter);
  app.require_subcommand(1);

  struct Command {
    const char* name;
    const char* help;
  };
  const Command commands[] = {
      {"encrypt", "encrypt FILE"},
      {"decrypt", "decrypt FILE (the password is checked before anything is written)"},
      {"check", "check the password against an encrypted FILE; nothing is written"},
  };
  for (const Command& c : commands) {
    CLI::App* sub = app.add_subcommand(c.name, c.help);
    sub->callback([&o, name = std::string(c.name)] { o.command = name; });
    sub->add_option("FILE", o.file, "the input file ('-': standard input)")
        ->type_name("PATH")
        ->required();
    const bool writes = std::string(c.name) != "check";
    if (writes) {
      sub->add_option("-o,--output", o.out, "write to OUT ('-': standard output)")
          ->type_name("OUT");
      sub->add_flag("--in-place", o.in_place, "replace FILE itself");
      sub->add_flag("-f,--force", o.force, "replace an existing OUT");
    }
    AddPasswordOptions(sub, o);
    if (writes) sub->add_flag("--no-progress", o.no_progress, "no progress bar");
    sub->add_flag("-q,--quiet", o.quiet, "print errors only");
  }

  const auto usage_error = [&io](const std::string& what) {
    const std::string msg = "lumenwick-cli: " + what +
                            "\nlumenwick-cli: run 'lumenwick-cli --help' for more information\n";
    (void)!::write(io.err_fd, msg.data(), msg.size());
    return kExitUsage;
  };
  // CLI11 would call an unknown command a missing one.
  if (argc > 1 && argv[1][0] != '-' &&
      std::none_of(std::begin(commands), std::end(commands),
                   [&](const Command& c) { return std::string_view(argv[1]) == c.name; })) {
    return usage_error(std::string("unknown command '") + argv[1] +
                       "' (the commands are encrypt, decrypt and check)");
  }
  std::ostringstream out, err;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    const std::string text = out.str();
    if (!text.empty()) (void)!::write(io.out_fd, text.data(), text.size());
    if (code == 0) return kExitDone;
    return usage_error(CleanMessage(e.what()));
  }
  try {
    return Session(io, o).Run();
  } catch (const std::bad_alloc&) {
    const std::string msg = "lumenwick-cli: not enough memory\n";
    (void)!::write(io.err_fd, msg.data(), msg.size());
  } catch (const std::exception& e) {
    const std::string msg = std::string("lumenwick-cli: ") + e.what() + "\n";
    (void)!::write(io.err_fd, msg.data(), msg.size());
  }
  return kExitFailure;
}

}  // namespace lumenwick::cli
