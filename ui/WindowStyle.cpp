/*
 * Restyles a widget by editing a copy of its palette and setting it back, so other colours stay.
 */
#include "ui/WindowStyle.h"

#include <QFont>
#include <QPalette>

namespace tilora::ui {

void SetFont(QWidget* widget, int pixelSize, bool bold, const QColor& color) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  widget->setFont(font);
  QPalette palette = widget->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    // Labels draw with WindowText, edit fields with Text and push buttons with ButtonText.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      palette.setColor(group, role, color);
  }
  widget->setPalette(palette);
}

void SetBackground(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  // Without this, a plain child widget leaves its background unpainted and the parent shows
  // through.
  widget->setAutoFillBackground(true);
}

}  // namespace tilora::ui
