#pragma once

#include <QLabel>

namespace tilora::ui {

// A static text: a caption at its top left, optionally in a thin sunken border.
class StaticText final : public QLabel {
  Q_OBJECT

 public:
  enum class Border { None, Sunken };
  StaticText(const QString& caption, Border border, QWidget* parent = nullptr);

  // Sets the caption of a text that sizes itself: it widens when the caption
  // needs more room than it has (fonts wider than the design's), and never gets
  // narrower than its design width.
  void SetAutoSizedCaption(const QString& caption);
  void FitWidth();
};

}  // namespace tilora::ui
