#include "lumenwick/ui/rect_shape.h"

#include <QPainter>

namespace lumenwick::ui {

RectShape::RectShape(const Twips& twips, QWidget* parent) : QWidget(parent), twips_(twips) {
  // A shape takes no input of its own: clicks and drops land on the window.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void RectShape::SetPlace(double left, double top, double width, double height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Place();
}

void RectShape::SetWidthTwips(double width) {
  ++width_sets_;
  width_ = width;
  Place();
}

void RectShape::Place() {
  const QRect r = twips_.Rect(left_, top_, width_, height_);
  setGeometry(r);
  setVisible(r.width() > 0 && r.height() > 0);
}

void RectShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  if (fill_.isValid()) p.fillRect(r, fill_);
  if (outline_.isValid()) {
    p.setPen(QPen(outline_, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

}  // namespace lumenwick::ui
