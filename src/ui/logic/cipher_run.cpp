#include "lumenwick/ui/cipher_run.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lumenwick/run/run.h"
#include "lumenwick/run/words.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/stream.h"
#include "lumenwick/stream/text.h"
#include "lumenwick/ui/progress.h"
#include "lumenwick/ui/result_place.h"

namespace lumenwick::ui {

using stream::DecryptMode;
using stream::FileError;
using stream::OutputFile;
using stream::PathFromUtf8;
using stream::PathToUtf8;
using stream::StopRequested;
using stream::StreamOptions;
namespace {

// A run that ended in a failure: it leaves the try block as every other
// failure does, so the run's buffers and files are gone before the message.
struct RunFailed {};

// Paths are UTF-8 bytes; a byte sequence that is not UTF-8 shows as U+FFFD.
std::u16string PathText(const std::string& path) {
  std::u16string out;
  out.reserve(path.size());
  for (std::size_t k = 0; k < path.size();) {
    char32_t cp = 0;
    if (stream::NextCodePoint(path, k, cp) == stream::Utf8Fault::kNone) {
      stream::AppendUtf16(cp, out);
    } else {
      out.push_back(u'\uFFFD');
    }
  }
  return out;
}

std::filesystem::path FolderOf(const std::string& folder) {
  return PathFromUtf8(folder.empty() ? std::string(".") : folder);
}

// The unnamed result file in `folder`; in the target's folder, where nothing
// can be written there, in the temporary folder instead.
std::unique_ptr<OutputFile> OpenResultFile(ResultPlace place, const std::string& folder,
                                           const StopRequested& stop) {
  if (place == ResultPlace::kTemporaryFolder) {
    return OutputFile::InFolder(std::filesystem::temp_directory_path(), stop);
  }
  if (place == ResultPlace::kAskFirst) return OutputFile::InFolder(FolderOf(folder), stop);
  try {
    return OutputFile::InFolder(FolderOf(folder), stop);
  } catch (const FileError&) {
    return OutputFile::InFolder(std::filesystem::temp_directory_path(), stop);
  }
}

// The size of the target now, or nullopt.
std::optional<std::uint64_t> SizeOf(const std::string& target) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(PathFromUtf8(target), ec);
  if (ec) return std::nullopt;
  return size;
}

void StopIfClosed(const FormLogic& logic) {
  if (logic.CloseRequested()) throw RunCancelled();
}

}  // namespace

SaveProposal ProposeFromTarget(const std::string& target) {
  // Split at the system's separators ('\\' and '/' on Windows). A target in a
  // root keeps the root ("/", "C:\\") as its folder, or the dialog would open
  // elsewhere.
  const std::filesystem::path p = PathFromUtf8(target);
  return {PathToUtf8(p.parent_path()), PathToUtf8(p.filename())};
}

RunEnding RunCipher(int index, FormLogic& logic, FormView& view) {
  if (index != 0 && index != 1) throw std::invalid_argument("Command1 has indices 0 and 1");
  FormState& state = logic.State();
  try {
    auto start = std::chrono::steady_clock::now();
    // Captured before the busy state replaces the box's text; the run uses
    // only these copies, whatever events change meanwhile.
    state.PasswordText = view.Text1Text();
    const std::u16string password = state.PasswordText;
    const std::string target = state.TargetPath;
    logic.GrayForm(index);
    StopIfClosed(logic);

    // The Save dialog comes after the transform, so the result streams into
    // a file without a name in the folder the dialog proposes, and takes the
    // chosen name by a link (a copy onto another file system) afterwards.
    // Named, not a structured binding: the lambdas below capture it.
    const SaveProposal proposal = ProposeFromTarget(target);
    const std::string& name = proposal.name;
    // Where that file system cannot hold the result, the temporary folder's
    // may; where neither can, the dialog comes first and the result streams
    // into the chosen folder, so a full disk does not end the run before
    // the user could choose another.
    const std::optional<std::uint64_t> target_size = SizeOf(target);
    const ResultPlace place = target_size ? ChooseResultPlace(FolderOf(proposal.folder),
                                                              ResultSizeBound(index, *target_size))
                                          : ResultPlace::kTargetFolder;
    std::string folder = proposal.folder;
    if (place == ResultPlace::kAskFirst) {
      state.OutputPath = view.AskSavePath(kDialogFilter, kSaveFlags, proposal.folder, name);
      if (state.OutputPath.empty()) {
        logic.Reform();
        return RunEnding::kSaveCancelled;
      }
      StopIfClosed(logic);
      folder = PathToUtf8(PathFromUtf8(state.OutputPath).parent_path());
      start = std::chrono::steady_clock::now();  // the time of the run, not of the dialog
    }

    const StopRequested stop = [&logic] { return logic.CloseRequested(); };
    ProgressReporter reporter(view, stop);
    StreamOptions options;
    options.report = [&reporter](std::int64_t first, std::int64_t count, std::int64_t last) {
      reporter.ReportPiece(first, count, last);
    };
    // With the per-block display on, no block may show before the check word
    // matched: a pass for the check first. Otherwise one pass into the
    // unnamed file, dropped on a refusal.
    options.decrypt = reporter.On() ? DecryptMode::kCheckFirst : DecryptMode::kOnePass;
    std::unique_ptr<OutputFile> output;
    run::Outcome outcome;
    view.RunBeside([&] {
      const auto source = stream::OpenFileSource(PathFromUtf8(target));
      output = OpenResultFile(place, folder, stop);
      output->ReadFrom(PathFromUtf8(target), *source);  // saved over, it must still be this file
      outcome = run::Run(index == 0 ? run::Operation::kEncrypt : run::Operation::kDecrypt,
                         password, *source, output.get(), options);
    });
    StopIfClosed(logic);
    const std::uint64_t size = outcome.size;
    if (outcome.failure == run::Failure::kRefused) {
      // Nothing of the run stays on screen, in memory or on disk behind the message.
      reporter.Detach();
      output.reset();
      view.ShowMessage(std::u16string(run::JapaneseWords(outcome.failure)), kProgramTitle,
                       MessageIcon::kExclamation);
      logic.Reform();
      return RunEnding::kRefused;
    }
    if (!outcome.ok()) throw RunFailed();

    reporter.Complete(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    if (place != ResultPlace::kAskFirst) {
      // The proposal is the target itself: its folder and its name.
      state.OutputPath = view.AskSavePath(kDialogFilter, kSaveFlags, proposal.folder, name);
      if (state.OutputPath.empty()) {
        output.reset();
        logic.Reform();
        return RunEnding::kSaveCancelled;
      }
      StopIfClosed(logic);
    }

    // Named only when complete and flushed, in one step over any old file,
    // so a failure leaves the old file (possibly the target itself) whole.
    // A close during the write stops it before the new file takes the name.
    const std::string output_path = state.OutputPath;
    view.RunBeside([&] { output->PublishAs(PathFromUtf8(output_path), true); });
    output.reset();
    state.TargetPath.clear();

    view.ShowMessage(run::JapaneseWritten(PathText(output_path), size), kProgramTitle,
                     MessageIcon::kInformation);
    logic.Reform();
    return RunEnding::kWritten;
  } catch (const RunCancelled&) {
    // The window is closing: no message; it still outlives this call.
    logic.Reform();
    return RunEnding::kAborted;
  } catch (...) {
    // Every other failure, whatever its kind. The buffers of the try block
    // are released by now, so even an allocation failure can be reported.
    // A write stopped by the close is no failure to report.
    if (logic.CloseRequested()) {
      logic.Reform();
      return RunEnding::kAborted;
    }
  }
  view.ShowMessage(std::u16string(run::JapaneseWords(run::Failure::kCipherFailed)), kProgramTitle,
                   MessageIcon::kStop);
  state.PasswordText.clear();
  logic.Reform();
  return RunEnding::kFailed;
}

}  // namespace lumenwick::ui
