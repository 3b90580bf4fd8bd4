#include "lumenwick/run/cipher_run.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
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
#include "lumenwick/run/utf8.h"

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
    const cipher::BlockReport report = [&reporter](std::int64_t i, std::int64_t last) {
      reporter.Report(i, last);
    };
    std::vector<std::uint8_t> output;
    bool refused = false;
    // One buffer of the file's size: the result takes the input's place.
    host.RunOffThread([&] {
      output = ReadTarget(PathFromUtf8(target));
      if (index == 0) {
        cipher::EncryptInPlace(output, password, keys, report);
      } else {
        refused = cipher::DecryptInPlace(output, password, keys, report) ==
                  cipher::DecryptStatus::kRefused;
      }
    });
    StopIfCancelled(host);
    if (refused) {
      // Nothing of the run stays on screen or in memory behind the message.
      reporter.Detach();
      output = {};
      host.ShowMessage(kRefusedText, MessageIcon::kExclamation);
      host.Reform();
      return RunEnding::kRefused;
    }

    reporter.Complete(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // The proposal is the target itself: its folder and its name.
    const auto [folder, name] = ProposeFromTarget(target);
    state.OutputPath = host.AskSavePath(folder, name);
    if (state.OutputPath.empty()) {
      output = {};
      host.Reform();
      return RunEnding::kSaveCancelled;
    }
    StopIfCancelled(host);

    // Written beside the old file and renamed over it, so a failed write
    // leaves the old file (possibly the target itself) whole.
    const std::string output_path = state.OutputPath;
    // A close during the write stops it before the new file takes the name.
    host.RunOffThread([&] {
      WriteAtomic(PathFromUtf8(output_path), output,
                  [&host] { return host.CancelRequested(); });
    });
    const std::size_t size = output.size();
    output = {};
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
