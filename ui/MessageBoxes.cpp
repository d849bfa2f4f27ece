#include "ui/MessageBoxes.h"

#include <QMessageBox>

namespace tilora::ui {

void QtMessageBoxes::Show(const std::string& text, const std::string& caption, Icon icon) {
  QMessageBox box(icon == Icon::Critical ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
}

}  // namespace tilora::ui
