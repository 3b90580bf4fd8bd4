#pragma once
// Message boxes: modal, above the program's window, OK only.
#include <QMessageBox>
#include <QString>

class QWidget;

namespace lumenwick::ui {

// The real box: application-modal and kept on top (the nearest Qt has to a
// system-modal box), owned by `owner` while that is shown.
void ShowMessageBox(QWidget* owner, const QString& text, const QString& title,
                    QMessageBox::Icon icon);

}  // namespace lumenwick::ui
