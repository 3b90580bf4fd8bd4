#pragma once
// The one fake window of the logic's tests: it records every call it gets,
// one line each, and holds the state the logic reads back.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumenwick/ui/form_view.h"
#include "lumenwick/ui/progress.h"

namespace lumenwick::ui::testing {

inline std::string U8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

struct Message {
  std::u16string text;
  std::u16string title;
  MessageIcon icon;
};

class RecordingView : public FormView {
 public:
  // The window's state and answers.
  std::u16string text1;
  bool enabled[2] = {true, true};
  bool check1 = false, mdebug = false;
  std::map<std::string, std::uint64_t> files;  // path -> size; absent: no file
  std::string open_answer;
  double shape2_width = 1695;
  char16_t separator = u'.';
  // The Save dialog's answer; called with the proposed folder and name.
  std::function<std::string(const std::string&, const std::string&)> save_answer =
      [](const std::string&, const std::string&) { return std::string(); };
  bool off_thread = false;          // RunBeside runs the work on a thread of its own
  bool focus_throws = false;        // FocusCommand1 runs out of memory
  std::function<void()> on_pump;    // at every event pass, after it is recorded
  std::function<void()> on_beside;  // as RunBeside starts its work

  // What happened. `calls` holds one line per call, in order.
  std::vector<std::string> calls;
  std::vector<Message> messages;
  std::vector<float> widths;  // of Shape1
  // Label2's value and the blocks reported, at every event pass while a feed is attached
  std::vector<double> percents;
  std::vector<std::int64_t> pass_reports;
  const ProgressFeed* feed = nullptr;
  long pumps = 0;
  std::string save_folder, save_name;
  std::thread::id window_thread = std::this_thread::get_id();
  bool window_call_off_thread = false;  // a window-thread call came from elsewhere

  void SetText1BackColour(SystemColourIndex i) override { Log("Text1.back=" + std::to_string(i)); }
  void SetText1ForeColour(SystemColourIndex i) override { Log("Text1.fore=" + std::to_string(i)); }
  void SetText1Enabled(bool on) override { Log(std::string("Text1.enabled=") + (on ? "1" : "0")); }
  void SetText1Masked(bool m) override { Log(std::string("Text1.mask=") + (m ? "*" : "none")); }
  void SetText1Text(const std::u16string& t) override {
    text1 = t;
    Log("Text1.text=" + U8(t));
  }
  std::u16string Text1Text() override { return text1; }
  void FocusText1() override { Log("focus Text1"); }
  void SetText2Text(const std::string& p) override { Log("Text2.text=" + p); }
  void SetText2ToolTip(const std::string& p) override { Log("Text2.tip=" + p); }
  void SetLabel2Text(const std::u16string& t) override { Log("Label2.text=" + U8(t)); }
  void SetShape1Width(float w) override {
    widths.push_back(w);
    Log("Shape1.width=" + std::to_string(int(w)), true);
  }
  double Shape2Width() override { return shape2_width; }
  void SetCommand1Enabled(int i, bool on) override {
    enabled[i] = on;
    Log("Command1(" + std::to_string(i) + ").enabled=" + (on ? "1" : "0"));
  }
  bool Command1Enabled(int i) override { return enabled[i]; }
  void FocusCommand1(int i) override {
    Log("focus Command1(" + std::to_string(i) + ")");
    if (focus_throws) throw std::bad_alloc();
  }
  void SetMenuEnabled(MenuId m, bool on) override {
    Log(std::string(m == MenuId::kFile ? "mFile" : "mConfig") + ".enabled=" + (on ? "1" : "0"));
  }
  void SetCheck1Enabled(bool on) override {
    Log(std::string("Check1.enabled=") + (on ? "1" : "0"));
  }
  void SetCheck1Checked(bool on) override {
    check1 = on;
    Log(std::string("Check1.checked=") + (on ? "1" : "0"));
  }
  bool Check1Checked() override { return check1; }
  void SetMDebugChecked(bool on) override {
    mdebug = on;
    Log(std::string("mDebug.checked=") + (on ? "1" : "0"));
  }
  bool MDebugChecked() override { return mdebug; }
  void PumpEvents() override {
    ++pumps;
    if (feed != nullptr) {
      percents.push_back(feed->Percent());
      pass_reports.push_back(feed->Reports());
    }
    Log("pump", true);
    if (on_pump) on_pump();
  }
  void ShowCentred() override { Log("show"); }
  void CloseWindow() override { Log("close"); }
  void ShowMessage(const std::u16string& text, const std::u16string& title,
                   MessageIcon icon) override {
    messages.push_back({text, title, icon});
    Log("message");
  }
  std::string AskOpenPath(const char* filter, std::uint32_t flags) override {
    Log(std::string("open ") + filter + " " + std::to_string(flags));
    return open_answer;
  }
  std::string AskSavePath(const char* filter, std::uint32_t flags, const std::string& folder,
                          const std::string& name) override {
    Log(std::string("save ") + filter + " " + std::to_string(flags));
    save_folder = folder;
    save_name = name;
    return save_answer(folder, name);
  }
  bool FileExists(const std::string& p) override { return files.count(p) != 0; }
  std::string GetLpath(const std::string& p) override { return "LONG" + p; }
  std::uint64_t FileSize(const std::string& p) override {
    auto it = files.find(p);
    if (it == files.end()) throw std::runtime_error("no size");
    return it->second;
  }
  char16_t DecimalSeparator() override { return separator; }
  void AttachProgress(const ProgressFeed* f) override {
    Log(f != nullptr ? "attach" : "detach");
    feed = f;
  }
  void RunBeside(const std::function<void()>& work) override {
    Log("beside");
    if (on_beside) on_beside();
    if (!off_thread) return work();
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
    });
    worker.join();
    if (error) std::rethrow_exception(error);
  }

 private:
  // The window thread is blocked in RunBeside while the work runs, so one
  // list serves both threads.
  void Log(std::string s, bool any_thread = false) {
    if (!any_thread && std::this_thread::get_id() != window_thread) window_call_off_thread = true;
    calls.push_back(std::move(s));
  }
};

}  // namespace lumenwick::ui::testing
