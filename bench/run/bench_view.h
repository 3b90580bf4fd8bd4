/*
 * Stands in for the window so that a cipher run can be driven without a display or a user. Most
 * setters do nothing, while the queries return fixed answers or the few values kept here. The
 * password text, the option and the save path are in place from construction, so a run can start
 * at once. RunBeside hands the work to the cipher's scheduler and blocks the calling thread on a
 * condition variable until the wake callback fires.
 */
#pragma once
// A window for the benchmarks: its controls keep nothing, the Save dialog
// answers `out` at once, and a run's work goes on a thread beside the
// caller's, which sleeps until woken, as a window's thread waits for events.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "lumenwick/cipher/scheduler.h"
#include "lumenwick/ui/form_view.h"

namespace lumenwick::bench {

class BenchView : public ui::FormView {
 public:
  BenchView(std::string out, bool option) : out_(std::move(out)), option_(option) {}

  std::u16string last_message;

  void SetText1BackColour(ui::SystemColourIndex) override {}
  void SetText1ForeColour(ui::SystemColourIndex) override {}
  void SetText1Enabled(bool) override {}
  void SetText1Masked(bool) override {}
  void SetText1Text(const std::u16string& text) override { text1_ = text; }
  std::u16string Text1Text() override { return text1_; }
  void FocusText1() override {}
  void SetText2Text(const std::string&) override {}
  void SetText2ToolTip(const std::string&) override {}
  void SetLabel2Text(const std::u16string&) override {}
  // As the windows do: a value stored for the window thread to paint.
  void SetShape1Width(float twips) override { width_.store(twips, std::memory_order_relaxed); }
  double Shape2Width() override { return 1695; }
  // The mask keeps the index inside the two-element array.
  void SetCommand1Enabled(int index, bool on) override { enabled_[index & 1] = on; }
  bool Command1Enabled(int index) override { return enabled_[index & 1]; }
  void FocusCommand1(int) override {}
  void SetMenuEnabled(ui::MenuId, bool) override {}
  void SetCheck1Enabled(bool) override {}
  void SetCheck1Checked(bool) override {}
  bool Check1Checked() override { return option_; }
  // Shares option_ with Check1Checked, so setting the menu item also changes what the check box
  // reports.
  void SetMDebugChecked(bool on) override { option_ = on; }
  bool MDebugChecked() override { return option_; }
  void PumpEvents() override {}
  void ShowCentred() override {}
  void CloseWindow() override {}
  void ShowMessage(const std::u16string& text, const std::u16string&, ui::MessageIcon) override {
    last_message = text;
  }
  std::string AskOpenPath(const char*, std::uint32_t) override { return {}; }
  std::string AskSavePath(const char*, std::uint32_t, const std::string&,
                          const std::string&) override {
    return out_;
  }
  // Claims that every path exists, whatever is on disk; FileSize likewise reports one byte for any
  // file.
  bool FileExists(const std::string&) override { return true; }
  std::string GetLpath(const std::string& path) override { return path; }
  std::uint64_t FileSize(const std::string&) override { return 1; }
  char16_t DecimalSeparator() override { return u'.'; }
  void AttachProgress(const ui::ProgressFeed*) override {}
  void RunBeside(const std::function<void()>& work) override {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    cipher::RunBeside(
        work,
        [&] {
          // The predicate covers a wake that comes before the wait, as well as spurious wakeups.
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return done; });
        },
        [&] {
          // Notifying under the lock keeps the waiter from returning, and its local mutex and
          // condition variable from going away, while notify_all still uses them.
          const std::lock_guard<std::mutex> lock(m);
          done = true;
          cv.notify_all();
        });
  }

 private:
  std::string out_;
  bool option_;
  std::u16string text1_ = u"bench-password";
  bool enabled_[2] = {true, true};
  // Atomic because progress may be reported from a thread other than the window's.
  std::atomic<float> width_{0};
};

}  // namespace lumenwick::bench
