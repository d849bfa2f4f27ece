#pragma once

#include <QColor>
#include <QPushButton>

namespace tilora::ui {

// A push button whose caption colour is set at run time and read back exactly:
// the button keeps the colour it was given and draws its caption in it, whatever
// the style's palette says. The mode buttons hold their selection this way.
class ColorCaptionButton final : public QPushButton {
  Q_OBJECT

 public:
  explicit ColorCaptionButton(const QString& caption, QWidget* parent = nullptr);

  void SetCaptionColor(const QColor& color);
  QColor CaptionColor() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_{Qt::black};
};

}  // namespace tilora::ui
