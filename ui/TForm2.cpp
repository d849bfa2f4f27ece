#include "ui/TForm2.h"

#include <QKeyEvent>

#include "ui/StaticText.h"
#include "ui/WindowStyle.h"

namespace tilora::ui {

TForm2::TForm2(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Тилора (Справка)"));
  SetFont(this, 11, false, QPalette().color(QPalette::WindowText));
  setFixedSize(290, 109);
  move(500, 462);

  auto place = [this](const char* name, const QString& text, int left, int top) {
    auto* label = new StaticText(text, StaticText::Border::None, this);
    label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    return label;
  };
  auto* title = place("StaticText1", QStringLiteral("Программа управления подачей звонков"), 16, 16);
  SetFont(title, 11, true, Navy);
  place("StaticText2", QStringLiteral("Разработка: команда проекта Тилора"), 24, 48);
  auto* contact = place("StaticText3", QStringLiteral("tilora@example.org"), 200, 80);
  // Each text is sized to itself. The contact keeps its design right edge (276),
  // so a font wider than the design's does not push it past the window's edge.
  for (auto* label : findChildren<StaticText*>()) label->adjustSize();
  if (contact->width() > 76) contact->move(276 - contact->width(), 80);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  // Closing only hides the box; the next "О программе" shows it again.
  const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                     (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (event->matches(QKeySequence::Cancel) || enter) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tilora::ui
