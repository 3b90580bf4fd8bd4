#include "lumenwick/ui/form_logic.h"

#include <stdexcept>

#include "lumenwick/ui/cipher_run.h"

namespace lumenwick::ui {
namespace {

// Runs `step`; a failure skips it and nothing is reported.
template <typename F>
void Guarded(F&& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void FormLogic::Load(const std::string& argument_text) {
  if (!argument_text.empty()) DropFile(argument_text);
  Reform();
  view_.ShowCentred();
  view_.FocusText1();
}

void FormLogic::GrayForm(int lparam) {
  if (lparam != 0 && lparam != 1) throw std::out_of_range("Command1 has indices 0 and 1");
  view_.SetText1BackColour(kColorBtnFace);
  view_.SetText1ForeColour(kColorGrayText);
  view_.SetText1Enabled(false);
  view_.SetText1Masked(false);
  view_.SetText1Text(kWaitText);
  ButtonRule();
  if (!view_.Command1Enabled(lparam))
    throw std::logic_error("the pressed button cannot take the focus");
  view_.FocusCommand1(lparam);
  view_.SetCommand1Enabled(0, false);
  view_.SetCommand1Enabled(1, false);
  view_.SetMenuEnabled(MenuId::kFile, false);
  view_.SetMenuEnabled(MenuId::kConfig, false);
  view_.SetCheck1Enabled(false);
  // Let the busy look be drawn before the work starts.
  view_.PumpEvents();
}

void FormLogic::Reform() {
  view_.SetText1BackColour(kColorWindow);
  view_.SetText1ForeColour(kColorWindowText);
  view_.SetText1Enabled(true);
  view_.SetText1Masked(true);
  if (view_.Text1Text() != state_.PasswordText) {
    view_.SetText1Text(state_.PasswordText);
    ButtonRule();
  }
  view_.SetLabel2Text(u"");
  view_.SetText2Text(state_.TargetPath);
  view_.SetText2ToolTip(state_.TargetPath);
  view_.SetShape1Width(0);
  ButtonRule();
  view_.SetMenuEnabled(MenuId::kFile, true);
  view_.SetMenuEnabled(MenuId::kConfig, true);
  view_.SetCheck1Enabled(true);
}

void FormLogic::ButtonRule() {
  const bool on = !state_.TargetPath.empty() && !view_.Text1Text().empty();
  view_.SetCommand1Enabled(0, on);
  view_.SetCommand1Enabled(1, on);
}

void FormLogic::DropFile(const std::string& File) {
  Guarded([&] {
    if (view_.FileExists(File)) {
      state_.TargetPath = view_.GetLpath(File);
      Is0();
    } else {
      state_.TargetPath.clear();
    }
  });
  Guarded([&] { state_.PasswordText = view_.Text1Text(); });
  Guarded([&] { Reform(); });
  Guarded([&] { view_.FocusText1(); });
}

void FormLogic::Is0() {
  if (view_.FileSize(state_.TargetPath) == 0) {
    view_.ShowMessage(kZeroSizeText, kZeroSizeTitle, MessageIcon::kNone);
    state_.TargetPath.clear();
  }
}

bool FormLogic::Drop(const std::vector<std::string>& files) {
  // A run owns the target and the password until it ends.
  if (busy_ || files.empty()) return false;
  DropFile(files.front());
  return true;
}

void FormLogic::OpenCommand() {
  const std::string path = view_.AskOpenPath(kDialogFilter, kOpenFlags);
  // Cancelled: the previous target stays, and the window still shows it.
  if (path.empty()) return;
  state_.TargetPath = path;
  // A size that cannot be read leaves the path as picked; the window still
  // has to show it, so the remaining steps run.
  Guarded([&] { Is0(); });
  state_.PasswordText = view_.Text1Text();
  Reform();
  view_.FocusText1();
}

void FormLogic::Check1Click() { view_.SetMDebugChecked(view_.Check1Checked()); }

void FormLogic::MDebugClick() {
  const bool on = !view_.MDebugChecked();
  view_.SetMDebugChecked(on);
  view_.SetCheck1Checked(on);
  // Setting the check box raises its own click, which ends the exchange.
  Check1Click();
}

void FormLogic::Command1Click(int index, const std::function<void(int)>& run) {
  if (busy_) return;  // no second run inside a run
  busy_ = true;
  try {
    run(index);
  } catch (...) {
    // Nothing may leave an event handler; the window must not stay busy.
    Guarded([&] { Reform(); });
  }
  Guarded([&] { FocusAfterRun(index); });
  busy_ = false;
  if (close_requested_.load(std::memory_order_relaxed)) view_.CloseWindow();
}

void FormLogic::Command1Click(int index) {
  Command1Click(index, [this](int i) { RunCipher(i, *this, view_); });
}

void FormLogic::FocusAfterRun(int index) {
  // The busy state disabled the pressed button while it had the focus. It
  // goes back where the run left it: on the pressed button when that is
  // enabled again, else in the password box.
  if (view_.Command1Enabled(index)) {
    view_.FocusCommand1(index);
  } else {
    view_.FocusText1();
  }
}

bool FormLogic::AskClose() {
  // A run in progress reads this window and its fields until it ends.
  if (busy_) {
    close_requested_.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

}  // namespace lumenwick::ui
