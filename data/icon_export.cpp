// Writes the window's icon for desktops, from the one drawing the window uses:
//   lumenwick-icons OUT_DIR SIZE...
// gives OUT_DIR/<n>x<n>/apps/lumenwick.png for every SIZE n and
// OUT_DIR/scalable/apps/lumenwick.svg, laid out like the hicolor theme.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lumenwick/ui/app_icon.h"

namespace {

bool WritePng(const QImage& picture, int size, const QString& root) {
  const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
  if (!QDir().mkpath(dir)) return false;
  // Whole multiples keep every pixel square and sharp; other sizes are
  // averaged down from a large sharp copy.
  const QImage image =
      size % picture.width() == 0
          ? picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
          : picture.scaled(256, 256, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image.save(dir + "/lumenwick.png", "PNG");
}

// One square per pixel, rows of one colour merged, so the drawing stays sharp
// at every size.
bool WriteSvg(const QImage& picture, const QString& root) {
  const QString dir = root + "/scalable/apps";
  if (!QDir().mkpath(dir)) return false;
  QFile file(dir + "/lumenwick.svg");
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream out(&file);
  const int w = picture.width(), h = picture.height();
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
      << "\" viewBox=\"0 0 " << w << ' ' << h << "\" shape-rendering=\"crispEdges\">\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w;) {
      const QRgb c = picture.pixel(x, y);
      int end = x + 1;
      while (end < w && picture.pixel(end, y) == c) ++end;
      if (qAlpha(c) != 0)
        out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x
            << "\" height=\"1\" fill=\"" << QColor(c).name() << "\"/>\n";
      x = end;
    }
  out << "</svg>\n";
  out.flush();
  return file.error() == QFile::NoError;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty() || *std::min_element(sizes.begin(), sizes.end()) < 1) {
    std::fprintf(stderr, "usage: lumenwick-icons OUT_DIR SIZE...\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QImage picture = lumenwick::ui::AppIconPicture();
  bool ok = !picture.isNull() && WriteSvg(picture, root);
  for (int size : sizes) ok = ok && WritePng(picture, size, root);
  if (!ok) {
    std::fprintf(stderr, "lumenwick-icons: cannot write the icons under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
