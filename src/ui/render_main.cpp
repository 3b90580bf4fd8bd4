// Renders the window to a PNG, offscreen, for the documentation:
//   lumenwick-render OUT.png [--scale N] [--target PATH] [--password TEXT]
// The picture is the client area and menu bar under a plain title bar.
#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lumenwick/ui/form1.h"

namespace {

constexpr char kFontFamily[] = "IPAGothic";

int Usage() {
  std::fprintf(stderr,
               "usage: lumenwick-render OUT.png [--scale N] [--target PATH] [--password TEXT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QString out;
  QString scale = "1";
  std::string target;
  QString password;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--scale" || a == "--target" || a == "--password") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "--scale") scale = v;
      if (a == "--target") target = v;
      if (a == "--password") password = QString::fromLocal8Bit(v);
    } else if (out.isEmpty() && !a.empty() && a[0] != '-') {
      out = QString::fromLocal8Bit(argv[i]);
    } else {
      return Usage();
    }
  }
  if (out.isEmpty()) return Usage();

  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", scale.toLatin1());
  QApplication app(argc, argv);
  if (!QFontDatabase::families().contains(kFontFamily)) {
    std::fprintf(stderr, "lumenwick-render: font %s is missing (tools/deps.sh installs it)\n",
                 kFontFamily);
    return 1;
  }
  app.setFont(QFont(kFontFamily));

  lumenwick::ui::Form1 form;
  form.State().TargetPath = target;
  form.State().PasswordText = password.toStdU16String();
  form.Reform();
  form.show();
  QCoreApplication::processEvents();
  const QPixmap client = form.grab();

  // A plain title bar with the icon and the title above the grabbed window.
  const qreal dpr = client.devicePixelRatio();
  const int w = qRound(client.width() / dpr);
  const int bar = 22;
  QPixmap picture(QSize(w + 2, qRound(client.height() / dpr) + bar + 1) * dpr);
  picture.setDevicePixelRatio(dpr);
  picture.fill(QColor(0x50, 0x50, 0x58));
  QPainter p(&picture);
  p.drawPixmap(QPoint(2, 3), form.windowIcon().pixmap(16, 16));
  QFont title(kFontFamily);
  title.setPointSize(9);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(22, 0, w - 22, bar), Qt::AlignVCenter | Qt::AlignLeft, form.windowTitle());
  p.drawText(QRect(0, 0, w - 4, bar), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("_   ×"));
  p.drawPixmap(QPoint(1, bar), client);
  p.end();
  if (!picture.save(out, "PNG")) {
    std::fprintf(stderr, "lumenwick-render: cannot write %s\n", qPrintable(out));
    return 1;
  }
  return 0;
}
