/*
 * A plain-text label that can widen itself to fit its caption.
 */
#include "ui/StaticText.h"

namespace tilora::ui {

StaticText::StaticText(const QString& caption, Border border, QWidget* parent)
    : QLabel(caption, parent) {
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextFormat(Qt::PlainText);
  if (border == Border::Sunken) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
  }
}

void StaticText::SetAutoSizedCaption(const QString& caption) {
  if (caption == text()) return;
  setText(caption);
  FitWidth();
}

void StaticText::FitWidth() {
  const int needed = sizeHint().width();
  // The width only grows: a hint of 70 widens a 60-pixel label, while 50 leaves it alone.
  if (needed > width()) resize(needed, height());
}

}  // namespace tilora::ui
