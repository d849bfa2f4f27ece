#pragma once

#include <optional>

#include <QDate>
#include <QLineEdit>

class QCalendarWidget;

namespace tilora::ui {

// A date typed as a person writes it: "15.01.2027", "5.1.2027", "15.01.27" (20xx),
// "15/01/2027" or as in the calendar file, "2027-01-15"; shown as dd.MM.yyyy. It
// edits like any text field: the click that brings the focus in selects the whole
// date, so typing replaces it, and the date counts once the typing is finished
// (Enter, or the focus moves on). A text that is no date of 1900..9999 turns red and
// leaves the date as it was. The button at the end opens a month to pick from.
class DateField final : public QLineEdit {
  Q_OBJECT

 public:
  explicit DateField(const QDate& date, QWidget* parent = nullptr);

  // The date last typed and finished, picked or set.
  QDate date() const { return date_; }
  void setDate(const QDate& date);
  // What the text says now, finished or not; empty when it is no date.
  std::optional<QDate> TypedDate() const;

  static std::optional<QDate> Parse(const QString& text);

 signals:
  // A new date: set, picked, or typed and finished. Not while typing.
  void dateChanged(const QDate& date);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Finish();
  void ShowValid(bool valid);
  void PickFromMonth();

  QDate date_;
  bool selectAllOnRelease_ = false;
};

}  // namespace tilora::ui
