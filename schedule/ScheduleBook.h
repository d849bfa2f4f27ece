#pragma once

#include <array>

#include "schedule/DateTime.h"

namespace tilora::schedule {

inline constexpr int SheetCount = 7;     // Monday..Saturday, then the custom sheet
inline constexpr int RowsPerSheet = 18;
inline constexpr int RowCount = SheetCount * RowsPerSheet;  // 126
inline constexpr int CustomSheet = 6;

// The sheets' tab captions, which are also their names in the school calendar.
inline constexpr std::array<const char*, SheetCount> SheetNames{
    "Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота", "Произвольный"};

// Row N = 18 * sheet + row (row 1..18) owns the start picker 2N-1, the end picker 2N
// and the on/off box N.
constexpr int RowNumber(int sheet, int row) { return RowsPerSheet * sheet + row; }
constexpr int StartPicker(int n) { return 2 * n - 1; }
constexpr int EndPicker(int n) { return 2 * n; }

// The weekly timetable as the window's controls hold it: 252 time pickers (1..252),
// 126 on/off boxes (1..126) and the page control that shows one sheet in front.
// The controls are the timetable's only store while the program runs.
class ScheduleBook {
 public:
  virtual ~ScheduleBook() = default;

  // The picker's complete value: date part and time of day.
  virtual TDateTime PickerValue(int picker) const = 0;
  // Sets only the time of day (0 <= timeOfDay < 1), keeping the picker's date.
  // Runs no handler; leaves the picker untouched when the time of day is the same.
  virtual void SetPickerTimeOfDay(int picker, double timeOfDay) = 0;
  virtual bool IsPickerEnabled(int picker) const = 0;

  virtual bool IsChecked(int box) const = 0;
  // Changes the box's state; on a change, and only then, the row's click handler
  // runs at once and enables or disables the row's two pickers.
  virtual void SetChecked(int box, bool checked) = 0;

  // Makes sheet 0..6 the active page (nothing happens when it already is).
  virtual void SetActivePage(int sheet) = 0;
  virtual int ActivePage() const = 0;
};

}  // namespace tilora::schedule
