#pragma once
// The window as its logic sees it: one operation per control property, and
// the few things only a toolkit can do (dialogs, messages, work beside the
// event loop, the locale). Qt's Form1 and the Win32 window implement it.
#include <cstdint>
#include <functional>
#include <string>

namespace lumenwick::ui {

// System colours by their indices.
enum SystemColourIndex {
  kColorWindow = 5,
  kColorWindowText = 8,
  kColorBtnFace = 15,
  kColorGrayText = 17,
};

enum class MenuId { kFile, kConfig };

enum class MessageIcon { kNone, kInformation, kExclamation, kStop };

class ProgressFeed;  // lumenwick/ui/progress.h

// Paths are native (UTF-8 bytes). Setters do not raise the toolkit's own
// notifications: the logic makes every follow-up call itself. Calls come on
// the window's thread, except those marked "any thread", which a run's
// transform makes at its stops: they store a value; painting comes later.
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
  virtual void SetShape1Width(float twips) = 0;  // any thread
  virtual double Shape2Width() = 0;              // the bar's full width in twips

  virtual void SetCommand1Enabled(int index, bool on) = 0;
  virtual bool Command1Enabled(int index) = 0;
  virtual void FocusCommand1(int index) = 0;

  virtual void SetMenuEnabled(MenuId menu, bool on) = 0;
  virtual void SetCheck1Enabled(bool on) = 0;
  virtual void SetCheck1Checked(bool on) = 0;
  virtual bool Check1Checked() = 0;
  virtual void SetMDebugChecked(bool on) = 0;
  virtual bool MDebugChecked() = 0;

  // Any thread: lets pending events run on the window's thread; elsewhere
  // (where the window thread runs its events all along) it may do nothing.
  virtual void PumpEvents() = 0;
  // Shows the window centred on the screen.
  virtual void ShowCentred() = 0;
  // Closes the window (the run, if any, is over).
  virtual void CloseWindow() = 0;

  // System-modal, OK only; waits until the user closes it.
  virtual void ShowMessage(const std::u16string& text, const std::u16string& title,
                           MessageIcon icon) = 0;
  // The Open dialog: the picked path or empty.
  virtual std::string AskOpenPath(const char* filter, std::uint32_t flags) = 0;
  // The Save dialog with the folder and name proposed: the chosen path or
  // empty when cancelled.
  virtual std::string AskSavePath(const char* filter, std::uint32_t flags,
                                  const std::string& folder, const std::string& name) = 0;

  // The path helpers of the platform.
  virtual bool FileExists(const std::string& path) = 0;
  virtual std::string GetLpath(const std::string& path) = 0;
  // Throws when the size cannot be read.
  virtual std::uint64_t FileSize(const std::string& path) = 0;

  // The user's decimal separator.
  virtual char16_t DecimalSeparator() = 0;
  // With the progress option on, a run attaches the feed of Label2's
  // per-block value before its transform and detaches it (nullptr) after,
  // before the completion display. While attached the window paints Label2
  // from feed->Label(separator) when feed->Reports() has changed, at most
  // once per screen refresh.
  virtual void AttachProgress(const ProgressFeed* feed) = 0;
  // Runs `work` to its end on a thread beside the window's, whose events
  // keep flowing meanwhile; an exception of `work` reaches the caller.
  virtual void RunBeside(const std::function<void()>& work) = 0;
};

}  // namespace lumenwick::ui
