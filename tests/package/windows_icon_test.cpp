// The committed icon of the Windows program is the window's drawing: every
// picture in it equals, pixel for pixel, the icon file of its size that the
// drawing gives (tools/make-windows-icon.sh writes it again).
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QString>

#include "lumenwick/ui/app_icon.h"

namespace {

// Transparent pixels are equal whatever colour they carry.
int DifferentPixels(const QImage& a, const QImage& b) {
  int different = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (qAlpha(p) == 0 && qAlpha(q) == 0) continue;
      different += p != q;
    }
  return different;
}

TEST(WindowsIcon, EveryPictureIsTheDrawingAtItsSize) {
  QImageReader reader(QStringLiteral(LUMENWICK_WINDOWS_ICON), "ico");
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  int pictures = 0;
  bool has32 = false;
  do {
    const QImage picture = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(picture.isNull()) << reader.errorString().toStdString();
    ASSERT_EQ(picture.width(), picture.height());
    const int size = picture.width();
    const QImage expected =
        size == 32 ? lumenwick::ui::AppIconPicture()
                   : QImage(QStringLiteral(LUMENWICK_ICON_DIR "/%1x%1/apps/lumenwick.png").arg(size))
                         .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(expected.size(), picture.size()) << "no icon file of " << size << " pixels";
    EXPECT_EQ(DifferentPixels(picture, expected), 0) << size << " pixels";
    has32 = has32 || size == 32;
    ++pictures;
  } while (reader.jumpToNextImage());
  EXPECT_TRUE(has32);
  EXPECT_GE(pictures, 3);
}

}  // namespace
