// The committed icon of the Windows program is the window's drawing: every
// picture in it equals, pixel for pixel, the icon file of its size that the
// drawing gives (tools/make-windows-icon.sh writes it again).
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QString>
#include <vector>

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
  std::vector<int> sizes;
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
    sizes.push_back(size);
  } while (reader.jumpToNextImage());
  // What Explorer, the taskbar and the Start menu ask for at 100 to 200 %.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
}

}  // namespace
