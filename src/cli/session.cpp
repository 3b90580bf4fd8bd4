#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "lumenwick/cli/ending.h"
#include "lumenwick/cli/escape.h"
#include "lumenwick/cli/messages.h"
#include "lumenwick/cli/password.h"
#include "lumenwick/cli/system.h"
#include "lumenwick/run/words.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::cli {
namespace {

namespace fs = std::filesystem;

std::string LineError(int e) {
  // EMSGSIZE is how ReadFirstLine reports an overlong line; the system's text for it would speak
  // of messages.
  return e == EMSGSIZE
             ? "its first line is longer than " + std::to_string(kMaxPasswordLine) + " bytes"
             : std::strerror(e);
}

using run::Shown;

}  // namespace

bool WantsBar(const Options& o, const CliIo& io) {
  // An unset TERM does not rule out the bar; only the value "dumb" does.
  const char* term = std::getenv("TERM");
  return !o.quiet && !o.no_progress && IsTerminal(io.err_fd) &&
         !(term != nullptr && std::string_view(term) == "dumb");
}

void Session::Say(const std::string& text) const {
  // File names may hold control characters, which must not reach the terminal raw. The newline is
  // added after escaping, so it stays one.
  const std::string line = "lumenwick-cli: " + EscapeControls(text) + "\n";
  // Collected lines touch no terminal here, so the bar can stay; otherwise it is wiped first, or
  // the text would run into it.
  if (lines_) {
    *lines_ += line;
    return;
  }
  if (bar_) bar_->Finish();
  WriteText(io_.err_fd, line);
}

run::Subject Session::Subject(const std::string& password_from) const {
  const run::Operation op = Encrypting()  ? run::Operation::kEncrypt
                            : Checking() ? run::Operation::kCheck
                                         : run::Operation::kDecrypt;
  return {op, Shown(o_.file), password_from};
}

// A run that did not end done, in its words.
int Session::RunFailure(const run::Outcome& o, const std::string& path) const {
  if (o.failure == run::Failure::kReadFailed || o.failure == run::Failure::kWriteFailed) {
    return FileFailure(o.error_number, o.detail, path);
  }
  Error(run::EnglishWords(Subject(), o));
  if (o.failure == run::Failure::kRefused) return kExitRefused;
  if (const std::string advice = run::EnglishAdvice(o.failure); !advice.empty() && !o_.quiet) {
    Say(advice);
  }
  return kExitFailure;
}

// Standard streams opened on the very files the run names: standard input
// that is OUT would be replaced while it is read, standard output that is
// the input written over before it is read.
int Session::CheckStreams() const {
  stream::FileId stream, named;
  // A redirected stream has no name to compare, so the files are compared by identity. With
  // --in-place the output is not OUT, and the test does not apply.
  if (o_.file == "-" && !o_.in_place && !ToStdout() && RegularFileOn(io_.in_fd, stream) &&
      RegularFileAt(*o_.out, named) && stream == named) {
    return Usage("standard input is OUT '" + *o_.out +
                 "' itself; give the file as FILE with --in-place to replace it");
  }
  // Only a regular file can be overwritten this way; a pipe or terminal on standard output passes.
  if (!ToStdout() || !RegularFileOn(io_.out_fd, stream)) return kExitDone;
  // Catches a command such as "FILE -o - >> FILE", where the shell has already opened the input
  // for writing.
  const bool same = o_.file == "-" ? RegularFileOn(io_.in_fd, named) && named == stream
                                   : RegularFileAt(o_.file, named) && named == stream;
  if (same) {
    return Usage("standard output is the input " + Shown(o_.file) +
                 " itself; it would be overwritten while it is read; give --in-place to "
                 "replace it");
  }
  return kExitDone;
}

int Session::CheckArguments() {
  if (Checking()) return kExitDone;
  if (const int r = CheckStreams()) return r;
  if (o_.in_place) {
    if (o_.out && (ToStdout() || !SameFile(*o_.out, o_.file))) {
      return ArgumentError("--in-place replaces FILE itself; -o names another file");
    }
    return kExitDone;
  }
  if (ToStdout()) {
    if (IsTerminal(io_.out_fd)) {
      return Usage("standard output is a terminal; redirect it or name a file with -o");
    }
    return kExitDone;
  }
  // With many files the plan held every output against every input already.
  if (o_.file != "-" && !many_ && SameFile(*o_.out, o_.file)) {
    return Usage("-o names the input file itself; give --in-place to replace it");
  }
  if (output_new_) return kExitDone;
  // Before the password is asked: -f would not help with any of these. One
  // look serves both: whatever is not refused as no file and is there exists.
  const Entry out_kind = Inspect(*o_.out);
  if (const std::string what = NotAFile(out_kind); !what.empty()) {
    return Usage("'" + *o_.out + "' " + what);
  }
  if (!o_.force && out_kind != Entry::kNothing) {
    return Usage("'" + *o_.out + "' exists; give -f to replace it");
  }
  const std::string folder = stream::PathToUtf8(stream::PathFromUtf8(*o_.out).parent_path());
  if (!folder.empty() && !many_) {
    int error = 0;
    const Entry what = Inspect(folder, &error);
    if (what != Entry::kDirectory && what != Entry::kNothing && what != Entry::kDanglingLink) {
      return Failure("cannot write '" + *o_.out + "': '" + folder + "' is no folder");
    }
    if (what == Entry::kDanglingLink ||
        (what == Entry::kNothing && (error == ENOENT || error == ENOTDIR))) {
      // A link on the way that is not followed is the cause, not the
      // missing folder it would lead to.
      try {
        stream::CheckOutputFolder(stream::PathFromUtf8(*o_.out));
      } catch (const stream::FileError& e) {
        if (e.error_number() == EACCES) return Failure(e.what());
      }
      return Failure("cannot write '" + *o_.out + "': there is no folder '" + folder + "'");
    }
  }
  return kExitDone;
}

int Session::OpenInput(std::unique_ptr<stream::StreamSource>& input) {
  try {
    if (o_.file != "-") {
      // A file is read in pieces while it is transformed.
      input = given_input_ ? std::move(given_input_)
                           : stream::OpenFileSource(stream::PathFromUtf8(o_.file));
      stream::FileId id;
      if (input->Identity(id)) inputs_.emplace_back(id, o_.file);
      return kExitDone;
    }
    if (stream::FileId id; IdentityOf(io_.in_fd, id)) inputs_.emplace_back(id, o_.file);
    Progress(stream::Phase::kRead, 0, 0);
    input = stream::ReadWholeStream(io_.in_fd, "standard input",
                                 bar_ ? bar_->Callback() : stream::PhaseReport());
    return kExitDone;
  } catch (const stream::FileError& e) {
    return Failure(e.what());
  }
}

int Session::LineToPassword(Secret<char>& line, Secret<char16_t>& password,
                            const std::string& from) {
  std::string why;
  const bool ok = DecodeUtf8(line.view(), password, why);
  line.Clear();
  if (!ok) return Usage("the password from " + from + " is not valid UTF-8 (" + why + ")");
  if (const run::Failure fault = run::PasswordFault(password.view());
      fault != run::Failure::kNone) {
    run::Outcome o;
    o.failure = fault;
    return Usage(run::EnglishWords(Subject(from), o));
  }
  return kExitDone;
}

// The password source is checked as it is opened: the same open file or the
// same file as the input (FILE /dev/stdin with --password-stdin, FILE '-'
// with --password-file /dev/stdin, one file named twice) would make the
// input's first line the password.
int Session::RefuseTheInputAsPassword(int fd, const std::string& source) const {
  stream::FileId id;
  // A source without an identity cannot be compared and is let through.
  if (!IdentityOf(fd, id)) return kExitDone;
  const auto input = std::find_if(inputs_.begin(), inputs_.end(),
                                  [&](const Input& i) { return i.first == id; });
  if (input == inputs_.end()) return kExitDone;
  return Usage(source + " is the input itself (FILE '" + input->second +
               "'): its first line would become the password; give the password in another "
               "file or on the terminal");
}

// A password file comes first, then standard input, then the terminal; the first that is asked for
// is used and a failure does not fall back to the next.
int Session::GetPassword(Secret<char16_t>& password) {
  Secret<char> line;
  if (o_.password_file) {
    const int fd = OpenForReading(*o_.password_file);
    if (fd < 0) {
      return Failure("cannot read the password file '" + *o_.password_file +
                     "': " + std::strerror(errno));
    }
    // This must come before the first read: if both share one open file, reading the line would
    // already take bytes from the input.
    if (const int r =
            RefuseTheInputAsPassword(fd, "the password file '" + *o_.password_file + "'")) {
      CloseFile(fd);
      return r;
    }
    const int e = ReadFirstLine(fd, /*buffered=*/true, line);
    CloseFile(fd);
    if (e != 0) {
      return Failure("cannot read the password file '" + *o_.password_file + "': " + LineError(e));
    }
    return LineToPassword(line, password, "'" + *o_.password_file + "'");
  }
  if (o_.password_stdin) {
    if (IsTerminal(io_.in_fd)) {
      // Typed there it would show in the clear.
      return Usage(
          "standard input is a terminal; leave out --password-stdin to be asked there "
          "without echo");
    }
    if (const int r = RefuseTheInputAsPassword(io_.in_fd, "standard input (--password-stdin)")) {
      return r;
    }
    // Unbuffered, so that only the first line is taken from standard input and the rest stays
    // there.
    if (const int e = ReadFirstLine(io_.in_fd, /*buffered=*/false, line)) {
      return Failure(std::string("cannot read the password from standard input: ") + LineError(e));
    }
    return LineToPassword(line, password, "standard input");
  }
  // Failing at the first prompt means there is no usable terminal, so the message names the other
  // ways to give a password. At the second prompt the terminal has already worked once.
  if (const int e = AskOnTerminal(io_.tty_path, "Password: ", line)) {
    return Usage(std::string("no terminal to ask the password on (") + std::strerror(e) +
                 "); give --password-file or --password-stdin");
  }
  if (const int r = LineToPassword(line, password, "the terminal")) return r;
  // A typing mistake while encrypting would go unnoticed until the file has to be opened again.
  // When decrypting, the check word reveals it at once.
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

int Session::Run() {
  if (const int r = CheckArguments()) return r;
  std::optional<ProgressBar> bar;
  if (WantsBar(o_, io_)) {
    bar.emplace(io_.err_fd);
    // bar_ only borrows the bar, which lives as long as this call. Say and the phase callbacks
    // reach it through this pointer.
    bar_ = &*bar;
  }
  std::unique_ptr<stream::StreamSource> input;
  if (const int r = OpenInput(input)) return r;
  Secret<char16_t> password;
  if (bar_) bar_->Finish();  // the terminal may be asked for it
  if (const int r = GetPassword(password)) return r;
  std::uint64_t written = 0;
  const int r = Transform(std::move(input), password, written);
  password.Clear();
  return r;
}

int Session::Transform(const Secret<char16_t>& password, std::uint64_t& written) {
  std::unique_ptr<stream::StreamSource> input;
  if (const int r = OpenInput(input)) return r;
  if (many_ && !Checking() && !o_.in_place && !tree_) {
    // The tree below -O DIR, made as each file needs it, each folder once a
    // run. In place the folder is the input's: made again by its path it
    // could be made where a swapped folder leads.
    std::error_code ec;
    const fs::path folder = stream::PathFromUtf8(OutputPath()).parent_path();
    if (!folder.empty() && !(made_ && made_->Has(folder))) {
      fs::create_directories(folder, ec);
      if (!ec && made_) made_->Add(folder);
    }
    if (ec) {
      return Failure("cannot write '" + OutputPath() + "': cannot make the folder '" +
                     stream::PathToUtf8(folder) + "': " + ec.message());
    }
  }
  return Transform(std::move(input), password, written);
}

int Session::Transform(std::unique_ptr<stream::StreamSource> input,
                       const Secret<char16_t>& password, std::uint64_t& written) {
  stream::StreamOptions options;
  if (one_thread_) options.threads = 1;
  if (bar_) options.phase = bar_->Callback();
  if (many_) {
    options.phase = [this](stream::Phase phase, std::uint64_t done, std::uint64_t total) {
      if (NotedSignal() != 0) throw StoppedBySignal();
      if (!bar_) return;
      if (phase == stream::Phase::kTransform && run_all_ > 0) {
        bar_->Report(phase, run_before_ + std::min(done, total), run_all_);
      } else {
        bar_->Report(phase, done, total);
      }
    };
  }
  // Into a file that is dropped unless the check word matches: one pass.
  // Standard output takes nothing before the check word matched.
  options.decrypt = stream::DecryptMode::kOnePass;

  const std::string path = Checking() || ToStdout() ? std::string() : OutputPath();
  run::Outcome outcome;
  int result = kExitDone;
  std::optional<EndingHeld> held;
  try {
    if (Checking()) {
      outcome = run::Run(run::Operation::kCheck, password.view(), *input, nullptr, options);
    } else {
      // The output exists from the start as a file without a name (or with
      // a hidden one); it gets OUT's name only once it is complete.
      std::unique_ptr<stream::StreamSink> sink;
      std::unique_ptr<stream::OutputFile> file;
      if (ToStdout()) {
        sink = stream::DescriptorSink(io_.out_fd, "standard output");
      } else {
        stream::StopRequested stop;
        if (many_) stop = [] { return NotedSignal() != 0; };
        if (o_.in_place && in_place_maker_) {
          file = in_place_maker_(*input, stop, options.phase);
        } else if (tree_) {
          file = tree_->Output(below_output_dir_, path, o_.force, stop, options.phase, folders_);
        } else {
          file = std::make_unique<stream::OutputFile>(stream::PathFromUtf8(path),
                                                      o_.in_place || o_.force, stop,
                                                      options.phase, folders_);
          if (o_.in_place) file->ReadFrom(stream::PathFromUtf8(o_.file), *input);
        }
      }
      stream::StreamSink& out = file ? static_cast<stream::StreamSink&>(*file) : *sink;
      outcome = run::Run(Subject().op, password.view(), *input, &out, options);
      written = outcome.size;
      if (file && outcome.ok() && keep_) {
        kept_ = std::move(file);
        kept_size_ = written;
        return kExitDone;  // said once it is published
      } else if (file && outcome.ok()) {
        file->Flush();
        // Till the report: once the name is given the run is done. Over many
        // files a signal is only noted, and must stay so to stop the run.
        if (!many_) held.emplace();
        file->Publish();
        if (held) held->Published();
      }
    }
  } catch (const StoppedBySignal&) {
    result = kStopped;
  } catch (const stream::FileError& e) {
    result = FileFailure(e.error_number(), e.what(), path);
  } catch (const std::bad_alloc&) {
    outcome.failure = run::Failure::kNoMemory;
  }
  if (result != kExitDone) return result;
  if (!outcome.ok()) return RunFailure(outcome, path);
  if (Checking()) {
    if (!o_.quiet) Say(run::EnglishMatches(Subject()));
    return kExitDone;
  }
  return Done(path, written);
}

int Session::FileFailure(int error_number, const std::string& what,
                         const std::string& path) const {
  if (many_ && NotedSignal() != 0) return kStopped;
  if (error_number == EEXIST && !o_.in_place && !o_.force) {
    return Usage("'" + path + "' exists; give -f to replace it");
  }
  if ((error_number == EACCES || error_number == EPERM) && IsReadOnly(path)) {
    // The system's text alone does not tell the cause.
    return Failure(what + " (the file is read-only)");
  }
  return Failure(what);
}

int Session::Done(const std::string& path, std::uint64_t written) const {
  if (!o_.quiet && say_done_) {
    Say(ToStdout() ? run::EnglishWrittenToStandardOutput(written)
                   : run::EnglishWritten(path, written));
  }
  return kExitDone;
}

int Session::PublishKept() {
  std::unique_ptr<stream::OutputFile> file = std::move(kept_);
  try {
    file->PublishFlushed();
  } catch (const stream::FileError& e) {
    return FileFailure(e.error_number(), e.what(), OutputPath());
  }
  published_ = std::move(file);
  return Done(OutputPath(), kept_size_);
}


}  // namespace lumenwick::cli
