/*
 * Draws the circle afresh from the widget's current size at each paint.
 */
#include "ui/Shape.h"

#include <algorithm>

#include <QPainter>

namespace tilora::ui {

Shape::Shape(QWidget* parent) : QWidget(parent) {}

void Shape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int diameter = std::min(width(), height());
  // The half-pixel inset keeps the outline inside the widget: at 33 by 25 the circle spans 4.5 to
  // 28.5 across.
  const QRectF circle((width() - diameter) / 2.0 + 0.5, (height() - diameter) / 2.0 + 0.5,
                      diameter - 1.0, diameter - 1.0);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor(255, 0, 0));
  painter.drawEllipse(circle);
}

}  // namespace tilora::ui
