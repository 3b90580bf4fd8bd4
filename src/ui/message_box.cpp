#include "lumenwick/ui/message_box.h"

#include <QWidget>

namespace lumenwick::ui {

void ShowMessageBox(QWidget* owner, const QString& text, const QString& title,
                    QMessageBox::Icon icon) {
  // A hidden owner (a message at start-up) would place the box off its window.
  QMessageBox box(icon, title, text, QMessageBox::Ok,
                  owner && owner->isVisible() ? owner : nullptr);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

}  // namespace lumenwick::ui
