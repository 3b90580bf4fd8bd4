/*
 * Turns the FILE arguments into a batch of jobs, each pairing an input with its output, and
 * refuses combinations whose outputs would collide. ExpandWildcards rewrites the options in place,
 * so it has to run before PlanFiles reads them. PlanFiles makes one job per named file and hands
 * folders to Walk, which adds a job per regular file found. It then compares inputs by file
 * identity and outputs by normalized path. A problem that stops the whole plan goes into the
 * batch's error text, while trouble with one entry is recorded beside the jobs and the rest go on.
 */
#include "lumenwick/cli/plan.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "lumenwick/cli/system.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::cli {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// One spelling per path, for comparing outputs that do not exist yet.
std::string Normal(const fs::path& cwd, const std::string& path) {
  const fs::path p = stream::PathFromUtf8(path);
  // The normalizing works on the text alone, so it needs nothing on disk: with /w as the current
  // folder, "a/../b" and "b" both become "/w/b".
  return stream::PathToUtf8((p.is_absolute() ? p : cwd / p).lexically_normal());
}

std::string Under(const std::string& dir, const fs::path& relative) {
  return stream::PathToUtf8(stream::PathFromUtf8(dir) / relative);
}

const char* SkipReason(Entry e) {
  switch (e) {
    case Entry::kFifo:
      return "a FIFO";
    case Entry::kCharacterDevice:
    case Entry::kBlockDevice:
      return "a device";
    case Entry::kSocket:
      return "a socket";
    default:
      return "no regular file";
  }
}

// The note, the entry and the count are added together here, so the three stay in step.
void Skip(Batch& plan, const std::string& path, const std::string& reason) {
  plan.notes.push_back("skipped " + Quoted(path) + ": " + reason);
  plan.skipped_entries.push_back({path, reason});
  ++plan.skipped;
}

void Walk(const Options& o, const std::string& folder, Batch& plan) {
  // One FolderWalk serves every folder of the run and is made at the first one.
  if (!plan.walk) plan.walk = std::make_shared<FolderWalk>();
  std::vector<FolderWalk::Listed> entries;
  std::vector<FolderWalk::Problem> problems;
  std::string error;
  if (!plan.walk->Walk(folder, entries, problems, error)) {
    plan.error = "cannot read the folder " + Quoted(folder) + ": " + error;
    return;
  }
  const fs::path root = stream::PathFromUtf8(folder);
  plan.jobs.reserve(plan.jobs.size() + entries.size());
  for (FolderWalk::Listed& entry : entries) {
    const fs::path relative = stream::PathFromUtf8(entry.relative);
    std::string shown = stream::PathToUtf8(root / relative);
    // The kind the walk listed, links not followed: no look per entry.
    if (entry.kind == Entry::kDirectory) continue;
    if (entry.kind == Entry::kSymbolicLink) {
      Skip(plan, shown, "a symbolic link, not followed");
      continue;
    }
    if (entry.kind != Entry::kFile) {
      Skip(plan, shown, SkipReason(entry.kind));
      continue;
    }
    Job job;
    // Copied before the next line moves `shown` away.
    if (o.in_place) job.output = shown;
    job.input = std::move(shown);
    job.regular = true;
    job.id = entry.id;
    if (o.output_dir) {
      job.output = Under(*o.output_dir, relative);
      job.below_output_dir = entry.relative;
    }
    // Moved last, since the id and the relative path are still read from `entry` above. A job with
    // `listed` set keeps this id; PlanFiles does not look the file up again.
    job.listed = std::move(entry);
    plan.jobs.push_back(std::move(job));
  }
  for (const FolderWalk::Problem& p : problems) {
    const std::string shown = stream::PathToUtf8(root / stream::PathFromUtf8(p.relative));
    if (p.vanished) {
      Skip(plan, shown, p.words);
    } else {
      plan.unwalked.push_back({shown, "cannot walk " + Quoted(shown) + ": " + p.words});
    }
  }
}

}  // namespace

// Returns an empty string on success, otherwise the message to show; `o` is changed only if a
// pattern matched.
std::string ExpandWildcards(Options& o) {
  if (!ExpandsWildcards()) return "";
  std::vector<std::string> files;
  bool expanded = false;
  for (const std::string& file : o.files) {
    const std::size_t cut = file.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "" : file.substr(0, cut + 1);
    const std::string last = cut == std::string::npos ? file : file.substr(cut + 1);
    if (last.find_first_of("*?") == std::string::npos) {
      if (folder.find_first_of("*?") != std::string::npos) {
        return Quoted(file) + ": wildcards work only in the last part of a name";
      }
      files.push_back(file);
      continue;
    }
    if (folder.find_first_of("*?") != std::string::npos) {
      return Quoted(file) + ": wildcards work only in the last part of a name";
    }
    std::vector<std::string> names = NamesMatching(folder, last);
    if (names.empty()) return "no file matches " + Quoted(file);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) files.push_back(folder + name);
    expanded = true;
  }
  if (!expanded) return "";
  o.files = files;
  o.file = files.front();
  // Checked after the expansion, because one pattern may have become several files.
  if (o.out && SeveralInputs(o)) {
    return "-o names one output, but there are several FILEs or folders; give -O DIR to write "
           "each into DIR, or --in-place";
  }
  return "";
}

Batch PlanFiles(const Options& o) {
  Batch plan;
  if (o.output_dir && o.command != Command::kCheck) {
    int error = 0;
    // Only a plain "not there" counts as new; a folder that cannot be inspected for another reason
    // still gets the checks per output.
    plan.outputs_new = Inspect(*o.output_dir, &error) == Entry::kNothing && error == ENOENT;
  }
  for (const std::string& file : o.files) {
    if (Inspect(file) == Entry::kDirectory) {
      if (!o.recursive) {
        plan.error = Quoted(file) + " is a folder; give -r to take the files in it";
        return plan;
      }
      Walk(o, file, plan);
      if (!plan.error.empty()) return plan;
      continue;
    }
    Job job;
    job.input = file;
    if (o.out) job.output = *o.out;  // one FILE with --json
    if (o.in_place) job.output = file;
    if (o.output_dir) {
      // Only the last part of the name is kept, so a/x.txt and b/x.txt both map to x.txt below DIR
      // and are refused as a clash further down.
      job.output = Under(*o.output_dir, stream::PathFromUtf8(file).filename());
      job.below_output_dir = stream::PathToUtf8(stream::PathFromUtf8(file).filename());
    }
    plan.jobs.push_back(job);
  }
  // Inputs by identity: links and hard links are the same file.
  std::set<std::pair<std::uint64_t, std::uint64_t>> input_ids;
  std::vector<Job> firsts;
  for (Job& j : plan.jobs) {
    if (!j.listed) j.regular = RegularFileAt(j.input, j.id);
    // An input that is not a regular file counts as fresh, and its id is not used.
    const bool fresh = !j.regular || input_ids.insert({j.id.device, j.id.inode}).second;
    // In place, a second name of one file would race the first for it: the
    // first in the run's order is done, every later name is refused.
    if (!fresh && o.in_place) {
      plan.unwalked.push_back(
          {j.input, "will not replace " + Quoted(j.input) +
                        ": it is another name (a hard link) of a file this run already works "
                        "on; nothing was written"});
      continue;
    }
    firsts.push_back(std::move(j));
  }
  // Settled before the map below takes pointers to the jobs; changing the vector after that would
  // leave them dangling.
  plan.jobs = std::move(firsts);
  if (o.command == Command::kCheck) return plan;
  std::map<std::string, const Job*> outputs;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  for (const Job& j : plan.jobs) {
    const std::string out = Normal(cwd, j.output);
    const auto [at, fresh] = outputs.emplace(out, &j);
    if (!fresh) {
      plan.error = Quoted(at->second->input) + " and " + Quoted(j.input) + " would both write " +
                   Quoted(j.output);
      return plan;
    }
    // In place the output is meant to be an input, and below a folder that did not exist there is
    // nothing to compare.
    if (o.in_place || plan.outputs_new) continue;
    stream::FileId id;
    // Catches an existing output that is an input under another name, which comparing paths would
    // miss.
    if (RegularFileAt(j.output, id) && input_ids.count({id.device, id.inode}) > 0) {
      plan.error = "the output " + Quoted(j.output) + " of " + Quoted(j.input) +
                   " is one of the inputs; give --in-place to replace the files themselves";
      return plan;
    }
  }
  return plan;
}

}  // namespace lumenwick::cli
