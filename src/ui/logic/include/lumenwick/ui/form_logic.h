#pragma once
// The window's sequences and rules, once, for every toolkit: the busy and
// idle states, the button rule, the progress option's mirror, start-up, the
// choice of a target and what happens around a click of Command1. A window
// reaches its controls only through FormView, one operation per property.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lumenwick/run/cipher_run.h"

namespace lumenwick::ui {

// System colours by their indices.
enum SystemColourIndex {
  kColorWindow = 5,
  kColorWindowText = 8,
  kColorBtnFace = 15,
  kColorGrayText = 17,
};

enum class MenuId { kFile, kConfig };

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

// The controls of the window as the logic sees them. Paths are native
// (UTF-8 bytes). Setters do not raise the toolkit's own notifications: the
// logic makes every follow-up call itself.
class FormView {
 public:
  virtual ~FormView() = default;

  virtual void SetText1BackColour(SystemColourIndex index) = 0;
  virtual void SetText1ForeColour(SystemColourIndex index) = 0;
  virtual void SetText1Enabled(bool on) = 0;
  virtual void SetText1Masked(bool masked) = 0;  // "*" for every character, or none
  virtual void SetText1Text(const std::u16string& text) = 0;
  virtual std::u16string Text1Text() = 0;
  virtual void FocusText1() = 0;

  virtual void SetText2Text(const std::string& path) = 0;
  virtual void SetText2ToolTip(const std::string& path) = 0;
  virtual void SetLabel2Text(const std::u16string& text) = 0;
  virtual void SetShape1Width(float twips) = 0;

  virtual void SetCommand1Enabled(int index, bool on) = 0;
  virtual bool Command1Enabled(int index) = 0;
  virtual void FocusCommand1(int index) = 0;

  virtual void SetMenuEnabled(MenuId menu, bool on) = 0;
  virtual void SetCheck1Enabled(bool on) = 0;
  virtual void SetCheck1Checked(bool on) = 0;
  virtual bool Check1Checked() = 0;
  virtual void SetMDebugChecked(bool on) = 0;
  virtual bool MDebugChecked() = 0;

  virtual void PumpEvents() = 0;
  // Shows the window centred on the screen.
  virtual void ShowCentred() = 0;
  // Closes the window (the run, if any, is over).
  virtual void CloseWindow() = 0;

  // System-modal, OK only; waits until the user closes it.
  virtual void ShowMessage(const std::u16string& text, const std::u16string& title,
                           run::MessageIcon icon) = 0;
  // The Open dialog: the picked path or empty.
  virtual std::string AskOpenPath(const char* filter, std::uint32_t flags) = 0;

  // The path helpers of the platform.
  virtual bool FileExists(const std::string& path) = 0;
  virtual std::string GetLpath(const std::string& path) = 0;
  // Throws when the size cannot be read.
  virtual std::uint64_t FileSize(const std::string& path) = 0;
};

class FormLogic {
 public:
  explicit FormLogic(FormView& view) : view_(view) {}

  run::FormState& State() { return state_; }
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
  // The close box or Exit: true when the window may close now; during a run
  // the close is remembered, the run stops and the window closes after it.
  bool AskClose();

 private:
  void FocusAfterRun(int index);

  FormView& view_;
  run::FormState state_;
  bool busy_ = false;
  std::atomic<bool> close_requested_{false};
};

}  // namespace lumenwick::ui
