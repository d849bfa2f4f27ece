#pragma once

#include <QTimeEdit>

#include "schedule/DateTime.h"

namespace tilora::ui {

// A time-of-day picker that holds a complete TDateTime. The value is kept as the
// double it was given, so whatever is loaded is saved back bit for bit; the widget
// only shows and edits its time of day (hours, minutes, seconds, with spin buttons).
// An operator edit replaces the time of day and keeps the date part. Reading the
// value costs a member load: the tick reads 36 of them every 10 ms.
class TimePicker final : public QTimeEdit {
  Q_OBJECT

 public:
  explicit TimePicker(QWidget* parent = nullptr);

  schedule::TDateTime Value() const { return value_; }
  // Replaces the complete value and shows its time of day. Fires no handler.
  void SetValue(schedule::TDateTime value);
  // Keeps the date part (the integer part of the current value) and takes
  // `timeOfDay` (0 <= timeOfDay < 1) as the fraction. Nothing changes when the
  // result equals the current value.
  void SetTimeOfDay(double timeOfDay);

 signals:
  // The value changed, from code or by the operator.
  void ValueChanged();

 private:
  void ShowValue();
  void OnEdited(QTime time);

  schedule::TDateTime value_ = schedule::PickerDate;
  bool showing_ = false;  // set while the widget is updated from value_
};

}  // namespace tilora::ui
