#pragma once
// One file's run of lumenwick-cli: its checks, its password, its stream and
// its messages. A run over many files (many.h) runs one of these per file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumenwick/cipher/secret.h"
#include "lumenwick/cli/args.h"
#include "lumenwick/cli/cli.h"
#include "lumenwick/cli/output_tree.h"
#include "lumenwick/cli/progress.h"
#include "lumenwick/cli/system.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/run/run.h"
#include "lumenwick/run/words.h"
#include "lumenwick/stream/stream.h"

namespace lumenwick::cli {

using cipher::Secret;

// A run over many files stops between two pieces once an ending signal came.
struct StoppedBySignal {};
constexpr int kStopped = -1;  // a file's run that such a signal ended
constexpr int kNotRun = -2;

// A progress line while standard error is a terminal; one that says it is
// dumb may not move the cursor back.
bool WantsBar(const Options& o, const CliIo& io);

// The folders below -O DIR made so far by a run over many files.
class MadeFolders {
 public:
  bool Has(const std::filesystem::path& folder) {
    std::lock_guard hold(mutex_);
    return made_.count(folder.native()) > 0;
  }
  void Add(const std::filesystem::path& folder) {
    std::lock_guard hold(mutex_);
    made_.insert(folder.native());
  }

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path::string_type> made_;
};

class Session {
 public:
  Session(const CliIo& io, const Options& o) : io_(io), o_(o) {}
  int Run();

  // The pieces of one file's run, for a run over many.
  int CheckArguments();
  int GetPassword(Secret<char16_t>& password);
  // Reads, transforms and publishes; returns the exit code of this file.
  int Transform(const Secret<char16_t>& password, std::uint64_t& written);
  int Transform(std::unique_ptr<stream::StreamSource> input, const Secret<char16_t>& password,
                std::uint64_t& written);
  void UseBar(ProgressBar* bar) { bar_ = bar; }
  // The transform's bytes shown as part of the whole run's.
  void InRun(std::uint64_t before, std::uint64_t all) {
    run_before_ = before;
    run_all_ = all;
  }
  // The files the inputs are read from, and the names given for them.
  using Input = std::pair<stream::FileId, std::string>;
  void KnowInputs(std::vector<Input> inputs) { inputs_ = std::move(inputs); }
  // With many files the folders below -O DIR are made just before the write,
  // and a file done says so only when asked.
  void PartOfMany(bool say_done) {
    many_ = true;
    say_done_ = say_done;
  }
  // Its output is below an -O DIR that was not there when the run began:
  // its name needs no look before the write.
  void OutputIsNew() { output_new_ = true; }
  // Beside other files' runs: its lines are kept for the caller to show in
  // order, and its stream stays on the thread it runs on.
  void Beside(std::string* lines) {
    lines_ = lines;
    one_thread_ = true;
  }
  // The input, opened already (a walked file, relative to its folder).
  void UseInput(std::unique_ptr<stream::StreamSource> input) { given_input_ = std::move(input); }
  // Makes the in-place output over the input read (a walked file, in its
  // folder as walked) instead of by the path.
  using InPlaceMaker = std::function<std::unique_ptr<stream::OutputFile>(
      const stream::StreamSource& read, stream::StopRequested stop, stream::PhaseReport report)>;
  void UseInPlaceOutput(InPlaceMaker make) { in_place_maker_ = std::move(make); }
  // Its lines kept for the caller to show, as beside others, on every thread.
  void KeepLines(std::string* lines) { lines_ = lines; }
  // The finished output is kept unpublished for the caller, who flushes many
  // at once and then calls PublishKept.
  void KeepOutput() { keep_ = true; }
  // The output folders the run's files share, each walked once.
  void InFolders(stream::WalkedFolders* folders, MadeFolders* made = nullptr) {
    folders_ = folders;
    made_ = made;
  }
  // With -O: the output is made in the run's tree below DIR, at `below`.
  void InOutputTree(OutputTree* tree, std::string below) {
    tree_ = tree;
    below_output_dir_ = std::move(below);
  }
  bool HasKept() const { return kept_ != nullptr; }
  const stream::OutputFile& Kept() const { return *kept_; }
  // Publishes the kept output; the file stays with the session for a flush
  // of its file system afterwards (TakePublished).
  int PublishKept();
  std::unique_ptr<stream::OutputFile> TakePublished() { return std::move(published_); }
  // Information, and errors: every line carries the program's name. The
  // bar makes room first.
  void Say(const std::string& text) const;

 private:
  void Progress(stream::Phase phase, std::uint64_t done, std::uint64_t total) {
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
  // What the run's words name: the operation, the input, where the password came from.
  run::Subject Subject(const std::string& password_from = {}) const;
  int RunFailure(const run::Outcome& o, const std::string& path) const;
  int CheckStreams() const;
  int OpenInput(std::unique_ptr<stream::StreamSource>& input);
  int RefuseTheInputAsPassword(int fd, const std::string& source) const;
  int LineToPassword(Secret<char>& line, Secret<char16_t>& password, const std::string& from);

  bool Encrypting() const { return o_.command == Command::kEncrypt; }
  bool Checking() const { return o_.command == Command::kCheck; }
  bool ToStdout() const { return o_.out && *o_.out == "-"; }
  std::string OutputPath() const { return o_.in_place ? o_.file : *o_.out; }

  const CliIo& io_;
  const Options& o_;
  ProgressBar* bar_ = nullptr;          // while standard error is a terminal
  std::vector<Input> inputs_;
  bool many_ = false;
  bool say_done_ = true;
  bool output_new_ = false;
  std::string* lines_ = nullptr;
  bool one_thread_ = false;
  std::uint64_t run_before_ = 0, run_all_ = 0;
  bool keep_ = false;
  stream::WalkedFolders* folders_ = nullptr;
  MadeFolders* made_ = nullptr;
  OutputTree* tree_ = nullptr;
  std::string below_output_dir_;
  std::unique_ptr<stream::OutputFile> kept_, published_;
  std::unique_ptr<stream::StreamSource> given_input_;
  InPlaceMaker in_place_maker_;
  std::uint64_t kept_size_ = 0;
  int FileFailure(int error_number, const std::string& what, const std::string& path) const;
  int Done(const std::string& path, std::uint64_t written) const;
};


}  // namespace lumenwick::cli
