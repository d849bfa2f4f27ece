#pragma once

#include <QWidget>

class QKeyEvent;

namespace tilora::ui {

// The about box: three lines of static text in a small fixed dialog frame with a
// close button only. Created hidden; closing it only hides it. Given the main
// window as parent, it never holds up the program's exit and goes with it. Esc and
// Enter close it, as they close a dialog.
class TForm2 final : public QWidget {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* mainWindow = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tilora::ui
