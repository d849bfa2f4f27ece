/*
 * A push button whose caption colour can change at run time, applied to a palette copy at each
 * paint.
 */
#include "ui/ColorCaptionButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace tilora::ui {

ColorCaptionButton::ColorCaptionButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {}

void ColorCaptionButton::SetCaptionColor(const QColor& color) {
  // The same colour again costs no repaint.
  if (color == color_) return;
  color_ = color;
  update();
}

void ColorCaptionButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  // This fills the option's palette, so the colours must be set after it.
  initStyleOption(&option);
  // A disabled button keeps the style's grey caption.
  option.palette.setColor(QPalette::Active, QPalette::ButtonText, color_);
  // Without this the caption would lose its colour in an unfocused window.
  option.palette.setColor(QPalette::Inactive, QPalette::ButtonText, color_);
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace tilora::ui
