#include "lumenwick/ui/form_run_host.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QString>
#include <exception>
#include <utility>

#include "lumenwick/cipher/worker.h"
#include "lumenwick/fileaccess/dialogs.h"
#include "lumenwick/ui/form1.h"
#include "lumenwick/ui/rect_shape.h"

namespace lumenwick::ui {
namespace {

QMessageBox::Icon BoxIcon(run::MessageIcon icon) {
  switch (icon) {
    case run::MessageIcon::kInformation:
      return QMessageBox::Information;
    case run::MessageIcon::kExclamation:
      return QMessageBox::Warning;
    case run::MessageIcon::kStop:
      return QMessageBox::Critical;
    case run::MessageIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

FormRunHost::FormRunHost(Form1& form) : form_(form), window_thread_(std::this_thread::get_id()) {
  refresh_timer_.setInterval(kRefreshMs);
  QObject::connect(&refresh_timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

FormRunHost::~FormRunHost() = default;

std::u16string FormRunHost::PasswordBoxText() { return form_.Text1()->text().toStdU16String(); }

void FormRunHost::GrayForm(int index) { form_.GrayForm(index); }

void FormRunHost::Reform() { form_.Reform(); }

bool FormRunHost::ProgressOption() { return form_.ProgressOption(); }

double FormRunHost::BarFullWidth() { return form_.Shape2()->WidthTwips(); }

char16_t FormRunHost::DecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.isEmpty() ? u'.' : point.at(0).unicode();
}

void FormRunHost::AttachProgress(const run::ProgressFeed* feed) {
  if (feed != nullptr) {
    feed_ = feed;
    painted_reports_ = 0;
    separator_ = DecimalSeparator();
    refresh_timer_.start();
    return;
  }
  // The last block's value is shown once more, however short the run; from
  // here on Label2 belongs to the completion display.
  refresh_timer_.stop();
  Refresh();
  feed_ = nullptr;
}

void FormRunHost::Refresh() {
  if (feed_ == nullptr) return;
  const std::int64_t reports = feed_->Reports();
  if (reports == painted_reports_) return;
  painted_reports_ = reports;
  form_.Label2()->setText(QString::fromStdU16String(feed_->Label(separator_)));
}

void FormRunHost::SetBarWidth(float width) {
  if (OnWindowThread()) {
    ApplyBarWidth(width);
    return;
  }
  // The bar changes about 100 times per run, so each change is queued and
  // Shape1 is set exactly when its width changes.
  QMetaObject::invokeMethod(
      this, [this, width] { ApplyBarWidth(width); }, Qt::QueuedConnection);
}

void FormRunHost::ApplyBarWidth(float width) { form_.Shape1()->SetWidthTwips(width); }

void FormRunHost::PumpEvents() {
  if (OnWindowThread()) {
    QCoreApplication::processEvents();
    return;
  }
  // The window thread runs its events all along; the worker has nothing to do.
  if (worker_pass_hook_) worker_pass_hook_();
}

void FormRunHost::SetLabelText(const std::u16string& text) {
  form_.Label2()->setText(QString::fromStdU16String(text));
}

void FormRunHost::ShowMessage(const std::u16string& text, run::MessageIcon icon) {
  form_.ShowMessage(QString::fromStdU16String(text), QStringLiteral("Lumenwick"), BoxIcon(icon));
}

std::string FormRunHost::AskSavePath(const std::string& folder, const std::string& name) {
  return fileaccess::CmDlg_fSave(&form_, kDialogFilter, kSaveFlags, folder, name);
}

void FormRunHost::RunOffThread(const std::function<void()>& work) {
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

bool FormRunHost::CancelRequested() { return form_.CloseRequested(); }

}  // namespace lumenwick::ui
