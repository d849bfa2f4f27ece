#pragma once

#include <QColor>
#include <QWidget>

namespace tilora::ui {

// The fixed colours of the windows' design.
inline const QColor Black{0, 0, 0};
inline const QColor Red{255, 0, 0};
inline const QColor Blue{0, 0, 255};
inline const QColor Navy{0, 0, 128};
inline const QColor Purple{128, 0, 128};
inline const QColor Teal{0, 128, 128};
inline const QColor Aqua{0, 255, 255};
inline const QColor Silver{192, 192, 192};
inline const QColor MoneyGreen{192, 220, 192};

// "MS Sans Serif" (the system substitutes a sans-serif face where it is missing) at
// a character height in pixels, as laid out at 96 pixels per inch, and the text
// colour. Children without a font of their own inherit both; disabled controls keep
// the style's grey text.
void SetFont(QWidget* widget, int pixelSize, bool bold, const QColor& color);

// Fills the widget's background with `color`.
void SetBackground(QWidget* widget, const QColor& color);

}  // namespace tilora::ui
