#pragma once

#include <array>

#include "schedule/ScheduleBook.h"

namespace tilora::fakes {

// A schedule book without widgets: the 126 rows as plain state, in the design-time
// state (every picker 39715.0 and disabled, every box unticked, the custom sheet in
// front). SetChecked runs the row handler exactly as the window's boxes do, and
// counts how often a handler ran.
class MemoryBook final : public schedule::ScheduleBook {
 public:
  MemoryBook() { Reset(); }

  void Reset();

  schedule::TDateTime PickerValue(int picker) const override;
  void SetPickerTimeOfDay(int picker, double timeOfDay) override;
  bool IsPickerEnabled(int picker) const override;
  bool IsChecked(int box) const override;
  void SetChecked(int box, bool checked) override;
  void SetActivePage(int sheet) override;
  int ActivePage() const override { return activePage_; }

  // Test set-up: a picker's complete value, and a row set in one call.
  void SetPickerValue(int picker, schedule::TDateTime value);
  void SetRow(int n, double startTimeOfDay, double endTimeOfDay, bool on);

  int HandlerRuns() const { return handlerRuns_; }
  int PageChanges() const { return pageChanges_; }

 private:
  std::array<schedule::TDateTime, 2 * schedule::RowCount> values_{};
  std::array<bool, 2 * schedule::RowCount> enabled_{};
  std::array<bool, schedule::RowCount> checked_{};
  int activePage_ = schedule::CustomSheet;
  int handlerRuns_ = 0;
  int pageChanges_ = 0;
};

}  // namespace tilora::fakes
