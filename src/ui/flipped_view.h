#pragma once
#include <QWidget>

// A plain container whose origin is its top-left corner with y growing downwards. Qt widgets are
// laid out that way already, so this only names the role (the playlist cells' thumbnail box).
class FlippedView : public QWidget {
 public:
  using QWidget::QWidget;
};
