#include "many.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "lumenwick/cipher/scheduler.h"
#include "lumenwick/cli/plan.h"
#include "lumenwick/cli/progress.h"
#include "lumenwick/cli/system.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/text.h"
#include "session.h"

namespace lumenwick::cli {
namespace {

namespace fs = std::filesystem;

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
    fs::path folder = stream::PathFromUtf8(out).parent_path();
    if (folder.empty()) folder = ".";
    if (seen.insert(stream::PathToUtf8(folder)).second) folders.push_back(folder);
  }
  return folders;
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
  std::vector<Session::Input> inputs;
  for (std::size_t k = 0; k < each.size(); ++k) {
    Session s(io_, each[k]);
    s.PartOfMany(o_.verbose);
    if (const int r = s.CheckArguments()) return r;
    if (plan.jobs[k].regular) inputs.emplace_back(plan.jobs[k].id, each[k].file);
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
  first_.KnowInputs(inputs);
  if (const int r = first_.GetPassword(password)) return r;
  NoteEndingSignals();
  std::optional<ProgressBar> bar;
  if (WantsBar(o_, io_)) bar.emplace(io_.err_fd);
  // Small files run side by side and are flushed a group at a time (one
  // after another, two flushes each, they would wait for the disk in turn);
  // each still gets its name in a step of its own, after its data is on the
  // disk. Larger ones use every thread in turn, and --stop-on-error takes
  // the files strictly one after another.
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
    sizes[k] = fs::file_size(stream::PathFromUtf8(each[k].file), ec);
    if (ec) sizes[k] = 0;
    all_bytes += sizes[k];
  }
  if (bar) bar->SetPrefix("0/" + std::to_string(each.size()) + " files ");
  stream::OutputFolders folders;
  const auto run_one = [&](std::size_t k, bool beside) {
    Session s(io_, each[k]);
    s.PartOfMany(o_.verbose);
    s.InFolders(&folders);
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
      bar->Report(stream::Phase::kTransform, bytes_shown, all_bytes);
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
      sessions[j - k]->InFolders(&folders);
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
      stream::FlushFileSystemsOf(OutputFolders(each, k, end));
    } catch (const stream::FileError& e) {
      flush_error = e.what();
    }
    // Names side by side too: each is one step of its own, and a stop asked
    // meanwhile leaves the ones not yet named unnamed.
    batch.task = [&, k](std::int64_t p, int) {
      Session& s = *sessions[static_cast<std::size_t>(p)];
      const std::size_t j = k + static_cast<std::size_t>(p);
      if (!s.HasKept()) return;
      if (!flush_error.empty()) {
        s.Say("error: " + flush_error);
        outcomes[j].code = kExitFailure;
      } else {
        outcomes[j].code = s.PublishKept();
      }
    };
    cipher::RunPieces(batch);
    for (std::size_t j = k; j < end; ++j) ended = show(j) || ended;
    k = end;
  }
  try {
    stream::FlushFileSystemsOf(OutputFolders(each, 0, each.size()));
  } catch (const stream::FileError&) {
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


}  // namespace

int RunMany(const CliIo& io, const Options& o) { return ManyRuns(io, o).Run(); }

}  // namespace lumenwick::cli
