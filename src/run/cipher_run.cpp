#include "lumenwick/run/cipher_run.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/run/file_io.h"
#include "lumenwick/run/progress.h"
#include "lumenwick/run/stream.h"
#include "lumenwick/run/text.h"

namespace lumenwick::run {
namespace {

constexpr char16_t kRefusedText[] = u"パスワードが違います";
constexpr char16_t kFailureText[] =
    u"原因不明のエラーが発生した為緊急回避しました。"
    u"\r"
    u"パスワードを変えてみてください。";

// Paths are UTF-8 bytes; a byte sequence that is not UTF-8 shows as U+FFFD.
std::u16string PathText(const std::string& path) {
  std::u16string out;
  out.reserve(path.size());
  for (std::size_t k = 0; k < path.size();) {
    char32_t cp = 0;
    if (NextCodePoint(path, k, cp) == Utf8Fault::kNone) {
      AppendUtf16(cp, out);
    } else {
      out.push_back(u'\uFFFD');
    }
  }
  return out;
}

// The unnamed result file: in the target's folder, where the chosen name
// usually is; where nothing can be written there, in the temporary folder.
std::unique_ptr<OutputFile> OpenResultFile(const std::string& folder, const StopRequested& stop) {
  try {
    return OutputFile::InFolder(PathFromUtf8(folder.empty() ? std::string(".") : folder), stop);
  } catch (const FileError&) {
    return OutputFile::InFolder(std::filesystem::temp_directory_path(), stop);
  }
}

void StopIfCancelled(RunHost& host) {
  if (host.CancelRequested()) throw RunCancelled();
}

}  // namespace

SaveProposal ProposeFromTarget(const std::string& target) {
  // Split at the system's separators ('\\' and '/' on Windows). A target in a
  // root keeps the root ("/", "C:\\") as its folder, or the dialog would open
  // elsewhere.
  const std::filesystem::path p = PathFromUtf8(target);
  return {PathToUtf8(p.parent_path()), PathToUtf8(p.filename())};
}

RunEnding RunCipher(int index, FormState& state, RunHost& host) {
  if (index != 0 && index != 1) throw std::invalid_argument("Command1 has indices 0 and 1");
  try {
    const auto start = std::chrono::steady_clock::now();
    // Captured before the busy state replaces the box's text; the run uses
    // only these copies, whatever events change meanwhile.
    state.PasswordText = host.PasswordBoxText();
    const std::u16string password = state.PasswordText;
    const std::string target = state.TargetPath;
    const cipher::Keys keys = cipher::DeriveKeys(password);
    host.GrayForm(index);
    StopIfCancelled(host);

    ProgressReporter reporter(host);
    StreamOptions options;
    options.report = [&reporter](std::int64_t i, std::int64_t last) { reporter.Report(i, last); };
    // With the per-block display on, no block may show before the check word
    // matched: a pass for the check first. Otherwise one pass into the
    // unnamed file, dropped on a refusal.
    options.decrypt = reporter.On() ? DecryptMode::kCheckFirst : DecryptMode::kOnePass;
    // The Save dialog comes after the transform, so the result streams into
    // a file without a name in the folder the dialog proposes, and takes the
    // chosen name by a link (a copy onto another file system) afterwards.
    // Named, not a structured binding: the lambdas below capture it.
    const SaveProposal proposal = ProposeFromTarget(target);
    const std::string& folder = proposal.folder;
    const std::string& name = proposal.name;
    const StopRequested stop = [&host] { return host.CancelRequested(); };
    std::unique_ptr<OutputFile> output;
    std::uint64_t size = 0;
    bool refused = false;
    host.RunOffThread([&] {
      const auto source = OpenFileSource(PathFromUtf8(target));
      output = OpenResultFile(folder, stop);
      if (index == 0) {
        size = EncryptStream(*source, *output, password, keys, options);
      } else {
        const DecryptStreamResult r = DecryptStream(*source, *output, password, keys, options);
        refused = r.status == cipher::DecryptStatus::kRefused;
        size = r.size;
      }
    });
    StopIfCancelled(host);
    if (refused) {
      // Nothing of the run stays on screen, in memory or on disk behind the message.
      reporter.Detach();
      output.reset();
      host.ShowMessage(kRefusedText, MessageIcon::kExclamation);
      host.Reform();
      return RunEnding::kRefused;
    }

    reporter.Complete(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // The proposal is the target itself: its folder and its name.
    state.OutputPath = host.AskSavePath(folder, name);
    if (state.OutputPath.empty()) {
      output.reset();
      host.Reform();
      return RunEnding::kSaveCancelled;
    }
    StopIfCancelled(host);

    // Named only when complete and flushed, in one step over any old file,
    // so a failure leaves the old file (possibly the target itself) whole.
    // A close during the write stops it before the new file takes the name.
    const std::string output_path = state.OutputPath;
    host.RunOffThread([&] { output->PublishAs(PathFromUtf8(output_path), true); });
    output.reset();
    state.TargetPath.clear();

    host.ShowMessage(
        PathText(output_path) + u" に出力しました(" + PathText(std::to_string(size)) + u"Bytes)",
        MessageIcon::kInformation);
    host.Reform();
    return RunEnding::kWritten;
  } catch (const RunCancelled&) {
    // The window is closing: no message; it still outlives this call.
    host.Reform();
    return RunEnding::kAborted;
  } catch (...) {
    // Every other failure, whatever its kind. The buffers of the try block
    // are released by now, so even an allocation failure can be reported.
    // A write stopped by the close is no failure to report.
    if (host.CancelRequested()) {
      host.Reform();
      return RunEnding::kAborted;
    }
  }
  host.ShowMessage(kFailureText, MessageIcon::kStop);
  state.PasswordText.clear();
  host.Reform();
  return RunEnding::kFailed;
}

}  // namespace lumenwick::run
