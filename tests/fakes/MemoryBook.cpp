/*
 * Keeps pickers and boxes in flat arrays, where number n from the caller sits at index n - 1. A
 * box that changes carries its state to its row's two pickers, so ticks, not time changes, decide
 * what is enabled. Reset fills the arrays directly and so counts no handler run.
 */
#include "tests/fakes/MemoryBook.h"

#include <cassert>

namespace tilora::fakes {

using schedule::EndPicker;
using schedule::PickerDate;
using schedule::StartPicker;
using schedule::TDateTime;

void MemoryBook::Reset() {
  values_.fill(PickerDate);
  enabled_.fill(false);
  checked_.fill(false);
  activePage_ = schedule::CustomSheet;
  handlerRuns_ = 0;
  pageChanges_ = 0;
}

TDateTime MemoryBook::PickerValue(int picker) const {
  assert(picker >= 1 && picker <= 2 * schedule::RowCount);
  return values_[picker - 1];
}

void MemoryBook::SetPickerTimeOfDay(int picker, double timeOfDay) {
  assert(picker >= 1 && picker <= 2 * schedule::RowCount);
  // Builds on the stored value, so a date set earlier through SetPickerValue is the one passed on.
  values_[picker - 1] = schedule::WithTimeOfDay(values_[picker - 1], timeOfDay);
}

bool MemoryBook::IsPickerEnabled(int picker) const { return enabled_[picker - 1]; }

bool MemoryBook::IsChecked(int box) const {
  assert(box >= 1 && box <= schedule::RowCount);
  return checked_[box - 1];
}

void MemoryBook::SetChecked(int box, bool checked) {
  assert(box >= 1 && box <= schedule::RowCount);
  // After Reset, ticking box 5 twice leaves HandlerRuns() at 1.
  if (checked_[box - 1] == checked) return;
  checked_[box - 1] = checked;
  ++handlerRuns_;
  enabled_[StartPicker(box) - 1] = checked;
  enabled_[EndPicker(box) - 1] = checked;
}

void MemoryBook::SetActivePage(int sheet) {
  if (sheet == activePage_) return;
  activePage_ = sheet;
  ++pageChanges_;
}

void MemoryBook::SetPickerValue(int picker, TDateTime value) { values_[picker - 1] = value; }

// Times go in even while the pickers are disabled; a row already at `on` counts no handler run.
void MemoryBook::SetRow(int n, double startTimeOfDay, double endTimeOfDay, bool on) {
  SetPickerTimeOfDay(StartPicker(n), startTimeOfDay);
  SetPickerTimeOfDay(EndPicker(n), endTimeOfDay);
  SetChecked(n, on);
}

}  // namespace tilora::fakes
