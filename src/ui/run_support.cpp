#include "lumenwick/ui/run_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QString>
#include <utility>

#include "lumenwick/cipher/scheduler.h"
#include "lumenwick/ui/form1.h"
#include "lumenwick/ui/rect_shape.h"

namespace lumenwick::ui {

char16_t LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.isEmpty() ? u'.' : point.at(0).unicode();
}

RunSupport::RunSupport(Form1& form) : form_(form), window_thread_(std::this_thread::get_id()) {
  refresh_timer_.setInterval(kRefreshMs);
  QObject::connect(&refresh_timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

RunSupport::~RunSupport() = default;

void RunSupport::AttachProgress(const ProgressFeed* feed) {
  if (feed != nullptr) {
    feed_ = feed;
    painted_reports_ = 0;
    separator_ = LocaleDecimalSeparator();
    refresh_timer_.start();
    return;
  }
  // The last block's value is shown once more, however short the run; from
  // here on Label2 belongs to the completion display.
  refresh_timer_.stop();
  Refresh();
  feed_ = nullptr;
}

void RunSupport::Refresh() {
  if (feed_ == nullptr) return;
  const std::int64_t reports = feed_->Reports();
  if (reports == painted_reports_) return;
  painted_reports_ = reports;
  form_.Label2()->setText(QString::fromStdU16String(feed_->Label(separator_)));
}

void RunSupport::SetBarWidth(float width) {
  if (OnWindowThread()) {
    ApplyBarWidth(width);
    return;
  }
  // The bar changes about 100 times per run, so each change is queued and
  // Shape1 is set exactly when its width changes.
  QMetaObject::invokeMethod(
      this, [this, width] { ApplyBarWidth(width); }, Qt::QueuedConnection);
}

void RunSupport::ApplyBarWidth(float width) { form_.Shape1()->SetWidthTwips(width); }

void RunSupport::WorkerPass() {
  if (worker_pass_hook_) worker_pass_hook_();
}

void RunSupport::RunBeside(const std::function<void()>& work) {
  // Not QEventLoop::exec: a quit of the application must not leave this
  // loop while the work still uses the run's buffers.
  QEventLoop loop;
  cipher::RunBeside(
      work, [&loop] { loop.processEvents(QEventLoop::WaitForMoreEvents); },
      [this] {
        QMetaObject::invokeMethod(
            this, [] {}, Qt::QueuedConnection);
      });
  // Bar widths still queued belong to this transform: apply them before the
  // run goes on to the completion display.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

}  // namespace lumenwick::ui
