#pragma once
// The window's sequences and rules, once, for every toolkit: the busy and
// idle states, the button rule, the progress option's mirror, start-up, the
// choice of a target and what happens around a click of Command1 (the run
// itself is RunCipher, cipher_run.h). A window reaches its controls only
// through FormView.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lumenwick/ui/form_view.h"

namespace lumenwick::ui {

// The one filter both file dialogs offer, and the flags of each.
inline constexpr char kDialogFilter[] = "All file (*.*)|*.*";
inline constexpr std::uint32_t kOfnOverwritePrompt = 0x2;
inline constexpr std::uint32_t kOfnHideReadOnly = 0x4;
inline constexpr std::uint32_t kOfnFileMustExist = 0x1000;
inline constexpr std::uint32_t kOfnLongNames = 0x200000;
inline constexpr std::uint32_t kOpenFlags = kOfnHideReadOnly | kOfnFileMustExist | kOfnLongNames;
inline constexpr std::uint32_t kSaveFlags =
    kOfnOverwritePrompt | kOfnHideReadOnly | kOfnLongNames;

inline constexpr char16_t kProgramTitle[] = u"Lumenwick";
inline constexpr char16_t kZeroSizeTitle[] = u"Quarrendel";
inline constexpr char16_t kZeroSizeText[] = u"サイズが0のファイルです";
inline constexpr char16_t kWaitText[] = u"暫くお待ちください...";

// The three text fields the window keeps between events. Paths are native
// (UTF-8 bytes on POSIX).
struct FormState {
  std::string TargetPath;
  std::string OutputPath;
  std::u16string PasswordText;
};

class FormLogic {
 public:
  explicit FormLogic(FormView& view) : view_(view) {}

  FormState& State() { return state_; }
  bool Busy() const { return busy_; }
  // Any thread: the user asked to close the window while a run lasted.
  bool CloseRequested() const { return close_requested_.load(std::memory_order_relaxed); }

  // Start-up with the command line's argument text.
  void Load(const std::string& argument_text);
  // Busy state for a run of Command1(lparam). Throws when lparam is no index
  // or the pressed button cannot take the focus.
  void GrayForm(int lparam);
  // Idle state, rebuilt from the form state fields.
  void Reform();
  // The Change of Text1.
  void ButtonRule();
  void DropFile(const std::string& File);
  // Throws when the size cannot be read.
  void Is0();
  // A drop's list of files: the first goes to DropFile. False, and nothing
  // changes, when the list is empty or a run owns the target.
  bool Drop(const std::vector<std::string>& files);
  // Click of mOpen.
  void OpenCommand();
  // Click of Check1 (also when the program set it) and of mDebug.
  void Check1Click();
  void MDebugClick();
  // Click of Command1(index): `run` is the cipher run. No second run starts
  // inside one; nothing thrown leaves; the focus goes back where it belongs.
  void Command1Click(int index, const std::function<void(int)>& run);
  // The same with the cipher run.
  void Command1Click(int index);
  // The close box or Exit: true when the window may close now; during a run
  // the close is remembered, the run stops and the window closes after it.
  bool AskClose();

 private:
  void FocusAfterRun(int index);

  FormView& view_;
  FormState state_;
  bool busy_ = false;
  std::atomic<bool> close_requested_{false};
};

}  // namespace lumenwick::ui
