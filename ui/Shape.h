#pragma once

#include <QWidget>

namespace tilora::ui {

// The bell indicator: a red filled circle with a thin black outline, its diameter
// the smaller side of the control, centred.
class Shape final : public QWidget {
  Q_OBJECT

 public:
  explicit Shape(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tilora::ui
