#pragma once
// A rectangle shape: optional solid fill, optional outline, its place kept in
// twips so the bar's width can be read and set in the window's own units.
#include <QColor>
#include <QWidget>

#include "lumenwick/ui/twips.h"

namespace lumenwick::ui {

class RectShape : public QWidget {
  Q_OBJECT

 public:
  RectShape(const Twips& twips, QWidget* parent);

  void SetPlace(double left, double top, double width, double height);
  void SetWidthTwips(double width);
  double WidthTwips() const { return width_; }
  // Tests only: how often SetWidthTwips was called (the bar is resized only
  // when its width changes).
  long WidthSetsForTesting() const { return width_sets_; }

  void SetFill(const QColor& colour) {
    fill_ = colour;
    update();
  }  // invalid: transparent
  void SetOutline(const QColor& colour) {
    outline_ = colour;
    update();
  }  // invalid: none
  QColor Fill() const { return fill_; }
  QColor Outline() const { return outline_; }

  // This shape is the outline of a bar whose filled part is `fill`:
  // assistive technology reads the two as one progress bar.
  void SetFilledPart(RectShape* fill);
  const RectShape* FilledPart() const { return filled_part_; }
  // The filled part's width in whole percent of this outline's width.
  int FilledPercent() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Place();

  Twips twips_;
  double left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  long width_sets_ = 0;
  RectShape* filled_part_ = nullptr;
  RectShape* bar_ = nullptr;  // the outline this shape fills
  QColor fill_;
  QColor outline_;
};

}  // namespace lumenwick::ui
