#include "lumenwick/ui/rect_shape.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <cmath>

namespace lumenwick::ui {
namespace {

// A bar drawn as two shapes, an outline and its filled part, is read by
// assistive technology as one progress bar valued in whole percent.
class BarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit BarAccessible(RectShape* outline)
      : QAccessibleWidget(outline, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value)
      return QString::number(Outline()->FilledPercent()) + QStringLiteral(" %");
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return Outline()->FilledPercent(); }
  void setCurrentValue(const QVariant&) override {}  // shown, not set, by the user
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

 private:
  const RectShape* Outline() const { return static_cast<const RectShape*>(object()); }
};

QAccessibleInterface* BarFactory(const QString&, QObject* object) {
  auto* shape = qobject_cast<RectShape*>(object);
  if (shape == nullptr || shape->FilledPart() == nullptr) return nullptr;
  return new BarAccessible(shape);
}

void InstallBarAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(BarFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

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

void RectShape::SetFilledPart(RectShape* fill) {
  InstallBarAccessible();
  filled_part_ = fill;
  fill->bar_ = this;
}

int RectShape::FilledPercent() const {
  if (filled_part_ == nullptr || width_ <= 0) return 0;
  return static_cast<int>(std::lround(100.0 * filled_part_->width_ / width_));
}

void RectShape::Place() {
  const QRect r = twips_.Rect(left_, top_, width_, height_);
  setGeometry(r);
  setVisible(r.width() > 0 && r.height() > 0);
  if (bar_ != nullptr && QAccessible::isActive()) {
    QAccessibleValueChangeEvent changed(bar_, bar_->FilledPercent());
    QAccessible::updateAccessibility(&changed);
  }
}

void RectShape::paintEvent(QPaintEvent*) {
  // Fill and outline cover the whole device pixels inside the shape, the
  // outline one device pixel wide. At a fractional scale the shape's edges
  // fall between device pixels: a pen centred on them lost an edge to the
  // clip, and a fill of the logical rectangle stood out beside the outline.
  const qreal dpr = devicePixelRatioF();
  const QPointF at = QPointF(mapTo(window(), QPoint(0, 0))) * dpr;
  const qreal left = std::ceil(at.x()), top = std::ceil(at.y());
  const qreal right = std::floor(at.x() + width() * dpr);
  const qreal bottom = std::floor(at.y() + height() * dpr);
  if (right <= left || bottom <= top) return;
  QPainter p(this);
  const auto pixels = [&](qreal x0, qreal y0, qreal x1, qreal y1, const QColor& colour) {
    p.fillRect(QRectF((x0 - at.x()) / dpr, (y0 - at.y()) / dpr, (x1 - x0) / dpr, (y1 - y0) / dpr),
               colour);
  };
  if (fill_.isValid()) pixels(left, top, right, bottom, fill_);
  if (outline_.isValid()) {
    pixels(left, top, right, top + 1, outline_);
    pixels(left, bottom - 1, right, bottom, outline_);
    pixels(left, top, left + 1, bottom, outline_);
    pixels(right - 1, top, right, bottom, outline_);
  }
}

}  // namespace lumenwick::ui
