#include "ui/TimePicker.h"

#include <cmath>
#include <cstring>

namespace tilora::ui {

TimePicker::TimePicker(QWidget* parent) : QTimeEdit(parent) {
  setDisplayFormat(QStringLiteral("HH:mm:ss"));
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setWrapping(true);
  ShowValue();
  connect(this, &QTimeEdit::timeChanged, this, &TimePicker::OnEdited);
}

void TimePicker::SetValue(schedule::TDateTime value) {
  const bool changed = std::memcmp(&value, &value_, sizeof value) != 0;
  value_ = value;
  ShowValue();
  if (changed) emit ValueChanged();
}

void TimePicker::SetTimeOfDay(double timeOfDay) {
  const schedule::TDateTime value = schedule::WithTimeOfDay(value_, timeOfDay);
  // Compared bit for bit: an equal time leaves the picker as it is.
  if (std::memcmp(&value, &value_, sizeof value) == 0) return;
  SetValue(value);
}

void TimePicker::ShowValue() {
  // Shown the way the clock and the comparisons see it: rounded to the
  // millisecond, so a value a hair below a whole second shows that second.
  const schedule::LocalDateTime local = schedule::FromDateTime(value_);
  showing_ = true;
  setTime(QTime(local.hour, local.minute, local.second, local.millisecond));
  showing_ = false;
}

void TimePicker::OnEdited(QTime time) {
  if (showing_ || !time.isValid()) return;
  value_ = schedule::WithTimeOfDay(value_, static_cast<double>(time.msecsSinceStartOfDay()) / 86'400'000.0);
  emit ValueChanged();
}

}  // namespace tilora::ui
