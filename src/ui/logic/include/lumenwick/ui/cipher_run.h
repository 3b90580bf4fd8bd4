#pragma once
// One encrypt or decrypt command from the button press to the written file:
// the window's logic over FormView, so the run is tested without a window.
#include <string>

#include "lumenwick/ui/form_logic.h"
#include "lumenwick/ui/form_view.h"

namespace lumenwick::ui {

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

// The click handler's work for Command1(index): 0 encrypts, 1 decrypts, on
// the fields of logic.State(), with logic's busy and idle states. Every
// ending, kAborted included, passes through logic.Reform(). Failures end
// inside as kFailed; only an index other than 0 or 1 throws
// (invalid_argument). Reading, transforming and writing go through
// view.RunBeside; every other call comes on the caller's thread. The run
// works on copies of the password and target taken at its start, and stops
// once logic.CloseRequested().
RunEnding RunCipher(int index, FormLogic& logic, FormView& view);

}  // namespace lumenwick::ui
