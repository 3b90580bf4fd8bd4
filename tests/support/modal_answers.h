#pragma once
// Answers the real modal windows a test brings up, as a user would: every
// QFileDialog and QMessageBox that is shown gets its answer inside its own
// event loop, once it runs. Message boxes are recorded.
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <ostream>
#include <vector>

namespace lumenwick::test_support {

struct ShownMessage {
  QString text;
  QString title;
  QMessageBox::Icon icon;
  bool owned;  // shown over a window (false: before any window was shown)
  bool operator==(const ShownMessage&) const = default;
};
inline void PrintTo(const ShownMessage& m, std::ostream* os) {
  *os << '{' << m.text.toStdString() << ", " << m.title.toStdString() << ", " << m.icon << ", "
      << (m.owned ? "owned" : "no owner") << '}';
}

class ModalAnswers : public QObject {
 public:
  ModalAnswers() { qApp->installEventFilter(this); }
  ~ModalAnswers() override { qApp->removeEventFilter(this); }

  // Answers each file dialog; by default it is cancelled.
  std::function<void(QFileDialog&)> file_dialog = [](QFileDialog& d) { d.reject(); };
  // Answers each message box after it was recorded; by default its Yes (the
  // dialog's overwrite question) or else its OK button is pressed.
  std::function<void(QMessageBox&)> message_box = [](QMessageBox& box) {
    QAbstractButton* b = box.button(QMessageBox::Yes);
    if (b == nullptr) b = box.button(QMessageBox::Ok);
    if (b != nullptr) b->click();
  };

  std::vector<ShownMessage> messages;  // every box shown, the dialog's own included
  int file_dialogs = 0;

  // Answers a Save or Open dialog with `path` in its name box and a click
  // on its Open or Save button. Returns when the click has been handled.
  static std::function<void(QFileDialog&)> Pick(const QString& path) {
    return [path](QFileDialog& d) {
      d.selectFile(path);
      auto* buttons = d.findChild<QDialogButtonBox*>("buttonBox");
      if (buttons == nullptr) return;
      for (QAbstractButton* b : buttons->buttons()) {
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) {
          b->click();
          return;
        }
      }
    };
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    if (auto* dialog = qobject_cast<QFileDialog*>(object)) {
      ++file_dialogs;
      Later(dialog, [this, dialog] { file_dialog(*dialog); });
    } else if (auto* box = qobject_cast<QMessageBox*>(object)) {
      messages.push_back(
          {box->text(), box->windowTitle(), box->icon(), box->parentWidget() != nullptr});
      Later(box, [this, box] { message_box(*box); });
    }
    return false;
  }

 private:
  // Inside the window's own loop, which starts after it was shown.
  static void Later(QObject* window, std::function<void()> answer) {
    QPointer<QObject> alive(window);
    QMetaObject::invokeMethod(
        window,
        [alive, answer] {
          if (alive) answer();
        },
        Qt::QueuedConnection);
  }
};

}  // namespace lumenwick::test_support
