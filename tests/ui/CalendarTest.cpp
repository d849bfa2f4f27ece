// The school calendar in the window: the two items of "Файл", the report at start-up,
// the clock's tooltip, and the calendar dialog writing Kalendar.txt.
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include "schedule/Calendar.h"
#include "schedule/CalendarFile.h"
#include "tests/ui/WindowFixture.h"
#include "ui/CalendarDialog.h"
#include "ui/StaticText.h"

namespace tilora::ui::testing {
namespace {

using schedule::Calendar;
using schedule::CalendarFile;

std::string ReadText(const std::string& name) {
  const std::vector<std::uint8_t> bytes = ReadFile(name);
  return {bytes.begin(), bytes.end()};
}
void WriteText(const std::string& name, const std::string& text) { WriteFile(name, {text.begin(), text.end()}); }

class CalendarInWindow : public WindowFixture {
 protected:
  QAction* Action(const char* name) const { return Find<QAction>(name); }
  QString ClockToolTip() const { return Find<StaticText>("StaticText156")->toolTip(); }
  // Row n switched on with its start at 08:00:00.
  void RowAtEight(int n) const {
    form->SetPickerTimeOfDay(schedule::StartPicker(n), 8.0 / 24);
    form->SetChecked(n, true);
  }
  // What the operator sees when opening "Файл".
  bool QuietTodayShown() const {
    emit Find<QMenu>("N1")->aboutToShow();
    return Action("N5")->isChecked();
  }
};

TEST_F(CalendarInWindow, FileMenuHasTheTwoItemsAboveExit) {
  Start();
  const QList<QAction*> items = Find<QMenu>("N1")->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->objectName(), "N4");
  EXPECT_EQ(items[0]->text(), QStringLiteral("Календарь…"));
  EXPECT_EQ(items[1]->objectName(), "N5");
  EXPECT_EQ(items[1]->text(), QStringLiteral("Сегодня без звонков"));
  EXPECT_TRUE(items[1]->isCheckable());
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3]->objectName(), "N2");
  EXPECT_EQ(items[3]->text(), QStringLiteral("Выход"));
}

TEST_F(CalendarInWindow, NoCalendarFileChangesNothing) {
  Start();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(ClockToolTip().isEmpty());
  EXPECT_FALSE(QuietTodayShown());
  EXPECT_FALSE(std::filesystem::exists("Kalendar.txt"));  // nothing is created at start-up
}

// Monday 14 December 2026 inside the break: the lines that cannot be read are shown
// once, the rest holds from the first tick, and the file stays as it was.
TEST_F(CalendarInWindow, StartUpReportsBadLinesOnceAndFollowsTheRest) {
  const std::string text =
      "# школа\n"
      "2027-02-30 тихо\n"
      "2026-12-14..2026-12-18 тихо # зимние каникулы\n"
      "2026-12-19 лист Среда\n"
      "2026-12-20 лист Воскресенье\n";
  WriteText("Kalendar.txt", text);
  Start();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "Строки файла Kalendar.txt, которые не удалось прочитать (они не действуют):\n"
            "строка 2: неверная дата «2027-02-30»\n"
            "строка 5: неизвестный лист «Воскресенье»");
  EXPECT_EQ(boxes.shown[0].caption, "Тилора");
  EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Warning);
  EXPECT_EQ(ClockToolTip(), QStringLiteral("сегодня: тихо, зимние каникулы"));
  EXPECT_TRUE(QuietTodayShown());

  RowAtEight(1);  // Monday's first row, now
  form->Timer1Timer();
  EXPECT_EQ(form->ActivePage(), 0);
  EXPECT_FALSE(form->IsShown(bell::Element::Shape1));

  // Saturday follows Wednesday's sheet, and says so.
  clock.Set(schedule::LocalDateTime{2026, 12, 19, 8, 0, 0, 0});
  form->Timer1Timer();
  EXPECT_EQ(form->ActivePage(), 2);
  EXPECT_EQ(ClockToolTip(), QStringLiteral("сегодня: лист Среда"));
  EXPECT_EQ(ReadText("Kalendar.txt"), text);
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// "Сегодня без звонков" at run time: in force at once, written to the file, gone the
// next day; unchecked, the day leaves the file again.
TEST_F(CalendarInWindow, QuietTodayAtRunTime) {
  WriteText("Kalendar.txt", "# школа\n");
  Start();
  RowAtEight(1);   // Monday
  RowAtEight(19);  // Tuesday

  Action("N5")->trigger();
  EXPECT_EQ(ReadText("Kalendar.txt"), "# школа\n2026-12-14 тихо\n");
  EXPECT_TRUE(Action("N5")->isChecked());
  EXPECT_EQ(ClockToolTip(), QStringLiteral("сегодня: тихо"));
  form->Timer1Timer();
  EXPECT_FALSE(form->IsShown(bell::Element::Shape1));

  clock.Set(schedule::LocalDateTime{2026, 12, 15, 8, 0, 0, 0});
  form->Timer1Timer();
  EXPECT_TRUE(form->IsShown(bell::Element::Shape1));  // Tuesday rings
  EXPECT_TRUE(ClockToolTip().isEmpty());
  EXPECT_FALSE(QuietTodayShown());

  clock.Set(schedule::LocalDateTime{2026, 12, 14, 9, 0, 0, 0});
  EXPECT_TRUE(QuietTodayShown());
  Action("N5")->trigger();
  EXPECT_EQ(ReadText("Kalendar.txt"), "# школа\n");
  EXPECT_FALSE(Action("N5")->isChecked());
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(CalendarInWindow, CalendarThatCannotBeReadIsNeverOverwritten) {
  std::filesystem::create_directory("Kalendar.txt");
  Start();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "Kalendar.txt: File access denied. Календарь не действует, звонки идут по дням недели.");

  Action("N5")->trigger();
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, "Kalendar.txt: File access denied.");
  EXPECT_EQ(boxes.shown[1].icon, MessageBoxes::Icon::Critical);
  EXPECT_FALSE(Action("N5")->isChecked());
  EXPECT_TRUE(std::filesystem::is_directory("Kalendar.txt"));
}

// The dialog over Kalendar.txt, saving through the file as the window does.
class CalendarDialogTest : public ::testing::Test {
 protected:
  // Opens the dialog over the file as it is now, on Monday 14 December 2026.
  std::unique_ptr<CalendarDialog> Open() {
    readBefore_ = file_.ReadText();
    return std::make_unique<CalendarDialog>(
        Calendar::Parse(readBefore_), schedule::DayOf(schedule::ToDateTime({2026, 12, 14})),
        [this](const Calendar& edited) {
          try {
            file_.Replace(readBefore_, edited.Text());
            return true;
          } catch (const schedule::InOutError&) {
            ++refusals_;
            return false;
          }
        });
  }

  template <class W>
  static W* Get(const CalendarDialog& dialog, const char* name) {
    W* widget = dialog.findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static void Click(const CalendarDialog& dialog, const char* name) { Get<QPushButton>(dialog, name)->click(); }
  static QStringList Entries(const CalendarDialog& dialog) {
    QStringList texts;
    auto* list = Get<QListWidget>(dialog, "Entries");
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
  }
  static void SelectEntry(const CalendarDialog& dialog, int row) {
    Get<QListWidget>(dialog, "Entries")->item(row)->setSelected(true);
  }

  TemporaryDirectory directory_;
  CalendarFile file_;
  std::string readBefore_;
  int refusals_ = 0;
};

TEST_F(CalendarDialogTest, AddARangeRemoveItSave) {
  const std::string original =
      "# календарь школы\n"
      "2027-02-30 тихо\n"
      "2027-02-23 тихо # праздник\n";
  WriteText("Kalendar.txt", original);

  // Add the winter break and save.
  {
    auto dialog = Open();
    Get<QDateEdit>(*dialog, "LastDate")->setDate(QDate(2027, 1, 8));
    Get<QDateEdit>(*dialog, "FirstDate")->setDate(QDate(2026, 12, 28));
    Get<QComboBox>(*dialog, "Kind")->setCurrentIndex(0);
    Get<QLineEdit>(*dialog, "Comment")->setText(QStringLiteral("зимние каникулы"));
    Click(*dialog, "AddEntry");
    EXPECT_EQ(Entries(*dialog), QStringList({QStringLiteral("23.02.2027: тихо, праздник"),
                                             QStringLiteral("28.12.2026 – 08.01.2027: тихо, зимние каникулы")}));

    // The month shows its quiet days marked.
    auto* month = Get<QCalendarWidget>(*dialog, "MonthCalendar");
    month->setCurrentPage(2027, 1);
    EXPECT_TRUE(month->dateTextFormat(QDate(2027, 1, 8)).hasProperty(QTextFormat::BackgroundBrush));
    EXPECT_FALSE(month->dateTextFormat(QDate(2027, 1, 9)).hasProperty(QTextFormat::BackgroundBrush));

    Click(*dialog, "SaveCalendar");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
  }
  EXPECT_EQ(ReadText("Kalendar.txt"), original + "2026-12-28..2027-01-08 тихо # зимние каникулы\n");

  // Remove it again, turn 23 February into a day of Monday's sheet, and save.
  {
    auto dialog = Open();
    SelectEntry(*dialog, 1);
    EXPECT_EQ(Get<QDateEdit>(*dialog, "FirstDate")->date(), QDate(2026, 12, 28));
    EXPECT_EQ(Get<QLineEdit>(*dialog, "Comment")->text(), QStringLiteral("зимние каникулы"));
    Click(*dialog, "RemoveEntry");
    SelectEntry(*dialog, 0);
    Get<QComboBox>(*dialog, "Kind")->setCurrentIndex(1);  // "лист Понедельник"
    Click(*dialog, "ChangeEntry");
    EXPECT_EQ(Entries(*dialog), QStringList({QStringLiteral("23.02.2027: лист Понедельник, праздник")}));
    Click(*dialog, "SaveCalendar");
  }
  EXPECT_EQ(ReadText("Kalendar.txt"),
            "# календарь школы\n"
            "2027-02-30 тихо\n"
            "2027-02-23 лист Понедельник # праздник\n");
}

TEST_F(CalendarDialogTest, StaysOpenWhenTheSaveFails) {
  WriteText("Kalendar.txt", "");
  auto dialog = Open();
  WriteText("Kalendar.txt", "2026-12-14 тихо\n");  // changed by hand while the dialog is open
  Click(*dialog, "AddEntry");
  Click(*dialog, "SaveCalendar");
  EXPECT_EQ(refusals_, 1);
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(ReadText("Kalendar.txt"), "2026-12-14 тихо\n");
}

}  // namespace
}  // namespace tilora::ui::testing
