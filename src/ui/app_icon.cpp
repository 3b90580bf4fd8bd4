#include "lumenwick/ui/app_icon.h"

#include <QPixmap>
#include <cmath>

namespace lumenwick::ui {
namespace {

// The classic 16-colour table.
constexpr QRgb kColours[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};
enum : uint {
  kBlack = 0,
  kNavy = 4,
  kSilver = 7,
  kGrey = 8,
  kRed = 9,
  kYellow = 11,
  kBlue = 12,
  kWhite = 15,
};
constexpr int kSize = 32;

// A flame, point up, in the middle of the lock's body; `grow` widens it.
bool InFlame(int x, int y, double grow) {
  const double cx = 15.5, cy = 23.5, r = 3.0 + grow, tip = 18.0 - 1.5 * grow;
  const double dx = x - cx, dy = y - cy;
  if (dy >= 0) return dx * dx + dy * dy <= r * r;
  if (y < tip) return false;
  return std::abs(dx) <= r * (y - tip) / (cy - tip);
}

// Which colour a pixel takes, or -1 outside the picture.
int PixelAt(int x, int y) {
  // The lock's body with a black edge and a lighter top.
  if (x >= 5 && x <= 26 && y >= 15 && y <= 29) {
    if (x == 5 || x == 26 || y == 15 || y == 29) return kBlack;
    if (InFlame(x, y, -1.4)) return kWhite;
    if (InFlame(x, y, 0.0)) return kYellow;
    if (InFlame(x, y, 1.0)) return kRed;
    return y == 16 ? kBlue : kNavy;
  }
  // The shackle: a half ring over two legs.
  const double dx = x - 15.5, dy = y - 12.0;
  const double d = std::sqrt(dx * dx + dy * dy);
  const bool ring = y <= 12 && d <= 9.5 && d >= 5.5;
  const bool leg = y > 12 && y < 15 && ((x >= 6 && x <= 9) || (x >= 22 && x <= 25));
  if (ring || leg) {
    const bool edge =
        (ring && (d > 8.6 || d < 6.4)) || (leg && (x == 6 || x == 9 || x == 22 || x == 25));
    return edge ? kGrey : kSilver;
  }
  return -1;
}

}  // namespace

QImage AppIconImage() {
  QImage image(kSize, kSize, QImage::Format_Indexed8);
  image.setColorTable(QList<QRgb>(std::begin(kColours), std::end(kColours)));
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const int c = PixelAt(x, y);
      image.setPixel(x, y, c < 0 ? kBlack : uint(c));
    }
  return image;
}

QImage AppIconPicture() {
  // The 16-colour picture, clear wherever it draws nothing (the icon's mask).
  QImage image = AppIconImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (PixelAt(x, y) < 0) image.setPixel(x, y, qRgba(0, 0, 0, 0));
  return image;
}

QIcon AppIcon() { return QIcon(QPixmap::fromImage(AppIconPicture())); }

}  // namespace lumenwick::ui
