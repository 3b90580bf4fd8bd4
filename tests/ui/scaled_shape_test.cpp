// Shapes at a fractional display scale: run by the ui.scaled test, which
// starts this program under QT_SCALE_FACTOR=1.75.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cmath>

#include "lumenwick/ui/rect_shape.h"
#include "lumenwick/ui/twips.h"

namespace lumenwick::ui {
namespace {

bool Dark(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 64; }

TEST(ScaledShapeTest, OutlineKeepsAllFourEdges) {
  QWidget parent;
  parent.resize(140, 60);
  const double dpr = parent.devicePixelRatioF();
  if (dpr == std::floor(dpr)) GTEST_SKIP() << "needs a fractional scale (the ui.scaled test)";
  const Twips twips(96);
  // Every pixel offset from 1 to 4 puts the shape's edges elsewhere between
  // device pixels.
  for (int offset = 1; offset <= 4; ++offset) {
    SCOPED_TRACE(offset);
    RectShape shape(twips, &parent);
    shape.SetOutline(Qt::black);
    shape.SetPlace(15 * offset, 15 * offset, 1695 / 2, 135);
    parent.show();
    const QImage image = parent.grab().toImage();
    const QPointF at = QPointF(shape.pos()) * dpr;
    const int left = int(std::ceil(at.x())), top = int(std::ceil(at.y()));
    const int right = int(std::floor(at.x() + shape.width() * dpr)) - 1;
    const int bottom = int(std::floor(at.y() + shape.height() * dpr)) - 1;
    int top_edge = 0, bottom_edge = 0, left_edge = 0, right_edge = 0;
    for (int x = left; x <= right; ++x) {
      top_edge += Dark(image, x, top);
      bottom_edge += Dark(image, x, bottom);
    }
    for (int y = top; y <= bottom; ++y) {
      left_edge += Dark(image, left, y);
      right_edge += Dark(image, right, y);
    }
    EXPECT_EQ(top_edge, right - left + 1);
    EXPECT_EQ(bottom_edge, right - left + 1);
    EXPECT_EQ(left_edge, bottom - top + 1);
    EXPECT_EQ(right_edge, bottom - top + 1);
    // One device pixel wide: inside the outline the shape is transparent.
    EXPECT_FALSE(Dark(image, left + 1, top + 1));
    EXPECT_FALSE(Dark(image, right - 1, bottom - 1));
  }
}

}  // namespace
}  // namespace lumenwick::ui
