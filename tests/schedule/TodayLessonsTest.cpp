#include "schedule/TodayLessons.h"

#include <gtest/gtest.h>

#include "tests/fakes/FakeClock.h"
#include "tests/fakes/MemoryBook.h"

namespace tilora::schedule {
namespace {

using fakes::FakeClock;
using fakes::MemoryBook;

// 22 September 2008 was a Monday.
constexpr TDateTime AMonday = 39713.0;

// Every picker holds its own time of day (picker k at k minutes past midnight), so a
// row copied from the wrong place shows; odd rows of every sheet are ticked,
// the custom sheet's included.
class TodayLessonsTest : public testing::Test {
 protected:
  TodayLessonsTest() {
    for (int n = 1; n <= RowCount; ++n) {
      book_.SetRow(n, StartPicker(n) / 1440.0, EndPicker(n) / 1440.0, n % 2 == 1);
    }
    for (TLessonRecord& lesson : table_) lesson = {-1.0, -1.0, true};
  }

  // Row r of `sheet` as the table should hold it.
  void ExpectSheetCopied(int sheet, bool boxesRead) const {
    for (int row = 1; row <= RowsPerSheet; ++row) {
      SCOPED_TRACE(testing::Message() << "row " << row);
      const int n = RowNumber(sheet, row);
      const TLessonRecord& lesson = table_[row - 1];
      EXPECT_EQ(lesson.StartTime, book_.PickerValue(StartPicker(n)));
      EXPECT_EQ(lesson.EndTime, book_.PickerValue(EndPicker(n)));
      EXPECT_EQ(lesson.Enabled, boxesRead && book_.IsChecked(n));
    }
  }

  MemoryBook book_;
  FakeClock clock_;
  TodayLessonsTable table_;
};

TEST_F(TodayLessonsTest, CopiesTheSheetOfTodaysWeekday) {
  struct Case {
    const char* name;
    double daysAfterMonday;
    int sheet;
    bool boxesRead;
  };
  for (const Case c : {Case{"Monday", 0.0, 0, true}, Case{"Wednesday late", 2.9999, 2, true},
                       Case{"Saturday", 5.5, 5, true}, Case{"Sunday", 6.0, CustomSheet, false},
                       Case{"next Monday", 7.0, 0, true}}) {
    SCOPED_TRACE(c.name);
    book_.SetActivePage(c.sheet == 3 ? 4 : 3);  // the operator looks at another tab
    clock_.Set(AMonday + c.daysAfterMonday);
    LoadTodayLessons(book_, clock_, table_);
    EXPECT_EQ(book_.ActivePage(), c.sheet);
    ExpectSheetCopied(c.sheet, c.boxesRead);
  }
}

TEST_F(TodayLessonsTest, SundayRingsNothingEvenWithEveryCustomBoxTicked) {
  for (int n = RowNumber(CustomSheet, 1); n <= RowCount; ++n) book_.SetChecked(n, true);
  clock_.Set(AMonday + 6.75);
  LoadTodayLessons(book_, clock_, table_);
  for (const TLessonRecord& lesson : table_) EXPECT_FALSE(lesson.Enabled);
  EXPECT_EQ(table_[17].EndTime, book_.PickerValue(252));
}

TEST_F(TodayLessonsTest, AnUnsavedEditCountsAtTheNextCallAndTheActivePageIsNotTouchedAgain) {
  clock_.Set(AMonday + 1.5);  // Tuesday: rows 19..36
  LoadTodayLessons(book_, clock_, table_);
  const int changes = book_.PageChanges();

  book_.SetPickerTimeOfDay(StartPicker(RowNumber(1, 5)), 0.5);
  book_.SetChecked(RowNumber(1, 5), false);
  LoadTodayLessons(book_, clock_, table_);

  EXPECT_EQ(table_[4].StartTime, PickerDate + 0.5);
  EXPECT_FALSE(table_[4].Enabled);
  EXPECT_EQ(book_.PageChanges(), changes);
}

TEST_F(TodayLessonsTest, MidnightSwitchesToTheNewDaysSheet) {
  clock_.Set(AMonday + 4.0 - 0.00001);  // Thursday, a second before midnight
  LoadTodayLessons(book_, clock_, table_);
  EXPECT_EQ(book_.ActivePage(), 3);
  clock_.AdvanceMilliseconds(1000);
  LoadTodayLessons(book_, clock_, table_);
  EXPECT_EQ(book_.ActivePage(), 4);
  ExpectSheetCopied(4, true);
}

// The custom copy takes no clock: it is the same on every day, Sunday included.
TEST_F(TodayLessonsTest, CustomCopyTakesTheCustomSheetWithItsBoxes) {
  book_.SetActivePage(0);
  LoadCustomLessons(book_, table_);
  EXPECT_EQ(book_.ActivePage(), CustomSheet);
  ExpectSheetCopied(CustomSheet, true);
  EXPECT_EQ(table_[0].StartTime, book_.PickerValue(217));
  EXPECT_TRUE(table_[0].Enabled);   // CheckBox109
  EXPECT_FALSE(table_[1].Enabled);  // CheckBox110
}

}  // namespace
}  // namespace tilora::schedule
