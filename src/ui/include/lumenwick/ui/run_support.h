#pragma once
// What Form1 needs Qt's event loop for during a run: the work on a thread
// beside the window's, the bar's width handed over from that thread, and
// Label2 repainted from the progress feed once per screen refresh.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <thread>

#include "lumenwick/ui/progress.h"

namespace lumenwick::ui {

class Form1;

// The decimal separator of the user's locale.
char16_t LocaleDecimalSeparator();

class RunSupport : public QObject {
 public:
  // One screen refresh, the most often Label2 is repainted during a run.
  static constexpr int kRefreshMs = 16;

  // Lives as long as the form (the form owns it) and works on its thread.
  explicit RunSupport(Form1& form);
  ~RunSupport() override;

  bool OnWindowThread() const { return std::this_thread::get_id() == window_thread_; }

  void AttachProgress(const ProgressFeed* feed);
  // Any thread: Shape1's width, set now on the window thread, else queued.
  void SetBarWidth(float width);
  // Any thread: the worker's event pass; the window thread runs its events
  // all along, so there it only calls the test hook.
  void WorkerPass();
  void RunBeside(const std::function<void()>& work);

  // One repaint of Label2 from the attached feed, when it has news; the
  // refresh timer calls it. Window thread.
  void Refresh();

  // Tests only: called on the worker at every event pass it would have made,
  // after the feed holds that block's value, to pause the transform there.
  void SetWorkerPassHookForTesting(std::function<void()> hook) {
    worker_pass_hook_ = std::move(hook);
  }

 private:
  void ApplyBarWidth(float width);

  Form1& form_;
  const std::thread::id window_thread_;
  QTimer refresh_timer_;
  const ProgressFeed* feed_ = nullptr;  // window thread only
  std::int64_t painted_reports_ = 0;
  char16_t separator_ = u'.';
  std::function<void()> worker_pass_hook_;
};

}  // namespace lumenwick::ui
