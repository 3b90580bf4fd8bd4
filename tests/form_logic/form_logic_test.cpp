// The window's sequences, step by step, against a window that records every
// call it gets.
#include "lumenwick/ui/form_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording_view.h"

namespace lumenwick::ui {
namespace {

using testing::RecordingView;

// Gives each test a fresh recording view and a FormLogic driving it. A test sets State() and the
// view's fields directly, makes one call, then reads view.calls, where both the steps and their
// order count.
class FormLogicTest : public ::testing::Test {
 protected:
  RecordingView view;
  // Must stay below view: members are built in declaration order, and logic is constructed from
  // view.
  FormLogic logic{view};
};

TEST_F(FormLogicTest, GrayFormStepsInOrder) {
  logic.State().TargetPath = "t";
  view.text1 = u"pw";
  // With both buttons off at the start, focus can only succeed if setting the wait text has run
  // the button rule first. Target "t" and a non-empty text satisfy that rule, so the buttons go
  // on, the pressed one takes focus, and only then are both disabled.
  view.enabled[0] = view.enabled[1] = false;  // the wait text's rule turns them on
  logic.GrayForm(1);
  EXPECT_EQ(view.calls, (std::vector<std::string>{
                            "Text1.back=15", "Text1.fore=17", "Text1.enabled=0", "Text1.mask=none",
                            "Text1.text=?????????...", "Command1(0).enabled=1", "Command1(1).enabled=1",
                            "focus Command1(1)", "Command1(0).enabled=0", "Command1(1).enabled=0",
                            "mFile.enabled=0", "mConfig.enabled=0", "Check1.enabled=0", "pump"}));
  EXPECT_EQ(view.text1, kWaitText);
}

TEST_F(FormLogicTest, GrayFormThrowsWhenThePressedButtonCannotTakeFocus) {
  // No target: the wait text leaves the buttons off.
  EXPECT_THROW(logic.GrayForm(0), std::logic_error);
  // The rule's own "off" is the last entry, so the throw came at the focus step and the menus were
  // never reached.
  EXPECT_EQ(view.calls.back(), "Command1(1).enabled=0");
  // Valid indexes are 0 and 1.
  EXPECT_THROW(logic.GrayForm(2), std::out_of_range);
}

TEST_F(FormLogicTest, ReformStepsInOrder) {
  logic.State().TargetPath = "/d/f";
  logic.State().PasswordText = u"pw";
  // Differs from PasswordText, so writing "pw" back counts as a change and runs the rule once
  // before Reform runs it itself.
  view.text1 = u"wait";
  logic.Reform();
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{
                "Text1.back=5", "Text1.fore=8", "Text1.enabled=1", "Text1.mask=*", "Text1.text=pw",
                "Command1(0).enabled=1", "Command1(1).enabled=1",  // the text's change
                "Label2.text=", "Text2.text=/d/f", "Text2.tip=/d/f", "Shape1.width=0",
                "Command1(0).enabled=1", "Command1(1).enabled=1",  // the rule again
                "mFile.enabled=1", "mConfig.enabled=1", "Check1.enabled=1"}));
  // An unchanged text is not set again; the rule still runs once.
  view.calls.clear();
  logic.State().TargetPath.clear();
  logic.Reform();
  // Text1.text is missing from the log this time, so Label2 follows the four Text1 property steps
  // at index 4. The rule's single run then starts at index 8, and gives 0 because the target is
  // empty.
  EXPECT_EQ(view.calls[4], "Label2.text=");
  EXPECT_EQ(view.calls[8], "Command1(0).enabled=0");
}

TEST_F(FormLogicTest, ButtonRuleNeedsTargetAndPassword) {
  struct Case {
    std::string target;
    std::u16string text;
    bool on;
  } cases[] = {{"", u"", false}, {"t", u"", false}, {"", u"p", false}, {"t", u"p", true}};
  for (const Case& c : cases) {
    logic.State().TargetPath = c.target;
    // Non-empty on purpose: the row with target "t" and an empty box must still give off, which
    // proves the rule reads the box and not the saved password.
    logic.State().PasswordText = u"not read";
    view.text1 = c.text;
    view.calls.clear();
    logic.ButtonRule();
    const std::string v = c.on ? "1" : "0";
    EXPECT_EQ(view.calls, (std::vector<std::string>{"Command1(0).enabled=" + v,
                                                     "Command1(1).enabled=" + v}))
        << c.target;
  }
}

TEST_F(FormLogicTest, DropFileSteps) {
  view.files = {{"a", 3}, {"zero", 0}};
  view.text1 = u"typed";
  struct Case {
    std::string file;
    std::string target;
    bool message;
  } cases[] = {{"a", "LONGa", false}, {"none", "", false}, {"zero", "", false}};
  for (const Case& c : cases) {
    // Sizes are looked up under the expanded path, so "a" needs an entry as "LONGa" too.
    view.files["LONGa"] = 3;
    view.files["LONGzero"] = 0;
    // Set anew each round, so an empty result shows that the drop cleared the target and did not
    // merely leave it unset.
    logic.State().TargetPath = "old";
    view.messages.clear();
    view.calls.clear();
    logic.DropFile(c.file);
    EXPECT_EQ(logic.State().TargetPath, c.target) << c.file;
    EXPECT_EQ(logic.State().PasswordText, u"typed");
    EXPECT_EQ(view.calls.back(), "focus Text1");
    EXPECT_NE(std::find(view.calls.begin(), view.calls.end(), "Text2.text=" + c.target),
              view.calls.end());
  }
  // The size message: own title, no icon.
  view.messages.clear();
  logic.DropFile("zero");
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].title, kZeroSizeTitle);
  EXPECT_EQ(view.messages[0].text, kZeroSizeText);
  EXPECT_EQ(view.messages[0].icon, MessageIcon::kNone);
}

// Unlike a missing or empty file, an unreadable size does not clear the target. The expanded path
// stays, no message appears, and the password and focus steps still run.
TEST_F(FormLogicTest, DropFileSkipsAFailedStepOnly) {
  view.files = {{"a", 3}};  // GetLpath gives "LONGa", whose size cannot be read
  view.text1 = u"typed";
  logic.DropFile("a");
  EXPECT_EQ(logic.State().TargetPath, "LONGa");
  EXPECT_EQ(logic.State().PasswordText, u"typed");
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.calls.back(), "focus Text1");
}

TEST_F(FormLogicTest, DropTakesTheFirstFileAndNothingWhileBusy) {
  view.files = {{"a", 3}, {"LONGa", 3}, {"b", 3}, {"LONGb", 3}};
  EXPECT_FALSE(logic.Drop({}));
  EXPECT_TRUE(logic.Drop({"a", "b"}));
  EXPECT_EQ(logic.State().TargetPath, "LONGa");
  bool refused = false;
  // The callback runs while the logic is busy, so the inner Drop must return false. Had it been
  // accepted, the target would now be "LONGb".
  logic.Command1Click(0, [&](int) { refused = !logic.Drop({"b"}); });
  EXPECT_TRUE(refused);
  EXPECT_EQ(logic.State().TargetPath, "LONGa");
}

TEST_F(FormLogicTest, OpenCommand) {
  view.files = {{"p", 5}, {"z", 0}};
  view.text1 = u"typed";
  logic.State().TargetPath = "old";
  logic.OpenCommand();  // cancelled
  // Cancelling ends after the dialog: no other call reaches the view, and the old target stays.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"open All file (*.*)|*.* 2101252"}));
  EXPECT_EQ(logic.State().TargetPath, "old");
  view.open_answer = "p";
  logic.OpenCommand();
  EXPECT_EQ(logic.State().TargetPath, "p");  // as picked, not expanded
  EXPECT_EQ(logic.State().PasswordText, u"typed");
  view.open_answer = "z";
  logic.OpenCommand();
  EXPECT_EQ(logic.State().TargetPath, "");
  // Counts over all three calls, so the cancelled one and the non-empty "p" showed no message.
  EXPECT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.calls.back(), "focus Text1");
}

TEST_F(FormLogicTest, ProgressOptionMirror) {
  view.check1 = true;
  logic.Check1Click();
  EXPECT_TRUE(view.mdebug);
  view.calls.clear();
  logic.MDebugClick();
  // The second mDebug write follows Check1's and repeats the same value, so the mirroring settles
  // and does not toggle back.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"mDebug.checked=0", "Check1.checked=0",
                                                   "mDebug.checked=0"}));
  logic.MDebugClick();
  EXPECT_TRUE(view.mdebug);
  EXPECT_TRUE(view.check1);
}

TEST_F(FormLogicTest, LoadDropsTheArgumentThenShowsAndFocuses) {
  view.files = {{"a", 3}, {"LONGa", 3}};
  logic.Load("a");
  EXPECT_EQ(logic.State().TargetPath, "LONGa");
  // Guards the size() - 2 below, which would wrap round on a shorter log.
  ASSERT_GE(view.calls.size(), 2u);
  EXPECT_EQ(view.calls[view.calls.size() - 2], "show");
  EXPECT_EQ(view.calls.back(), "focus Text1");
  view.calls.clear();
  logic.Load("");  // no argument, no drop: the target stays
  // The first entry is Reform's first step, so the form is still reset without an argument.
  EXPECT_EQ(view.calls[0], "Text1.back=5");
}

TEST_F(FormLogicTest, FocusAfterTheRun) {
  // Enabled again: the pressed button; disabled: the password box.
  for (bool on : {true, false}) {
    view.calls.clear();
    logic.Command1Click(1, [&](int) {
      // Stands in for the state a run leaves behind. Focus is chosen from it after the callback
      // returns. With no target set, a Reform at that point would turn both buttons off and break
      // the true case.
      view.enabled[0] = view.enabled[1] = on;
    });
    EXPECT_EQ(view.calls.back(), on ? "focus Command1(1)" : "focus Text1");
  }
}

TEST_F(FormLogicTest, ARunsFailureEndsInReformAndCloseWaitsForTheRun) {
  logic.Command1Click(0, [&](int) {
    EXPECT_TRUE(logic.Busy());
    // Refused during the run but remembered: once the run is over, the logic itself asks the view
    // to close.
    EXPECT_FALSE(logic.AskClose());
    throw std::runtime_error("x");
  });
  // Reached only because Command1Click catches the callback's exception. Busy must be cleared on
  // this path too, or later clicks and drops would be refused.
  EXPECT_FALSE(logic.Busy());
  EXPECT_TRUE(logic.CloseRequested());
  EXPECT_NE(std::find(view.calls.begin(), view.calls.end(), "Text1.back=5"), view.calls.end());
  EXPECT_EQ(view.calls.back(), "close");
  EXPECT_TRUE(logic.AskClose());
  // No second run inside a run.
  int runs = 0;
  // The inner click is ignored, not queued, so runs stays 1 even after the outer run ends.
  logic.Command1Click(0, [&](int) {
    ++runs;
    logic.Command1Click(1, [&](int) { ++runs; });
  });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace lumenwick::ui
