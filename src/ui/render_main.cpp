// Renders the window to a PNG, offscreen, for the documentation:
//   lumenwick-render OUT.png [--scale N] [--target PATH] [--password TEXT]
//                            [--label TEXT] [--bar PERCENT]
// The picture is the client area and menu bar under a plain title bar, in
// the user-interface font the system gives (on Debian: DejaVu Sans, and a
// CJK font for the Japanese texts).
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lumenwick/ui/form1.h"
#include "lumenwick/ui/rect_shape.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lumenwick-render OUT.png [--scale N] [--target PATH] [--password TEXT]\n"
               "                        [--label TEXT] [--bar PERCENT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QString out;
  QString scale = "1";
  std::string target;
  QString password;
  QString label;           // Label2, e.g. the completion display
  double bar_percent = 0;  // Shape1 in percent of Shape2
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--scale" || a == "--target" || a == "--password" || a == "--label" ||
         a == "--bar") &&
        i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "--scale") scale = v;
      if (a == "--target") target = v;
      if (a == "--password") password = QString::fromLocal8Bit(v);
      if (a == "--label") label = QString::fromLocal8Bit(v);
      if (a == "--bar") bar_percent = std::atof(v);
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

  lumenwick::ui::Form1 form;
  form.State().TargetPath = target;
  form.State().PasswordText = password.toStdU16String();
  form.Reform();
  form.Label2()->setText(label);
  form.Shape1()->SetWidthTwips(bar_percent / 100 * form.Shape2()->WidthTwips());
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
  QFont title = form.font();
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
