#pragma once
// Message boxes: modal, above the program's window, OK only.
#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace lumenwick::ui {

// Shows one message and returns when the user has closed it. Tests put a
// recorder in its place.
using MessageSink = std::function<void(QWidget* owner, const QString& text, const QString& title,
                                       QMessageBox::Icon icon)>;

// The real box: application-modal and kept on top (the nearest Qt has to a
// system-modal box), owned by `owner` while that is shown.
void ShowMessageBox(QWidget* owner, const QString& text, const QString& title,
                    QMessageBox::Icon icon);

}  // namespace lumenwick::ui
