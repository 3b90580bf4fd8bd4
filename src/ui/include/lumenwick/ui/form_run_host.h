#pragma once
// What a cipher run needs of Form1. The transform runs on a worker thread
// while the window keeps its events flowing; everything the worker reports is
// handed to the window thread before it touches a widget.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "lumenwick/run/cipher_run.h"
#include "lumenwick/run/progress.h"

namespace lumenwick::ui {

class Form1;

class FormRunHost : public QObject, public run::RunHost {
 public:
  // One screen refresh, the most often Label2 is repainted during a run.
  static constexpr int kRefreshMs = 16;

  // Lives as long as the form (the form owns it) and works on its thread.
  explicit FormRunHost(Form1& form);
  ~FormRunHost() override;

  std::u16string PasswordBoxText() override;
  void GrayForm(int index) override;
  void Reform() override;
  bool ProgressOption() override;
  double BarFullWidth() override;
  char16_t DecimalSeparator() override;
  void AttachProgress(const run::ProgressFeed* feed) override;
  void SetBarWidth(float width) override;
  void PumpEvents() override;
  void SetLabelText(const std::u16string& text) override;
  void ShowMessage(const std::u16string& text, run::MessageIcon icon) override;
  std::string AskSavePath(const std::string& folder, const std::string& name) override;
  void RunOffThread(const std::function<void()>& work) override;
  bool CancelRequested() override;

  // One repaint of Label2 from the attached feed, when it has news; the
  // refresh timer calls it. Window thread.
  void Refresh();

  // Tests only: called on the worker at every event pass it would have made,
  // after the feed holds that block's value, to pause the transform there.
  void SetWorkerPassHookForTesting(std::function<void()> hook) {
    worker_pass_hook_ = std::move(hook);
  }

 private:
  bool OnWindowThread() const { return std::this_thread::get_id() == window_thread_; }
  void ApplyBarWidth(float width);

  Form1& form_;
  const std::thread::id window_thread_;
  QTimer refresh_timer_;
  const run::ProgressFeed* feed_ = nullptr;  // window thread only
  std::int64_t painted_reports_ = 0;
  char16_t separator_ = u'.';
  std::function<void()> worker_pass_hook_;
};

}  // namespace lumenwick::ui
