#include "lumenwick/cli/cli.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/secret.h"
#include "lumenwick/cipher/worker.h"
#include "lumenwick/cli/args.h"
#include "lumenwick/cli/escape.h"
#include "lumenwick/cli/messages.h"
#include "lumenwick/cli/password.h"
#include "lumenwick/cli/plan.h"
#include "lumenwick/cli/progress.h"
#include "lumenwick/cli/system.h"
#include "lumenwick/run/file_io.h"
#include "lumenwick/run/stream.h"
#include "lumenwick/run/text.h"

#ifndef LUMENWICK_VERSION
#define LUMENWICK_VERSION "unknown"
#endif

namespace lumenwick::cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kRefusedJa = "パスワードが違います";

// A run over many files stops between two pieces once an ending signal came.
struct StoppedBySignal {};
constexpr int kStopped = -1;  // a file's run that such a signal ended
constexpr int kNotRun = -2;

// Files below this size run side by side on this many threads, each on one.
constexpr std::uintmax_t kBesideBelow = std::uintmax_t{1} << 20;
constexpr int kBesideThreads = 16;
constexpr std::size_t kGroup = 256;  // files that wait for one flush

// The folders the outputs of files [from, to) go to, one of each.
std::vector<fs::path> OutputFolders(const std::vector<Options>& each, std::size_t from,
                                    std::size_t to) {
  std::set<std::string> seen;
  std::vector<fs::path> folders;
  for (std::size_t k = from; k < to; ++k) {
    if (each[k].command == Command::kCheck) continue;
    const std::string out = each[k].in_place ? each[k].file : each[k].out.value_or("");
    fs::path folder = run::PathFromUtf8(out).parent_path();
    if (folder.empty()) folder = ".";
    if (seen.insert(run::PathToUtf8(folder)).second) folders.push_back(folder);
  }
  return folders;
}

std::string LineError(int e) {
  return e == EMSGSIZE
             ? "its first line is longer than " + std::to_string(kMaxPasswordLine) + " bytes"
             : std::strerror(e);
}

// A progress line while standard error is a terminal; one that says it is
// dumb may not move the cursor back.
bool WantsBar(const Options& o, const CliIo& io) {
  const char* term = std::getenv("TERM");
  return !o.quiet && !o.no_progress && IsTerminal(io.err_fd) &&
         !(term != nullptr && std::string_view(term) == "dumb");
}

// A path as the user gave it, in quotes; '-' is standard input.
std::string Shown(const std::string& path) {
  return path == "-" ? "standard input" : "'" + path + "'";
}

class Session {
 public:
  Session(const CliIo& io, const Options& o) : io_(io), o_(o) {}
  int Run();

  // The pieces of one file's run, for a run over many.
  int CheckArguments();
  int GetPassword(Secret<char16_t>& password);
  // Reads, transforms and publishes; returns the exit code of this file.
  int Transform(const Secret<char16_t>& password, std::uint64_t& written);
  int Transform(std::unique_ptr<run::StreamSource> input, const Secret<char16_t>& password,
                std::uint64_t& written);
  void UseBar(ProgressBar* bar) { bar_ = bar; }
  // The transform's bytes shown as part of the whole run's.
  void InRun(std::uint64_t before, std::uint64_t all) {
    run_before_ = before;
    run_all_ = all;
  }
  void KnowInputs(std::vector<run::FileId> ids) { input_ids_ = std::move(ids); }
  // With many files the folders below -O DIR are made just before the write,
  // and a file done says so only when asked.
  void PartOfMany(bool say_done) {
    many_ = true;
    say_done_ = say_done;
  }
  // Beside other files' runs: its lines are kept for the caller to show in
  // order, and its stream stays on the thread it runs on.
  void Beside(std::string* lines) {
    lines_ = lines;
    one_thread_ = true;
  }
  // The finished output is kept unpublished for the caller, who flushes many
  // at once and then calls PublishKept.
  void KeepOutput() { keep_ = true; }
  bool HasKept() const { return kept_ != nullptr; }
  int PublishKept();
  void Say(const std::string& text) const {
    const std::string line = "lumenwick-cli: " + EscapeControls(text) + "\n";
    if (lines_) {
      *lines_ += line;
      return;
    }
    if (bar_) bar_->Finish();
    WriteText(io_.err_fd, line);
  }

 private:
  // Information, and errors: every line carries the program's name (Say).
  // The bar makes room first.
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
    if (lines_) {
      *lines_ += TryLine(o_.command) + "\n";
    } else {
      WriteText(io_.err_fd, TryLine(o_.command) + "\n");
    }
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
  int CheckStreams() const;
  int OpenInput(std::unique_ptr<run::StreamSource>& input);
  int RefuseTheInputAsPassword(int fd, const std::string& source) const;
  int LineToPassword(Secret<char>& line, Secret<char16_t>& password, const std::string& from);

  bool Encrypting() const { return o_.command == Command::kEncrypt; }
  bool Checking() const { return o_.command == Command::kCheck; }
  bool ToStdout() const { return o_.out && *o_.out == "-"; }
  std::string OutputPath() const { return o_.in_place ? o_.file : *o_.out; }

  const CliIo& io_;
  const Options& o_;
  ProgressBar* bar_ = nullptr;          // while standard error is a terminal
  std::vector<run::FileId> input_ids_;  // the files the inputs are read from
  bool many_ = false;
  bool say_done_ = true;
  std::string* lines_ = nullptr;
  bool one_thread_ = false;
  std::uint64_t run_before_ = 0, run_all_ = 0;
  bool keep_ = false;
  std::unique_ptr<run::OutputFile> kept_;
  std::uint64_t kept_size_ = 0;
  int FileFailure(const run::FileError& e, const std::string& path) const;
  int Done(const std::string& path, std::uint64_t written) const;
};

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
    if (o_.quiet) return;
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

// Standard streams opened on the very files the run names: standard input
// that is OUT would be replaced while it is read, standard output that is
// the input written over before it is read.
int Session::CheckStreams() const {
  run::FileId stream, named;
  if (o_.file == "-" && !o_.in_place && !ToStdout() && RegularFileOn(io_.in_fd, stream) &&
      RegularFileAt(*o_.out, named) && stream == named) {
    return Usage("standard input is OUT '" + *o_.out +
                 "' itself; give the file as FILE with --in-place to replace it");
  }
  if (!ToStdout() || !RegularFileOn(io_.out_fd, stream)) return kExitDone;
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
  const std::string folder = run::PathToUtf8(run::PathFromUtf8(*o_.out).parent_path());
  if (!folder.empty() && !many_) {
    int error = 0;
    const Entry what = Inspect(folder, &error);
    if (what != Entry::kDirectory && what != Entry::kNothing && what != Entry::kDanglingLink) {
      return Failure("cannot write '" + *o_.out + "': '" + folder + "' is no folder");
    }
    if (what == Entry::kDanglingLink ||
        (what == Entry::kNothing && (error == ENOENT || error == ENOTDIR))) {
      return Failure("cannot write '" + *o_.out + "': there is no folder '" + folder + "'");
    }
  }
  return kExitDone;
}

int Session::OpenInput(std::unique_ptr<run::StreamSource>& input) {
  try {
    if (o_.file != "-") {
      // A file is read in pieces while it is transformed.
      input = run::OpenFileSource(run::PathFromUtf8(o_.file));
      run::FileId id;
      if (input->Identity(id)) input_ids_.push_back(id);
      return kExitDone;
    }
    if (run::FileId id; IdentityOf(io_.in_fd, id)) input_ids_.push_back(id);
    Progress(run::Phase::kRead, 0, 0);
    input = run::ReadWholeStream(io_.in_fd, "standard input",
                                 bar_ ? bar_->Callback() : run::PhaseReport());
    return kExitDone;
  } catch (const run::FileError& e) {
    return Failure(e.what());
  }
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
  run::FileId id;
  if (!IdentityOf(fd, id)) return kExitDone;
  const auto input = std::find(input_ids_.begin(), input_ids_.end(), id);
  if (input == input_ids_.end()) return kExitDone;
  return Usage(source + " is the input itself (FILE '" + o_.files[input - input_ids_.begin()] +
               "'): its first line would become the password; give the password in another "
               "file or on the terminal");
}

int Session::GetPassword(Secret<char16_t>& password) {
  Secret<char> line;
  if (o_.password_file) {
    const int fd = OpenForReading(*o_.password_file);
    if (fd < 0) {
      return Failure("cannot read the password file '" + *o_.password_file +
                     "': " + std::strerror(errno));
    }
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

int Session::Run() {
  if (const int r = CheckArguments()) return r;
  std::optional<ProgressBar> bar;
  if (WantsBar(o_, io_)) {
    bar.emplace(io_.err_fd);
    bar_ = &*bar;
  }
  std::unique_ptr<run::StreamSource> input;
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
  std::unique_ptr<run::StreamSource> input;
  if (const int r = OpenInput(input)) return r;
  if (many_ && !Checking()) {
    // The tree below -O DIR, made as each file needs it.
    std::error_code ec;
    const fs::path folder = run::PathFromUtf8(OutputPath()).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) {
      return Failure("cannot write '" + OutputPath() + "': cannot make the folder '" +
                     run::PathToUtf8(folder) + "': " + ec.message());
    }
  }
  return Transform(std::move(input), password, written);
}

int Session::Transform(std::unique_ptr<run::StreamSource> input,
                       const Secret<char16_t>& password, std::uint64_t& written) {
  run::StreamOptions options;
  if (one_thread_) options.threads = 1;
  if (bar_) options.phase = bar_->Callback();
  if (many_) {
    options.phase = [this](run::Phase phase, std::uint64_t done, std::uint64_t total) {
      if (NotedSignal() != 0) throw StoppedBySignal();
      if (!bar_) return;
      if (phase == run::Phase::kTransform && run_all_ > 0) {
        bar_->Report(phase, run_before_ + std::min(done, total), run_all_);
      } else {
        bar_->Report(phase, done, total);
      }
    };
  }
  // Into a file that is dropped unless the check word matches: one pass.
  // Standard output takes nothing before the check word matched.
  options.decrypt = run::DecryptMode::kOnePass;

  const std::uint64_t input_size = input->Size();
  const std::string path = Checking() || ToStdout() ? std::string() : OutputPath();
  cipher::Keys keys;
  int result = kExitDone;
  try {
    keys = cipher::DeriveKeys(password.view());
    if (Checking()) {
      if (!run::CheckStream(*input, keys, options)) {
        result = kExitRefused;
      } else if (!o_.quiet) {
        Say("the password matches " + Shown(o_.file));
      }
    } else {
      // The output exists from the start as a file without a name (or with
      // a hidden one); it gets OUT's name only once it is complete.
      std::unique_ptr<run::StreamSink> sink;
      std::unique_ptr<run::OutputFile> file;
      if (ToStdout()) {
        sink = run::DescriptorSink(io_.out_fd, "standard output");
      } else {
        run::StopRequested stop;
        if (many_) stop = [] { return NotedSignal() != 0; };
        file = std::make_unique<run::OutputFile>(run::PathFromUtf8(path), o_.in_place || o_.force,
                                                 stop, options.phase);
      }
      run::StreamSink& out = file ? static_cast<run::StreamSink&>(*file) : *sink;
      if (Encrypting()) {
        written = run::EncryptStream(*input, out, password.view(), keys, options);
      } else {
        const run::DecryptStreamResult r =
            run::DecryptStream(*input, out, password.view(), keys, options);
        if (r.status == cipher::DecryptStatus::kRefused) result = kExitRefused;
        written = r.size;
      }
      if (file && result == kExitDone && keep_) {
        kept_ = std::move(file);
        kept_size_ = written;
        return kExitDone;  // said once it is published
      } else if (file && result == kExitDone) {
        file->Publish();
      }
    }
  } catch (const cipher::CipherError& e) {
    result = kExitFailure;
    CipherFailure(e, password.view(), static_cast<std::size_t>(input_size));
  } catch (const StoppedBySignal&) {
    result = kStopped;
  } catch (const run::FileError& e) {
    result = FileFailure(e, path);
  } catch (const std::bad_alloc&) {
    result = kExitFailure;
    Error("not enough memory for " + Shown(o_.file));
  }
  WipeMemory(&keys, sizeof keys);
  if (result == kStopped) return result;
  if (result == kExitRefused) return Refused();
  if (result != kExitDone || Checking()) return result;
  return Done(path, written);
}

int Session::FileFailure(const run::FileError& e, const std::string& path) const {
  if (many_ && NotedSignal() != 0) return kStopped;
  if (e.error_number() == EEXIST && !o_.in_place && !o_.force) {
    return Usage("'" + path + "' exists; give -f to replace it");
  }
  return Failure(e.what());
}

int Session::Done(const std::string& path, std::uint64_t written) const {
  if (!o_.quiet && say_done_) {
    Say(ToStdout() ? "wrote " + std::to_string(written) + " bytes to standard output"
                   : "wrote '" + path + "' (" + std::to_string(written) + " bytes)");
  }
  return kExitDone;
}

int Session::PublishKept() {
  const std::unique_ptr<run::OutputFile> file = std::move(kept_);
  try {
    file->PublishFlushed();
  } catch (const run::FileError& e) {
    return FileFailure(e, OutputPath());
  }
  return Done(OutputPath(), kept_size_);
}

// Many files: each is its own run through the same steps as one file, all
// checked before the first is written, with one password for all.
class ManyRuns {
 public:
  ManyRuns(const CliIo& io, const Options& o) : io_(io), o_(o), first_(io, o) {}
  int Run();

 private:
  Options For(const Job& job) const {
    Options one = o_;
    one.file = job.input;
    one.files = {job.input};
    if (!job.output.empty() && !o_.in_place) one.out = job.output;
    one.output_dir.reset();
    return one;
  }
  std::string Summary(double seconds) const;

  const CliIo& io_;
  const Options& o_;
  Session first_;  // speaks for the run as a whole
  int done_ = 0, refused_ = 0, failed_ = 0, skipped_ = 0;
  std::uint64_t bytes_ = 0;
};

std::string ManyRuns::Summary(double seconds) const {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return std::to_string(done_) + (o_.command == Command::kCheck ? " matched, " : " done, ") +
         std::to_string(refused_) + " refused, " + std::to_string(failed_) + " failed, " +
         std::to_string(skipped_) + " skipped; " + std::to_string(bytes_) + " bytes in " + time;
}

int ManyRuns::Run() {
  const auto start = std::chrono::steady_clock::now();
  const Plan plan = PlanFiles(o_);
  if (!plan.error.empty()) {
    first_.Say("error: " + plan.error);
    return kExitUsage;
  }
  std::vector<Options> each;
  each.reserve(plan.jobs.size());
  for (const Job& job : plan.jobs) each.push_back(For(job));
  // Every refusal that needs no password comes before any is asked.
  std::vector<run::FileId> ids;
  for (const Options& one : each) {
    Session s(io_, one);
    s.PartOfMany(o_.verbose);
    if (const int r = s.CheckArguments()) return r;
    if (run::FileId id; RegularFileAt(one.file, id)) ids.push_back(id);
  }
  if (o_.output_dir) {
    if (const Entry e = Inspect(*o_.output_dir); e != Entry::kDirectory && e != Entry::kNothing) {
      first_.Say("error: -O '" + *o_.output_dir + "' is no folder");
      return kExitUsage;
    }
  }
  if (!o_.quiet) {
    for (const std::string& note : plan.notes) first_.Say(note);
  }
  skipped_ = plan.skipped;
  Secret<char16_t> password;
  first_.KnowInputs(ids);
  if (const int r = first_.GetPassword(password)) return r;
  NoteEndingSignals();
  std::optional<ProgressBar> bar;
  if (WantsBar(o_, io_)) bar.emplace(io_.err_fd);
  // Small files run side by side, so that their flushes overlap (one after
  // another they would wait for the disk in turn); each is still written,
  // flushed and named on its own. Larger ones use every thread in turn, and
  // --stop-on-error takes the files strictly one after another.
  struct Outcome {
    int code = kNotRun;
    std::uint64_t written = 0;
    std::string lines;
  };
  std::vector<Outcome> outcomes(each.size());
  std::vector<std::uintmax_t> sizes(each.size());
  std::uint64_t all_bytes = 0, bytes_shown = 0;
  for (std::size_t k = 0; k < each.size(); ++k) {
    std::error_code ec;
    sizes[k] = fs::file_size(run::PathFromUtf8(each[k].file), ec);
    if (ec) sizes[k] = 0;
    all_bytes += sizes[k];
  }
  if (bar) bar->SetPrefix("0/" + std::to_string(each.size()) + " files ");
  const auto run_one = [&](std::size_t k, bool beside) {
    Session s(io_, each[k]);
    s.PartOfMany(o_.verbose);
    if (beside) {
      s.Beside(&outcomes[k].lines);
    } else if (bar) {
      s.UseBar(&*bar);
      s.InRun(bytes_shown, all_bytes);
    }
    outcomes[k].code = NotedSignal() != 0 ? kStopped : s.Transform(password, outcomes[k].written);
  };
  std::size_t shown = 0;  // outcomes counted and their lines shown
  const auto show = [&](std::size_t k) {
    if (!outcomes[k].lines.empty()) {
      if (bar) bar->Finish();
      WriteText(io_.err_fd, outcomes[k].lines);
    }
    shown = k + 1;
    const int r = outcomes[k].code;
    if (r == kExitDone) {
      ++done_;
      bytes_ += outcomes[k].written;
    } else if (r == kExitRefused) {
      ++refused_;
    } else if (r != kStopped && r != kNotRun) {
      ++failed_;
    }
    bytes_shown += sizes[k];
    // One line for the run: files done of all, and the bytes of all inputs.
    if (bar && r != kNotRun) {
      bar->SetPrefix(std::to_string(shown) + "/" + std::to_string(each.size()) + " files ");
      bar->Report(run::Phase::kTransform, bytes_shown, all_bytes);
    }
    return r == kStopped || (r != kExitDone && r != kNotRun && o_.stop_on_error);
  };
  std::vector<bool> small(each.size());
  for (std::size_t k = 0; k < each.size(); ++k) {
    small[k] = !o_.stop_on_error && sizes[k] < kBesideBelow;
  }
  bool ended = false;
  for (std::size_t k = 0; k < each.size() && !ended;) {
    if (!small[k]) {
      run_one(k, false);
      ended = show(k);
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < each.size() && small[end] && end - k < kGroup) ++end;
    // A group: written side by side, flushed with one flush of the file
    // systems, then named in order (and those names flushed with the next).
    std::vector<std::unique_ptr<Session>> sessions(end - k);
    for (std::size_t j = k; j < end; ++j) {
      sessions[j - k] = std::make_unique<Session>(io_, each[j]);
      sessions[j - k]->PartOfMany(o_.verbose);
      sessions[j - k]->Beside(&outcomes[j].lines);
      sessions[j - k]->KeepOutput();
    }
    cipher::PieceRun batch;
    batch.pieces = static_cast<std::int64_t>(end - k);
    batch.threads = kBesideThreads;
    batch.task = [&, k](std::int64_t p, int) {
      const std::size_t j = k + static_cast<std::size_t>(p);
      outcomes[j].code = NotedSignal() != 0
                             ? kStopped
                             : sessions[static_cast<std::size_t>(p)]->Transform(
                                   password, outcomes[j].written);
    };
    cipher::RunPieces(batch);
    std::string flush_error;
    try {
      run::FlushFileSystemsOf(OutputFolders(each, k, end));
    } catch (const run::FileError& e) {
      flush_error = e.what();
    }
    for (std::size_t j = k; j < end && !ended; ++j) {
      Session& s = *sessions[j - k];
      if (s.HasKept()) {
        if (!flush_error.empty()) {
          s.Say("error: " + flush_error);
          outcomes[j].code = kExitFailure;
        } else {
          outcomes[j].code = s.PublishKept();
        }
      }
      ended = show(j);
    }
    // Files after a stop were written but are not named: they count as not started.
    for (std::size_t j = shown; j < end; ++j) outcomes[j].code = kNotRun;
    k = end;
  }
  try {
    run::FlushFileSystemsOf(OutputFolders(each, 0, each.size()));
  } catch (const run::FileError&) {
    // Every file was flushed before its name; a name not yet on the disk is
    // the system's to write, as for any new name.
  }
  password.Clear();
  if (bar) bar->Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t not_started = 0, stopped = 0, first_stopped = each.size();
  for (std::size_t k = 0; k < each.size(); ++k) {
    if (outcomes[k].code == kNotRun) ++not_started;
    if (outcomes[k].code == kStopped && stopped++ == 0) first_stopped = k;
  }
  const std::string left = ": " + std::to_string(not_started) + " of " +
                           std::to_string(each.size()) + " files not started";
  if (const int sig = NotedSignal()) {
    // The files in progress were left as they were; the others are done.
    std::string where;
    if (stopped > 0) {
      where = " during '" + each[first_stopped].file + "'" +
              (stopped > 1 ? " and " + std::to_string(stopped - 1) + " more" : "") +
              (stopped > 1 ? ", which were not written" : ", which was not written");
    }
    first_.Say(std::string("stopped by ") + SignalName(sig) + where + left);
    first_.Say(Summary(seconds));
    EndBySignal(sig);
  }
  if (ended) first_.Say("stopped after '" + each[shown - 1].file + "' (--stop-on-error)" + left);
  if (!o_.quiet || failed_ + refused_ > 0) first_.Say(Summary(seconds));
  if (failed_ > 0) return kExitFailure;
  if (refused_ > 0) return kExitRefused;
  return kExitDone;
}

// The help or the version: a reader that has seen enough (a closed pipe)
// is no failure, a write that failed is.
int WriteOut(const CliIo& io, const std::string& text) {
  errno = 0;
  if (WriteText(io.out_fd, text) || errno == EPIPE) return kExitDone;
  const int e = errno != 0 ? errno : EIO;
  WriteText(io.err_fd, std::string("lumenwick-cli: error: cannot write to standard output: ") +
                           std::strerror(e) + "\n");
  return kExitFailure;
}

}  // namespace

int RunCli(int argc, char** argv, const CliIo& io) {
  const Parsed parsed = ParseArguments(argc, argv);
  switch (parsed.kind) {
    case Parsed::Kind::kHelp:
      return WriteOut(io, HelpText(parsed.topic));
    case Parsed::Kind::kVersion:
      return WriteOut(io, std::string("lumenwick-cli ") + LUMENWICK_VERSION + "\n");
    case Parsed::Kind::kError:
      WriteText(io.err_fd, "lumenwick-cli: error: " + EscapeControls(parsed.error) + "\n" +
                               TryLine(parsed.topic) + "\n");
      return kExitUsage;
    case Parsed::Kind::kRun:
      break;
  }
  Options o = parsed.options;
  if (const std::string e = ExpandWildcards(o); !e.empty()) {
    WriteText(io.err_fd, "lumenwick-cli: error: " + EscapeControls(e) + "\n" +
                             TryLine(o.command) + "\n");
    return kExitUsage;
  }
  try {
    if (ManyFiles(o)) return ManyRuns(io, o).Run();
    return Session(io, o).Run();
  } catch (const std::bad_alloc&) {
    WriteText(io.err_fd, "lumenwick-cli: error: not enough memory\n");
  } catch (const std::exception& e) {
    WriteText(io.err_fd, "lumenwick-cli: error: " + EscapeControls(e.what()) + "\n");
  }
  return kExitFailure;
}

}  // namespace lumenwick::cli
