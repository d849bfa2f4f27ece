/*
 * Shows a message in a QMessageBox with a single OK button; exec blocks the caller but runs a
 * nested event loop, so timers can still fire meanwhile.
 */
#include "ui/MessageBoxes.h"

#include <QMessageBox>

namespace tilora::ui {

void QtMessageBoxes::Show(const std::string& text, const std::string& caption, Icon icon) {
  const QMessageBox::Icon shown = icon == Icon::Critical  ? QMessageBox::Critical
                                  : icon == Icon::Warning ? QMessageBox::Warning
                                                          : QMessageBox::NoIcon;
  QMessageBox box(shown,
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
}

}  // namespace tilora::ui
