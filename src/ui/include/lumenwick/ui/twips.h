#pragma once
// Window places and sizes are kept in twips: 15 to a pixel at 96 dots per
// inch, scaled with the screen's logical resolution.
#include <QRect>
#include <cmath>

namespace lumenwick::ui {

class Twips {
 public:
  explicit Twips(double logical_dpi = 96.0) : pixels_per_twip_(logical_dpi / 96.0 / 15.0) {}

  int ToPixels(double twips) const {
    return static_cast<int>(std::lround(twips * pixels_per_twip_));
  }
  QRect Rect(double left, double top, double width, double height) const {
    return {ToPixels(left), ToPixels(top), ToPixels(width), ToPixels(height)};
  }

 private:
  double pixels_per_twip_;
};

}  // namespace lumenwick::ui
