#pragma once

#include <QLabel>

namespace tilora::ui {

// A static text: a caption at its top left, optionally in a thin sunken border.
class StaticText final : public QLabel {
  Q_OBJECT

 public:
  enum class Border { None, Sunken };
  StaticText(const QString& caption, Border border, QWidget* parent = nullptr);
};

}  // namespace tilora::ui
