#include "many.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "files_from.h"
#include "json_lines.h"
#include "lumenwick/cipher/scheduler.h"
#include "lumenwick/cli/escape.h"
#include "lumenwick/cli/plan.h"
#include "lumenwick/cli/progress.h"
#include "lumenwick/cli/system.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/text.h"
#include "session.h"

namespace lumenwick::cli {
namespace {

namespace fs = std::filesystem;

// Files below this size run side by side on up to this many threads, each
// on one, and up to kGroup wait for one flush (measured on a disk: groups
// of 256 made 10,000 small files wait for 40 flushes, 1.7x cp -r + sync;
// 4096 brought it to 1.3x and 8192, as far as the descriptors allow, to
// 1.2x, for some MiB more held).
constexpr std::uintmax_t kBesideBelow = std::uintmax_t{1} << 20;
constexpr std::size_t kBesideThreads = 16;
constexpr std::size_t kGroup = 8192;

// Descriptors a file of a group holds till its name (its input, its output,
// the output's folder), and those kept for the rest: the output folders the
// publish keeps open, the password, the terminal.
constexpr std::size_t kPerFile = 3;
constexpr std::size_t kKeptBesides = 48;

// As many files in a group as the descriptor limit leaves room for.
std::size_t GroupSize(std::size_t open_files_left) {
  if (open_files_left <= kKeptBesides + kPerFile) return 1;
  return std::min(kGroup, (open_files_left - kKeptBesides) / kPerFile);
}

// The folder of a file's output, as its path gives it.
std::string OutputFolderOf(const Options& one) {
  const std::string out = one.in_place ? one.file : one.out.value_or("");
  const fs::path folder = stream::PathFromUtf8(out).parent_path();
  return folder.empty() ? std::string(".") : stream::PathToUtf8(folder);
}

// One output kept per file system the run wrote to, so the names given
// last are flushed once at the end through a folder held, never by a path.
using NamedIn = std::map<std::uint64_t, std::unique_ptr<stream::OutputFile>>;

void FlushNames(const NamedIn& named) {
  for (const auto& [id, file] : named) {
    try {
      file->FlushFileSystem();
    } catch (const stream::FileError&) {
      // Every file was flushed before its name; a name not yet on the disk
      // is the system's to write, as for any new name.
    }
  }
}

// Many files: each is its own run through the same steps as one file, all
// checked before the first is written, with one password for all.
class ManyRuns {
 public:
  ManyRuns(const CliIo& io, const Options& o) : io_(io), o_(o), first_(io, o) {}
  int Run();

 private:
  int RunFiles();
  bool Checking() const { return o_.command == Command::kCheck; }
  void Json(const std::string& line) const {
    if (o_.json) WriteText(io_.out_fd, line);
  }
  void JsonFile(const Options& one, int code, std::uint64_t bytes, const std::string& lines);
  void JsonSummary(int code, int signal);
  // Messages said before any file, kept for --json's last line.
  int Early(Session& s, const std::function<int()>& step);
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
  std::size_t not_started_ = 0;
  std::uint64_t bytes_ = 0;
  double seconds_ = 0;
  std::string early_words_;
  bool summary_written_ = false;
};

void ManyRuns::JsonFile(const Options& one, int code, std::uint64_t bytes,
                        const std::string& lines) {
  if (!o_.json) return;
  FileLine line;
  line.input = one.file;
  if (!Checking()) line.output = one.in_place ? one.file : one.out.value_or("");
  line.bytes = bytes;
  switch (code) {
    case kExitDone:
      line.result = Checking() ? "matched" : "done";
      break;
    case kExitRefused:
      line.result = "refused";
      line.kind = "refused";
      break;
    case kExitUsage:
      line.result = "failed";
      line.kind = "usage";
      break;
    case kStopped:
      line.result = "stopped";
      break;
    case kNotRun:
      line.result = "not started";
      break;
    default:
      line.result = "failed";
      line.kind = "failure";
      break;
  }
  if (line.kind != nullptr) line.words = ErrorWords(lines);
  Json(JsonFileLine(line));
}

void ManyRuns::JsonSummary(int code, int signal) {
  if (!o_.json || summary_written_) return;
  summary_written_ = true;
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds_);
  std::string line =
      std::string("{\"summary\":{\"") + (Checking() ? "matched" : "done") +
      "\":" + std::to_string(done_) + ",\"refused\":" + std::to_string(refused_) +
      ",\"failed\":" + std::to_string(failed_) + ",\"skipped\":" + std::to_string(skipped_) +
      ",\"not_started\":" + std::to_string(not_started_) + ",\"bytes\":" + std::to_string(bytes_) +
      ",\"seconds\":" + time + "},\"exit\":" + std::to_string(code);
  if (signal != 0) line += ",\"stopped_by\":" + JsonString(SignalName(signal));
  if (!early_words_.empty()) {
    line += ",\"error\":{\"kind\":" +
            JsonString(code == kExitUsage     ? "usage"
                       : code == kExitRefused ? "refused"
                                              : "failure") +
            ",\"words\":" + JsonString(early_words_) + "}";
  }
  Json(line + "}\n");
}

int ManyRuns::Early(Session& s, const std::function<int()>& step) {
  std::string lines;
  s.KeepLines(&lines);
  const int r = step();
  s.KeepLines(nullptr);
  WriteText(io_.err_fd, lines);
  if (r != 0 && early_words_.empty()) early_words_ = ErrorWords(lines);
  return r;
}

int ManyRuns::Run() {
  const int r = RunFiles();
  JsonSummary(r, 0);
  return r;
}

std::string ManyRuns::Summary(double seconds) const {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return std::to_string(done_) + (o_.command == Command::kCheck ? " matched, " : " done, ") +
         std::to_string(refused_) + " refused, " + std::to_string(failed_) + " failed, " +
         std::to_string(skipped_) + " skipped; " + std::to_string(bytes_) + " bytes in " + time;
}

int ManyRuns::RunFiles() {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t group = GroupSize(OpenFilesLeft());
  RoomForOpenFiles(group * kPerFile + kKeptBesides);
  const Batch plan = PlanFiles(o_);
  if (!plan.error.empty()) {
    first_.Say("error: " + plan.error);
    early_words_ = EscapeControls(plan.error);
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
    if (plan.outputs_new) s.OutputIsNew();
    if (const int r = Early(s, [&] { return s.CheckArguments(); })) return r;
    if (plan.jobs[k].regular) inputs.emplace_back(plan.jobs[k].id, each[k].file);
  }
  if (o_.output_dir) {
    if (const Entry e = Inspect(*o_.output_dir); e != Entry::kDirectory && e != Entry::kNothing) {
      return Early(first_, [&] {
        first_.Say("error: -O '" + *o_.output_dir + "' is no folder");
        return kExitUsage;
      });
    }
  }
  if (o_.out) {
    // One FILE and -o (--json): the checks of a single file's run.
    Session one(io_, o_);
    if (const int r = Early(one, [&] { return one.CheckArguments(); })) return r;
  }
  if (!o_.quiet) {
    for (const std::string& note : plan.notes) first_.Say(note);
  }
  for (const Skipped& s : plan.skipped_entries) {
    FileLine line;
    line.input = s.path;
    line.result = "skipped";
    line.words = s.reason;
    Json(JsonFileLine(line));
  }
  skipped_ = plan.skipped;
  // Entries the walk could not take: each a failure of its own.
  for (const Skipped& u : plan.unwalked) {
    first_.Say("error: " + u.reason);
    ++failed_;
    FileLine line;
    line.input = u.path;
    line.result = "failed";
    line.kind = "failure";
    line.words = EscapeControls(u.reason);
    Json(JsonFileLine(line));
  }
  Secret<char16_t> password;
  first_.KnowInputs(inputs);
  if (const int r = Early(first_, [&] { return first_.GetPassword(password); })) return r;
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
    sizes[k] = plan.jobs[k].listed ? plan.jobs[k].listed->size
                                   : fs::file_size(stream::PathFromUtf8(each[k].file), ec);
    if (ec) sizes[k] = 0;
    all_bytes += sizes[k];
  }
  if (bar) bar->SetPrefix("0/" + std::to_string(each.size()) + " files ");
  stream::WalkedFolders folders;
  MadeFolders made;
  std::optional<OutputTree> tree;
  if (o_.output_dir && !Checking()) tree.emplace(*o_.output_dir);
  // A walked file is opened relative to its folder, never by its path.
  const auto transform = [&](std::size_t k, Session& s) {
    if (NotedSignal() != 0) return static_cast<int>(kStopped);
    if (tree) s.InOutputTree(&*tree, plan.jobs[k].below_output_dir);
    if (const auto& listed = plan.jobs[k].listed) {
      std::string why;
      std::unique_ptr<stream::StreamSource> input = plan.walk->Open(*listed, each[k].file, why);
      if (!input) {
        s.Say("error: " + why);
        return static_cast<int>(kExitFailure);
      }
      s.UseInput(std::move(input));
      if (o_.in_place) {
        s.UseInPlaceOutput([&, k](const stream::StreamSource& read, stream::StopRequested stop,
                                  stream::PhaseReport report) {
          return plan.walk->InPlaceOutput(*plan.jobs[k].listed, each[k].file, read,
                                          std::move(stop), std::move(report));
        });
      }
    }
    return s.Transform(password, outcomes[k].written);
  };
  const auto run_one = [&](std::size_t k, bool beside) {
    Session s(io_, each[k]);
    s.PartOfMany(o_.verbose);
    s.InFolders(&folders, &made);
    if (beside) {
      s.Beside(&outcomes[k].lines);
    } else if (o_.json) {
      s.KeepLines(&outcomes[k].lines);
    }
    if (!beside && bar) {
      s.UseBar(&*bar);
      s.InRun(bytes_shown, all_bytes);
    }
    outcomes[k].code = transform(k, s);
  };
  std::size_t shown = 0;  // outcomes counted and their lines shown
  std::vector<bool> json_shown(each.size());
  const auto show = [&](std::size_t k) {
    if (!outcomes[k].lines.empty()) {
      if (bar) bar->Finish();
      WriteText(io_.err_fd, outcomes[k].lines);
    }
    shown = k + 1;
    const int r = outcomes[k].code;
    // check: the bytes it read, of every file read through.
    const std::uint64_t bytes = !Checking()                           ? outcomes[k].written
                                : r == kExitDone || r == kExitRefused ? sizes[k]
                                                                      : 0;
    if (r == kExitDone) {
      ++done_;
      bytes_ += bytes;
    } else if (r == kExitRefused) {
      ++refused_;
      if (Checking()) bytes_ += bytes;
    } else if (r != kStopped && r != kNotRun) {
      ++failed_;
    }
    JsonFile(each[k], r, r == kExitDone || Checking() ? bytes : 0, outcomes[k].lines);
    json_shown[k] = true;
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
  NamedIn named;
  std::set<std::string> named_folders;  // one output looked at per folder
  for (std::size_t k = 0; k < each.size() && !ended;) {
    if (!small[k]) {
      run_one(k, false);
      ended = show(k);
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < each.size() && small[end] && end - k < group) ++end;
    // A group: written side by side, flushed with one flush of the file
    // systems, then named in order (and those names flushed with the next).
    std::vector<std::unique_ptr<Session>> sessions(end - k);
    for (std::size_t j = k; j < end; ++j) {
      sessions[j - k] = std::make_unique<Session>(io_, each[j]);
      sessions[j - k]->PartOfMany(o_.verbose);
      sessions[j - k]->Beside(&outcomes[j].lines);
      sessions[j - k]->KeepOutput();
      sessions[j - k]->InFolders(&folders, &made);
    }
    cipher::PieceRun batch;
    batch.pieces = static_cast<std::int64_t>(end - k);
    batch.threads = static_cast<int>(std::min(kBesideThreads, group));
    batch.task = [&, k](std::int64_t p, int) {
      const std::size_t j = k + static_cast<std::size_t>(p);
      outcomes[j].code = transform(j, *sessions[static_cast<std::size_t>(p)]);
    };
    cipher::RunPieces(batch);
    // One flush per file system, through the outputs' own folders as held
    // (one output looked at per folder): a file system that cannot be
    // flushed fails only the files in it.
    std::vector<std::string> unflushed(end - k);
    std::map<std::string, std::size_t> folder_seen;  // an output's folder: its first output
    std::map<std::uint64_t, std::string> flushed;    // file system: what the flush said
    for (std::size_t p = 0; p < sessions.size(); ++p) {
      if (!sessions[p]->HasKept()) continue;
      const auto [seen, first_in_folder] = folder_seen.try_emplace(OutputFolderOf(each[k + p]), p);
      if (!first_in_folder) {
        unflushed[p] = unflushed[seen->second];
        continue;
      }
      try {
        const stream::OutputFile& out = sessions[p]->Kept();
        const auto [at, first] = flushed.try_emplace(out.FileSystem());
        if (first) {
          try {
            out.FlushFileSystem();
          } catch (const stream::FileError& e) {
            at->second = e.what();
          }
        }
        unflushed[p] = at->second;
      } catch (const stream::FileError& e) {
        unflushed[p] = e.what();
      }
    }
    // Names side by side too: each is one step of its own, and a stop asked
    // meanwhile leaves the ones not yet named unnamed.
    batch.task = [&, k](std::int64_t p, int) {
      Session& s = *sessions[static_cast<std::size_t>(p)];
      const std::size_t j = k + static_cast<std::size_t>(p);
      if (!s.HasKept()) return;
      if (const std::string& failed = unflushed[static_cast<std::size_t>(p)]; !failed.empty()) {
        s.Say("error: " + failed);
        outcomes[j].code = kExitFailure;
      } else {
        outcomes[j].code = s.PublishKept();
      }
    };
    cipher::RunPieces(batch);
    for (std::size_t j = k; j < end; ++j) ended = show(j) || ended;
    for (std::size_t p = 0; p < sessions.size(); ++p) {
      auto file = sessions[p]->TakePublished();
      if (!file || !named_folders.insert(OutputFolderOf(each[k + p])).second) continue;
      try {
        const std::uint64_t id = file->FileSystem();
        named.try_emplace(id, std::move(file));
      } catch (const stream::FileError&) {
      }
    }
    k = end;
  }
  FlushNames(named);
  password.Clear();
  if (bar) bar->Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  seconds_ = seconds;
  for (std::size_t k = 0; k < each.size(); ++k) {
    if (!json_shown[k]) JsonFile(each[k], outcomes[k].code, 0, outcomes[k].lines);
  }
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
    not_started_ = not_started;
    JsonSummary(kExitFailure, sig);
    EndBySignal(sig);
  }
  not_started_ = not_started;
  if (ended) first_.Say("stopped after '" + each[shown - 1].file + "' (--stop-on-error)" + left);
  if (!o_.quiet || failed_ + refused_ > 0) first_.Say(Summary(seconds));
  if (failed_ > 0) return kExitFailure;
  if (refused_ > 0) return kExitRefused;
  return kExitDone;
}

}  // namespace

int RunMany(const CliIo& io, const Options& o) {
  if (!o.files_from) return ManyRuns(io, o).Run();
  Options with_list = o;
  FileList list = ReadFilesFrom(io, o);
  if (list.code != kExitDone) {
    WriteText(io.err_fd, "lumenwick-cli: error: " + EscapeControls(list.error) + "\n");
    if (o.json) {
      WriteText(io.out_fd, "{\"summary\":null,\"exit\":" + std::to_string(list.code) +
                               ",\"error\":{\"kind\":" +
                               JsonString(list.code == kExitUsage ? "usage" : "failure") +
                               ",\"words\":" + JsonString(EscapeControls(list.error)) + "}}\n");
    }
    return list.code;
  }
  for (std::string& name : list.names) with_list.files.push_back(std::move(name));
  if (with_list.file.empty()) with_list.file = with_list.files.front();
  return ManyRuns(io, with_list).Run();
}

}  // namespace lumenwick::cli
