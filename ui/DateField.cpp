/*
 * A line edit whose text is a draft of one stored date. Typing only clears the error look; once
 * editing finishes, Finish parses the text and hands a valid date to setDate, which rewrites the
 * text in the standard form and emits dateChanged if the date differs. A pick from the popup month
 * goes through setDate as well. Text that does not parse stays as typed, in red, while date_ keeps
 * its value.
 */
#include "ui/DateField.h"

#include <utility>

#include <QAction>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStyle>

namespace tilora::ui {
namespace {

const QString Format = QStringLiteral("dd.MM.yyyy");

// A null QDate answers both an impossible day, such as 31.02, and a year outside 1900 to 9999.
QDate Checked(int year, int month, int day) {
  const QDate date(year, month, day);
  return date.isValid() && year >= 1900 && year <= 9999 ? date : QDate();
}

}  // namespace

DateField::DateField(const QDate& date, QWidget* parent) : QLineEdit(parent), date_(date) {
  setText(date_.toString(Format));
  setPlaceholderText(QStringLiteral("дд.мм.гггг"));
  QAction* month = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  month->setToolTip(QStringLiteral("Выбрать в календаре"));
  connect(month, &QAction::triggered, this, [this] { PickFromMonth(); });
  connect(this, &QLineEdit::editingFinished, this, [this] { Finish(); });
  // textEdited is not emitted for setText, so only the user's own typing clears the red here.
  connect(this, &QLineEdit::textEdited, this, [this] { ShowValid(true); });
  // Wide enough for the date and the button.
  setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 2 * fontMetrics().height() + 8);
}

void DateField::setDate(const QDate& date) {
  setText(date.toString(Format));
  ShowValid(true);
  // The text is already rewritten at this point, so a typed 5.1.2027 becomes 05.01.2027 even when
  // the date is unchanged and no signal goes out.
  if (date == date_) return;
  date_ = date;
  emit dateChanged(date_);
}

std::optional<QDate> DateField::TypedDate() const { return Parse(text()); }

std::optional<QDate> DateField::Parse(const QString& text) {
  // The two separators need not match each other, and a three-digit year fits neither pattern.
  static const QRegularExpression dayFirst(QStringLiteral(R"(^\s*(\d{1,2})[./, -](\d{1,2})[./, -](\d{2}|\d{4})\s*$)"));
  static const QRegularExpression yearFirst(QStringLiteral(R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})\s*$)"));
  QDate date;
  if (const auto match = dayFirst.match(text); match.hasMatch()) {
    int year = match.captured(3).toInt();
    // 27 becomes 2027 and 99 becomes 2099; a four-digit 0027 stays 27 and is refused by Checked.
    if (match.capturedLength(3) == 2) year += 2000;
    date = Checked(year, match.captured(2).toInt(), match.captured(1).toInt());
  } else if (const auto iso = yearFirst.match(text); iso.hasMatch()) {
    date = Checked(iso.captured(1).toInt(), iso.captured(2).toInt(), iso.captured(3).toInt());
  }
  if (!date.isValid()) return std::nullopt;
  return date;
}

void DateField::Finish() {
  const std::optional<QDate> typed = TypedDate();
  ShowValid(typed.has_value());
  if (typed) setDate(*typed);
}

void DateField::ShowValid(bool valid) {
  setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit { color: #b00000; }"));
  setToolTip(valid ? QString() : QStringLiteral("Неверная дата: нужно, например, 15.01.2027"));
}

void DateField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // The press that brought the focus in would put the cursor inside the date, and
  // typing would be mixed into it; the release selects it whole instead.
  selectAllOnRelease_ = event->reason() == Qt::MouseFocusReason;
}

void DateField::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  // The exchange uses the flag up, so later clicks place the cursor normally; a selection made by
  // dragging is kept.
  if (std::exchange(selectAllOnRelease_, false) && !hasSelectedText()) selectAll();
}

void DateField::PickFromMonth() {
  auto* month = new QCalendarWidget(this);
  month->setWindowFlags(Qt::Popup);
  month->setAttribute(Qt::WA_DeleteOnClose);
  month->setLocale(locale());
  month->setFirstDayOfWeek(Qt::Monday);
  month->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  month->setDateRange(QDate(1900, 1, 1), QDate(9999, 12, 31));
  // A valid but unfinished text decides which day is shown, otherwise the stored date does.
  month->setSelectedDate(TypedDate().value_or(date_));
  connect(month, &QCalendarWidget::clicked, this, [this, month](const QDate& date) {
    setDate(date);
    month->close();
  });
  month->move(mapToGlobal(rect().bottomLeft()));
  month->show();
}

}  // namespace tilora::ui
