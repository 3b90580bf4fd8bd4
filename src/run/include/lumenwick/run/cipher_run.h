#pragma once
// One encrypt or decrypt command from the button press to the written file.
// The window is reached only through RunHost, so the run is tested without one.
#include <cstdint>
#include <functional>
#include <string>

namespace lumenwick::run {

enum class MessageIcon { kNone, kInformation, kExclamation, kStop };

// The three text fields the window keeps between events. Paths are native
// (UTF-8 bytes on POSIX).
struct FormState {
  std::string TargetPath;
  std::string OutputPath;
  std::u16string PasswordText;
};

class ProgressFeed;  // lumenwick/run/progress.h

// What a run needs of the window. Calls come on the window's thread except
// those marked "any thread", which the transform makes (CancelRequested once
// per 4-byte block, SetBarWidth and PumpEvents at its stops), so they must be
// cheap: store the value; format and paint later.
class RunHost {
 public:
  virtual ~RunHost() = default;

  virtual std::u16string PasswordBoxText() = 0;  // current text of Text1
  virtual void GrayForm(int index) = 0;
  virtual void Reform() = 0;
  virtual bool ProgressOption() = 0;        // mDebug checked; read once, it cannot change in a run
  virtual double BarFullWidth() = 0;        // Shape2's width in twips
  virtual char16_t DecimalSeparator() = 0;  // the user's locale

  // With the progress option on, the run attaches the feed of Label2's
  // per-block value before the transform and detaches it (nullptr) when the
  // transform is over, before the completion display. While attached the
  // window paints Label2 from feed->Label(separator) when feed->Reports()
  // has changed, at most once per screen refresh. Window thread.
  virtual void AttachProgress(const ProgressFeed* feed) { (void)feed; }
  virtual void SetBarWidth(float width) = 0;  // any thread: Shape1's width in twips
  virtual void PumpEvents() = 0;  // any thread: let pending events run (may skip unseen passes)
  virtual void SetLabelText(const std::u16string& text) = 0;  // Label2, window thread

  // Modal, titled with the program's title, OK only.
  virtual void ShowMessage(const std::u16string& text, MessageIcon icon) = 0;
  // The Save dialog with the folder and name proposed; empty when cancelled.
  virtual std::string AskSavePath(const std::string& folder, const std::string& name) = 0;

  // Runs work to its end. A window may run it on another thread and keep its
  // events flowing meanwhile; exceptions thrown by work must reach the caller.
  virtual void RunOffThread(const std::function<void()>& work) { work(); }
  // Any thread: true once the user closed the window; the run stops, writing nothing.
  virtual bool CancelRequested() = 0;
};

enum class RunEnding {
  kWritten,        // output written, TargetPath emptied
  kSaveCancelled,  // nothing written, no message
  kRefused,        // wrong password or damaged file
  kFailed,         // the one failure path, PasswordText emptied
  kAborted,        // the window was closed during the run
};

// The Save dialog's proposal for a target: the target itself, as its folder
// and its name.
struct SaveProposal {
  std::string folder;
  std::string name;
};
SaveProposal ProposeFromTarget(const std::string& target);

// The click handler's work for Command1(index): 0 encrypts, 1 decrypts.
// Every ending, kAborted included, passes through host.Reform(). Failures end
// inside as kFailed; only an index other than 0 or 1 throws (invalid_argument).
// Reading, transforming and writing go through host.RunOffThread; every other
// host call comes on the caller's thread. The run works on copies of the
// password and target taken at its start.
RunEnding RunCipher(int index, FormState& state, RunHost& host);

}  // namespace lumenwick::run
