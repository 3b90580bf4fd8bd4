#pragma once
// The window's icon: one 32 x 32 image in 16 colours, drawn here.
#include <QIcon>
#include <QImage>

namespace lumenwick::ui {

QImage AppIconImage();    // indexed, 16-colour table
QImage AppIconPicture();  // the same in ARGB, transparent outside the picture
QIcon AppIcon();

}  // namespace lumenwick::ui
