#include "lumenwick/cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "lumenwick/cipher/secret.h"
#include "lumenwick/cli/args.h"
#include "lumenwick/cli/messages.h"
#include "lumenwick/cli/password.h"
#include "lumenwick/cli/progress.h"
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

void WriteText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

// A path as the user gave it, in quotes; '-' is standard input.
std::string Shown(const std::string& path) {
  return path == "-" ? "standard input" : "'" + path + "'";
}

class Session {
 public:
  Session(const CliIo& io, const Options& o) : io_(io), o_(o) {}
  int Run();

 private:
  // Information, and errors: every line carries the program's name. The bar
  // makes room first.
  void Say(const std::string& text) const {
    if (bar_) bar_->Finish();
    WriteText(io_.err_fd, "lumenwick-cli: " + text + "\n");
  }
  void Progress(run::Phase phase, std::uint64_t done, std::uint64_t total) {
    if (bar_) bar_->Report(phase, done, total);
  }
  void Error(const std::string& text) const { Say("error: " + text); }
  int Usage(const std::string& text) const {
    Error(text);
    return kExitUsage;
  }
  // A combination of arguments that cannot work, found only once files are looked at.
  int ArgumentError(const std::string& text) const {
    Error(text);
    WriteText(io_.err_fd, TryLine(o_.command) + "\n");
    return kExitUsage;
  }
  int Failure(const std::string& text) const {
    Error(text);
    return kExitFailure;
  }
  int Refused() const {
    Error("wrong password or damaged file: " + Shown(o_.file) + " (" + kRefusedJa + ")");
    return kExitRefused;
  }

  void CipherFailure(const cipher::CipherError& e, std::u16string_view password,
                     std::size_t input_size) const;
  int CheckArguments();
  int ReadInput(Bytes& data);
  int RefuseTheInputAsPassword(int fd, const std::string& source) const;
  int GetPassword(Secret<char16_t>& password);
  int LineToPassword(Secret<char>& line, Secret<char16_t>& password, const std::string& from);
  int WriteOutput(const Bytes& bytes);

  bool Encrypting() const { return o_.command == Command::kEncrypt; }
  bool Checking() const { return o_.command == Command::kCheck; }
  bool ToStdout() const { return o_.out && *o_.out == "-"; }
  std::string OutputPath() const { return o_.in_place ? o_.file : *o_.out; }

  const CliIo& io_;
  const Options& o_;
  mutable std::optional<ProgressBar> bar_;  // while standard error is a terminal
  std::optional<run::FileId> input_id_;     // the file the input was read from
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

// The cause in the user's terms: which characters of the password the
// cipher cannot work with, or why the input is no encrypted file.
void Session::CipherFailure(const cipher::CipherError& e, std::u16string_view password,
                            std::size_t input_size) const {
  if (!Encrypting()) {
    const std::string doing = Checking() ? "cannot check " : "cannot decrypt ";
    if (dynamic_cast<const cipher::FormatError*>(&e) != nullptr && input_size <= 4) {
      return Error(doing + Shown(o_.file) + ": it is too short to be an encrypted file (" +
                   std::to_string(input_size) + " bytes)");
    }
    return Error(doing + Shown(o_.file) + ": " + e.what());
  }
  const std::string doing = "cannot encrypt " + Shown(o_.file) + " with this password: ";
  if (const std::string kinds = TwoByteKinds(password); !kinds.empty()) {
    const bool verify = dynamic_cast<const cipher::VerifyError*>(&e) != nullptr;
    Error(doing + "its " + kinds + " have two-byte codes in code page 932, with which " +
          (verify ? "the result would not decrypt back" : "the cipher's arithmetic fails") +
          " for this file");
    return Say(
        "a password of half-width characters only (ASCII letters, digits and signs, half-width "
        "katakana) works with every file");
  }
  if (password.find(u'\0') != std::u16string_view::npos) {
    return Error(doing +
                 "it holds a NUL character (U+0000), with which the cipher divides by zero");
  }
  Error(doing + e.what());
}

int Session::CheckArguments() {
  if (Checking()) return kExitDone;
  if (o_.in_place) {
    if (o_.out && (ToStdout() || !SameFile(*o_.out, o_.file))) {
      return ArgumentError("--in-place replaces FILE itself; -o names another file");
    }
    return kExitDone;
  }
  if (ToStdout()) {
    if (::isatty(io_.out_fd)) {
      return Usage("standard output is a terminal; redirect it or name a file with -o");
    }
    return kExitDone;
  }
  if (o_.file != "-" && SameFile(*o_.out, o_.file)) {
    return Usage("-o names the input file itself; give --in-place to replace it");
  }
  // Before the password is asked: -f would not help with any of these.
  if (const std::string what = NotAFile(*o_.out); !what.empty()) {
    return Usage("'" + *o_.out + "' " + what);
  }
  if (!o_.force && Exists(*o_.out)) {
    return Usage("'" + *o_.out + "' exists; give -f to replace it");
  }
  const fs::path folder = fs::path(*o_.out).parent_path();
  struct stat st;
  if (!folder.empty()) {
    const bool found = ::stat(folder.c_str(), &st) == 0;
    if (found && !S_ISDIR(st.st_mode)) {
      return Failure("cannot write '" + *o_.out + "': '" + folder.string() + "' is no folder");
    }
    if (!found && (errno == ENOENT || errno == ENOTDIR)) {
      return Failure("cannot write '" + *o_.out + "': there is no folder '" + folder.string() +
                     "'");
    }
  }
  return kExitDone;
}

int Session::ReadInput(Bytes& data) {
  if (o_.file != "-") {
    try {
      run::FileId id;
      Progress(run::Phase::kRead, 0, 0);  // named at least: the read reports no pieces
      data = run::ReadTarget(o_.file, &id);
      input_id_ = id;
      Progress(run::Phase::kRead, data.size(), data.size());
      return kExitDone;
    } catch (const run::FileError& e) {
      return Failure(e.what());
    }
  }
  struct stat st;
  if (::fstat(io_.in_fd, &st) == 0) {
    input_id_ =
        run::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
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
    Progress(run::Phase::kRead, data.size(), 0);
  }
  if (data.empty()) return Failure("cannot read standard input: the input is empty");
  return kExitDone;
}

int Session::LineToPassword(Secret<char>& line, Secret<char16_t>& password,
                            const std::string& from) {
  std::string why;
  const bool ok = DecodeUtf8(line.view(), password, why);
  line.Clear();
  if (!ok) return Usage("the password from " + from + " is not valid UTF-8 (" + why + ")");
  if (password.empty()) return Usage("the password from " + from + " is empty");
  return kExitDone;
}

// The password source is checked as it is opened: the same open file or the
// same file as the input (FILE /dev/stdin with --password-stdin, FILE '-'
// with --password-file /dev/stdin, one file named twice) would make the
// input's first line the password.
int Session::RefuseTheInputAsPassword(int fd, const std::string& source) const {
  struct stat st;
  if (!input_id_ || ::fstat(fd, &st) != 0) return kExitDone;
  const run::FileId id{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)};
  if (id != *input_id_) return kExitDone;
  return Usage(source + " is the input itself (FILE '" + o_.file +
               "'): its first line would become the password; give the password in another "
               "file or on the terminal");
}

int Session::GetPassword(Secret<char16_t>& password) {
  Secret<char> line;
  if (o_.password_file) {
    const int fd = ::open(o_.password_file->c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return Failure("cannot read the password file '" + *o_.password_file +
                     "': " + std::strerror(errno));
    }
    if (const int r =
            RefuseTheInputAsPassword(fd, "the password file '" + *o_.password_file + "'")) {
      ::close(fd);
      return r;
    }
    const int e = ReadFirstLine(fd, /*buffered=*/true, line);
    ::close(fd);
    if (e != 0) {
      return Failure("cannot read the password file '" + *o_.password_file + "': " + LineError(e));
    }
    return LineToPassword(line, password, "'" + *o_.password_file + "'");
  }
  if (o_.password_stdin) {
    if (::isatty(io_.in_fd)) {
      // Typed there it would show in the clear.
      return Usage(
          "standard input is a terminal; leave out --password-stdin to be asked there "
          "without echo");
    }
    if (const int r = RefuseTheInputAsPassword(io_.in_fd, "standard input (--password-stdin)")) {
      return r;
    }
    if (const int e = ReadFirstLine(io_.in_fd, /*buffered=*/false, line)) {
      return Failure(std::string("cannot read the password from standard input: ") + LineError(e));
    }
    return LineToPassword(line, password, "standard input");
  }
  if (const int e = AskOnTerminal(io_.tty_path, "Password: ", line)) {
    return Usage(std::string("no terminal to ask the password on (") + std::strerror(e) +
                 "); give --password-file or --password-stdin");
  }
  if (const int r = LineToPassword(line, password, "the terminal")) return r;
  if (Encrypting()) {
    Secret<char16_t> again;
    if (const int e = AskOnTerminal(io_.tty_path, "Password again: ", line)) {
      return Failure(std::string("cannot read the password from the terminal: ") +
                     std::strerror(e));
    }
    if (const int r = LineToPassword(line, again, "the terminal")) return r;
    if (again.view() != password.view()) return Usage("the two passwords differ");
  }
  return kExitDone;
}

int Session::WriteOutput(const Bytes& bytes) {
  if (ToStdout()) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      Progress(run::Phase::kWrite, done, bytes.size());
      constexpr std::size_t kSlice = std::size_t{4} << 20;  // a pipe takes it slowly: show it
      const ssize_t w =
          ::write(io_.out_fd, bytes.data() + done, std::min(kSlice, bytes.size() - done));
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
    const run::PhaseReport report = bar_ ? bar_->Callback() : run::PhaseReport();
    if (o_.in_place || o_.force) {
      run::WriteAtomic(path, bytes, {}, report);
    } else {
      run::WriteAtomicNew(path, bytes, report);  // OUT may have appeared since the first look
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
  if (!o_.quiet && !o_.no_progress && ::isatty(io_.err_fd)) bar_.emplace(io_.err_fd);
  Bytes input;
  if (const int r = ReadInput(input)) return r;
  Secret<char16_t> password;
  if (bar_) bar_->Finish();  // the terminal may be asked for it
  if (const int r = GetPassword(password)) return r;

  cipher::BlockReport report;
  if (bar_) {
    report = [this](std::int64_t i, std::int64_t last) {
      bar_->Report(run::Phase::kTransform, static_cast<std::uint64_t>(i) + 4,
                   static_cast<std::uint64_t>(last) + 4);
    };
  }

  const std::size_t input_size = input.size();  // the buffer is unspecified after a failure
  cipher::Keys keys;
  Bytes output;
  int result = kExitDone;
  try {
    keys = cipher::DeriveKeys(password.view());
    if (Checking()) {
      Progress(run::Phase::kCheck, 0, input.size());
      if (!cipher::CheckPassword(input, keys)) {
        result = Refused();
      } else if (!o_.quiet) {
        Say("the password matches " + Shown(o_.file));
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
    CipherFailure(e, password.view(), input_size);
  } catch (const std::bad_alloc&) {
    result = kExitFailure;
    Error("not enough memory for " + Shown(o_.file));
  }
  WipeMemory(&keys, sizeof keys);
  password.Clear();
  if (result == kExitRefused && !Checking()) return Refused();
  if (result != kExitDone || Checking()) return result;
  return WriteOutput(output);
}

}  // namespace

int RunCli(int argc, char** argv, const CliIo& io) {
  const Parsed parsed = ParseArguments(argc, argv);
  switch (parsed.kind) {
    case Parsed::Kind::kHelp:
      WriteText(io.out_fd, HelpText(parsed.topic));
      return kExitDone;
    case Parsed::Kind::kVersion:
      WriteText(io.out_fd, std::string("lumenwick-cli ") + LUMENWICK_VERSION + "\n");
      return kExitDone;
    case Parsed::Kind::kError:
      WriteText(io.err_fd,
                "lumenwick-cli: error: " + parsed.error + "\n" + TryLine(parsed.topic) + "\n");
      return kExitUsage;
    case Parsed::Kind::kRun:
      break;
  }
  const Options& o = parsed.options;
  try {
    return Session(io, o).Run();
  } catch (const std::bad_alloc&) {
    const std::string msg = "lumenwick-cli: error: not enough memory\n";
    (void)!::write(io.err_fd, msg.data(), msg.size());
  } catch (const std::exception& e) {
    const std::string msg = std::string("lumenwick-cli: error: ") + e.what() + "\n";
    (void)!::write(io.err_fd, msg.data(), msg.size());
  }
  return kExitFailure;
}

}  // namespace lumenwick::cli
