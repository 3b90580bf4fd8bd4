#pragma once
// A RunHost that records what the run asks of the window.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lumenwick/run/cipher_run.h"
#include "lumenwick/run/progress.h"

namespace lumenwick::run::testing {

struct Message {
  std::u16string text;
  MessageIcon icon;
};

class FakeHost : public RunHost {
 public:
  // Settings of the window.
  std::u16string box_text = u"pass";
  bool option = false;
  double full_width = 1695;
  char16_t separator = u'.';
  // The Save dialog's answer; called with the proposed folder and name.
  std::function<std::string(const std::string&, const std::string&)> save_answer =
      [](const std::string&, const std::string&) { return std::string(); };
  // CancelRequested turns true from its call number cancel_at on (1-based; 0: never).
  long cancel_at = 0;
  bool off_thread = false;   // run RunOffThread's work on a thread of its own
  bool gray_throws = false;  // GrayForm runs out of memory

  // What happened, in order: "GrayForm(0)", "Reform", "Message", "Save", "Label".
  std::vector<std::string> events;
  std::vector<Message> messages;
  std::vector<std::u16string> labels;
  std::vector<float> widths;
  // Label2's value and the blocks reported, at every event pass while a feed is attached
  std::vector<double> percents;
  std::vector<std::int64_t> pass_reports;
  const ProgressFeed* feed = nullptr;
  long pumps = 0;
  long cancel_checks = 0;
  std::string save_folder, save_name;
  std::thread::id caller = std::this_thread::get_id();
  bool window_call_off_thread = false;  // a window-thread call came from elsewhere

  std::u16string PasswordBoxText() override {
    Window("PasswordBoxText");
    return box_text;
  }
  void GrayForm(int index) override {
    Window("GrayForm(" + std::to_string(index) + ")");
    if (gray_throws) throw std::bad_alloc();
    box_text = u"暫くお待ちください...";
  }
  void Reform() override { Window("Reform"); }
  bool ProgressOption() override { return option; }
  double BarFullWidth() override { return full_width; }
  char16_t DecimalSeparator() override { return separator; }
  void AttachProgress(const ProgressFeed* f) override {
    Window(f != nullptr ? "Attach" : "Detach");
    feed = f;
  }
  void SetBarWidth(float width) override { widths.push_back(width); }
  void PumpEvents() override {
    ++pumps;
    if (feed != nullptr) {
      percents.push_back(feed->Percent());
      pass_reports.push_back(feed->Reports());
    }
  }
  void SetLabelText(const std::u16string& text) override {
    Window("Label");
    labels.push_back(text);
  }
  void ShowMessage(const std::u16string& text, MessageIcon icon) override {
    Window("Message");
    messages.push_back({text, icon});
  }
  std::string AskSavePath(const std::string& folder, const std::string& name) override {
    Window("Save");
    save_folder = folder;
    save_name = name;
    return save_answer(folder, name);
  }
  void RunOffThread(const std::function<void()>& work) override {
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
  bool CancelRequested() override { return ++cancel_checks >= cancel_at && cancel_at > 0; }

 private:
  void Window(const std::string& event) {
    if (std::this_thread::get_id() != caller) window_call_off_thread = true;
    events.push_back(event);
  }
};

}  // namespace lumenwick::run::testing
