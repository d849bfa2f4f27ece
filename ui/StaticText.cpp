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

}  // namespace tilora::ui
