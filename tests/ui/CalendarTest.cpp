// The school calendar in the window: the two items of "Файл", the report at start-up,
// the clock's tooltip, and the calendar dialog writing Kalendar.txt.
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "schedule/Calendar.h"
#include "schedule/CalendarFile.h"
#include "tests/ui/WindowFixture.h"
#include "ui/CalendarDialog.h"
#include "ui/DateField.h"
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
            "строка 2: неверная дата «2027-02-30», нужна дата вида 2027-03-07 или 07.03.2027\n"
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

// Whoever records the bell attaches inside the start-up, with the bell logic,
// the port and the timetable standing and the tick enabled but not yet run,
// before the calendar's box (whose message loop would run it); the menu's
// changes of the calendar are told with the file's text before and after.
TEST_F(CalendarInWindow, TheStartHookComesBeforeTheBoxAndCalendarChangesAreTold) {
  WriteText("Kalendar.txt", "# школа\n2027-02-30 тихо\n");
  std::vector<std::string> order;
  boxes.onShow = [&] { order.push_back("box"); };
  form = std::make_unique<TForm1>(platform, clock, boxes, [&](TForm1& f) {
    order.push_back(std::string("started") + (f.Bell() && f.Timer1().Enabled() ? ", ticking" : ""));
    f.OnCalendarChanged([&](const std::string& what, const std::string& before, const std::string& after) {
      order.push_back(what + " | " + before + " | " + after);
    });
  });
  Action("N5")->trigger();
  EXPECT_EQ(order, (std::vector<std::string>{"started, ticking", "box",
                                             "«Сегодня без звонков» включено | # школа\n2027-02-30 тихо\n | "
                                             "# школа\n2027-02-30 тихо\n2026-12-14 тихо\n"}));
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

// The clock's tooltip says the clock's state and today's calendar note together,
// from the start and after every change of either.
TEST_F(CalendarInWindow, ClockToolTipShowsClockStateAndTodaysNote) {
  WriteText("Kalendar.txt", "2026-12-10..2026-12-18 тихо # зимние каникулы\n");
  Start();
  const QString synced = QStringLiteral("часы синхронизированы");
  const QString stepped = QStringLiteral("часы не синхронизированы с сервером времени\nчасы переведены на +3 мин в 08:01:12");
  const QString vacation = QStringLiteral("сегодня: тихо, зимние каникулы");
  struct Step {
    const char* name;
    std::function<void()> action;
    QString expected;
  };
  const Step steps[] = {
      {"start", [] {}, vacation},
      {"the clock watch starts", [&] { form->SetClockState(synced.toStdString()); }, synced + "\n" + vacation},
      {"the menu is opened", [&] { QuietTodayShown(); }, synced + "\n" + vacation},
      {"today taken out of the vacation", [&] { Action("N5")->trigger(); }, synced},
      {"today quiet again", [&] { Action("N5")->trigger(); }, synced + "\n" + vacation},
      {"the clock is set", [&] { form->SetClockState(stepped.toStdString()); }, stepped + "\n" + vacation},
      {"the menu is opened again", [&] { QuietTodayShown(); }, stepped + "\n" + vacation},
      {"the next ordinary day",
       [&] {
         clock.Set(schedule::LocalDateTime{2026, 12, 19, 8, 0, 0, 0});
         form->Timer1Timer();
       },
       stepped},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.action();
    EXPECT_EQ(ClockToolTip(), step.expected);
  }
  EXPECT_TRUE(boxes.shown.empty());
}

// "Сегодня без звонков" unchecked inside a vacation and checked again: the file is
// byte for byte as it was; untouched lines keep their own line ends throughout.
struct VacationCase {
  const char* name;
  const char* before;
  const char* unchecked;
};

class QuietTodayAgain : public CalendarInWindow, public ::testing::WithParamInterface<VacationCase> {};

TEST_P(QuietTodayAgain, RestoresTheVacation) {
  const VacationCase& c = GetParam();
  WriteText("Kalendar.txt", c.before);
  Start();
  ASSERT_TRUE(Action("N5")->isChecked());
  Action("N5")->trigger();
  EXPECT_EQ(ReadText("Kalendar.txt"), c.unchecked);
  EXPECT_FALSE(Action("N5")->isChecked());
  Action("N5")->trigger();
  EXPECT_EQ(ReadText("Kalendar.txt"), c.before);
  EXPECT_TRUE(Action("N5")->isChecked());
  EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, QuietTodayAgain,
    ::testing::Values(
        VacationCase{"LF", "# школа\n2026-12-10..2026-12-20 тихо # каникулы\n2027-01-01 тихо\n",
                     "# школа\n2026-12-10..2026-12-13 тихо # каникулы\n2026-12-15..2026-12-20 тихо # каникулы\n"
                     "2027-01-01 тихо\n"},
        VacationCase{"MostlyCrlf", "# школа\n2026-12-10..2026-12-20 тихо # каникулы\r\n2027-01-01 тихо\r\n",
                     "# школа\n2026-12-10..2026-12-13 тихо # каникулы\r\n2026-12-15..2026-12-20 тихо # каникулы\r\n"
                     "2027-01-01 тихо\r\n"},
        VacationCase{"MostlyLf", "# школа\r\n2026-12-10..2026-12-20 тихо\n# конец\n2027-01-01 тихо\r\n",
                     "# школа\r\n2026-12-10..2026-12-13 тихо\n2026-12-15..2026-12-20 тихо\n# конец\n"
                     "2027-01-01 тихо\r\n"}),
    [](const ::testing::TestParamInfo<VacationCase>& info) { return std::string(info.param.name); });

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
  static QStringList Rows(const CalendarDialog& dialog, const char* list, int role = Qt::DisplayRole) {
    QStringList texts;
    const QAbstractItemModel* rows = Get<QListView>(dialog, list)->model();
    for (int i = 0; i < rows->rowCount(); ++i) texts << rows->index(i, 0).data(role).toString();
    return texts;
  }
  static QStringList Entries(const CalendarDialog& dialog) { return Rows(dialog, "Entries"); }
  // A click on the entry's row.
  static void SelectEntry(const CalendarDialog& dialog, int row) {
    auto* list = Get<QListView>(dialog, "Entries");
    list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
  }
  // A click on a day of the month, as the calendar reports it.
  static void ClickDay(const CalendarDialog& dialog, const QDate& date) {
    auto* month = Get<QCalendarWidget>(dialog, "MonthCalendar");
    month->setSelectedDate(date);
    emit month->clicked(date);
  }
  static QString Notice(const CalendarDialog& dialog) { return Get<QLabel>(dialog, "Notice")->text(); }
  static void Shown(CalendarDialog& dialog) {
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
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
    Get<DateField>(*dialog, "LastDate")->setDate(QDate(2027, 1, 8));
    Get<DateField>(*dialog, "FirstDate")->setDate(QDate(2026, 12, 28));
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
    EXPECT_EQ(Get<DateField>(*dialog, "FirstDate")->date(), QDate(2026, 12, 28));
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

// Today, quiet days and sheet days are marked in the month; the other days are not.
TEST_F(CalendarDialogTest, MonthMarksTodayAndTheEntries) {
  WriteText("Kalendar.txt", "2026-12-15..2026-12-16 тихо\n2026-12-19 лист Среда\n");
  auto dialog = Open();
  auto* month = Get<QCalendarWidget>(*dialog, "MonthCalendar");
  EXPECT_EQ(month->selectedDate(), QDate(2026, 12, 14));
  auto look = [&](int day) { return month->dateTextFormat(QDate(2026, 12, day)); };
  EXPECT_TRUE(look(14).fontUnderline());
  EXPECT_TRUE(look(14).hasProperty(QTextFormat::BackgroundBrush));
  for (const int day : {15, 16, 19}) {
    SCOPED_TRACE(day);
    EXPECT_FALSE(look(day).fontUnderline());
    EXPECT_NE(look(day).background(), look(14).background());
  }
  EXPECT_NE(look(15).background(), look(19).background());
  EXPECT_FALSE(look(17).hasProperty(QTextFormat::BackgroundBrush));
  EXPECT_EQ(Get<QLabel>(*dialog, "DayInfo")->text(), QStringLiteral("14.12.2026 (сегодня): по своему листу"));

  // Today inside a quiet range: quiet, and still today.
  WriteText("Kalendar.txt", "2026-12-10..2026-12-20 тихо\n");
  dialog = Open();
  month = Get<QCalendarWidget>(*dialog, "MonthCalendar");
  EXPECT_TRUE(look(14).fontUnderline());
  EXPECT_EQ(look(14).background(), look(13).background());
}

// A new entry starts with an empty comment: after a click on a day without entry,
// and after an entry was added.
TEST_F(CalendarDialogTest, NewEntryStartsWithAnEmptyComment) {
  WriteText("Kalendar.txt", "2027-02-23 тихо # праздник\n");
  auto dialog = Open();
  auto* comment = Get<QLineEdit>(*dialog, "Comment");
  SelectEntry(*dialog, 0);
  EXPECT_EQ(comment->text(), QStringLiteral("праздник"));
  ClickDay(*dialog, QDate(2027, 3, 8));
  EXPECT_TRUE(comment->text().isEmpty());
  EXPECT_EQ(Get<DateField>(*dialog, "FirstDate")->date(), QDate(2027, 3, 8));

  comment->setText(QStringLiteral("женский день"));
  Click(*dialog, "AddEntry");
  EXPECT_TRUE(comment->text().isEmpty());
  EXPECT_FALSE(Get<QPushButton>(*dialog, "ChangeEntry")->isEnabled());  // nothing selected
  Get<DateField>(*dialog, "FirstDate")->setDate(QDate(2027, 5, 9));
  Get<DateField>(*dialog, "LastDate")->setDate(QDate(2027, 5, 9));
  Click(*dialog, "AddEntry");
  EXPECT_EQ(Entries(*dialog), QStringList({QStringLiteral("23.02.2027: тихо, праздник"),
                                           QStringLiteral("08.03.2027: тихо, женский день"),
                                           QStringLiteral("09.05.2027: тихо")}));
}

// An entry equal to one already there is refused with a word, whether added or made
// by a change; one that differs in anything (dates, kind, comment) is taken.
TEST_F(CalendarDialogTest, EqualEntryIsRefusedWithAWord) {
  WriteText("Kalendar.txt", "# школа\n2027-02-23 тихо # праздник\n2027-03-08 тихо\n");
  auto dialog = Open();
  const QStringList original = Entries(*dialog);
  auto* comment = Get<QLineEdit>(*dialog, "Comment");
  auto setEditor = [&](QDate first, QDate last, int kind, const QString& text) {
    Get<DateField>(*dialog, "FirstDate")->setDate(first);
    Get<DateField>(*dialog, "LastDate")->setDate(last);
    Get<QComboBox>(*dialog, "Kind")->setCurrentIndex(kind);
    comment->setText(text);
  };
  setEditor(QDate(2027, 2, 23), QDate(2027, 2, 23), 0, QStringLiteral("  праздник "));
  Click(*dialog, "AddEntry");
  EXPECT_EQ(Entries(*dialog), original);
  EXPECT_EQ(Notice(*dialog), QStringLiteral("Такая запись уже есть (строка 2), новая не добавлена."));

  ClickDay(*dialog, QDate(2027, 3, 8));  // selects the other entry
  EXPECT_TRUE(Notice(*dialog).isEmpty());
  setEditor(QDate(2027, 2, 23), QDate(2027, 2, 23), 0, QStringLiteral("праздник"));
  Click(*dialog, "ChangeEntry");
  EXPECT_EQ(Entries(*dialog), original);
  EXPECT_EQ(Notice(*dialog), QStringLiteral("Такая запись уже есть (строка 2), запись не изменена."));

  for (const int kind : {0, 2}) {  // another comment; another kind
    setEditor(QDate(2027, 2, 23), QDate(2027, 2, 23), kind, QStringLiteral("перенос"));
    Click(*dialog, "AddEntry");
    EXPECT_TRUE(Notice(*dialog).isEmpty());
  }
  EXPECT_EQ(Entries(*dialog).size(), original.size() + 2);
}

// The dialog keeps its size whatever it shows; the list shows ordinary entries on
// one whole line each, wraps a very long one, and never scrolls sideways.
TEST_F(CalendarDialogTest, StableSizeAndWholeLines) {
  std::string longComment;
  for (int i = 0; i < 12; ++i) longComment += "очень длинный комментарий ";
  WriteText("Kalendar.txt", "2026-12-28..2027-01-08 лист Произвольный # зимние каникулы\n"
                            "2027-02-23 тихо # " + longComment + "\n"
                            "2027-03-08 тихо # праздник\n");
  auto dialog = Open();
  Shown(*dialog);
  const QSize size = dialog->size();
  auto* list = Get<QListView>(*dialog, "Entries");
  auto row = [&](int i) { return list->visualRect(list->model()->index(i, 0)); };
  const int lineHeight = list->fontMetrics().lineSpacing();
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    QApplication::processEvents();
    EXPECT_EQ(dialog->size(), size);
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_LT(row(0).height(), 2 * lineHeight);  // one line
    EXPECT_GT(row(1).height(), 2 * lineHeight);  // wrapped
    EXPECT_LE(row(1).width(), list->viewport()->width());
  };
  check("opened");
  SelectEntry(*dialog, 1);
  check("the long entry selected");
  ClickDay(*dialog, QDate(2027, 2, 23));
  check("its day clicked");
  Get<QLineEdit>(*dialog, "Comment")->setText(QString::fromStdString(longComment));
  Click(*dialog, "AddEntry");
  check("an equal entry refused");
  ClickDay(*dialog, QDate(2027, 4, 1));
  Get<QLineEdit>(*dialog, "Comment")->setText(QString::fromStdString(longComment + " y"));
  Click(*dialog, "AddEntry");
  check("another long entry added");
}

// A range typed backwards is refused with a word; it never silently becomes one day.
// A first day moved past the last still takes the last along.
TEST_F(CalendarDialogTest, BackwardsRangeIsRefusedNotMadeOneDay) {
  WriteText("Kalendar.txt", "");
  auto dialog = Open();
  auto* first = Get<DateField>(*dialog, "FirstDate");
  auto* last = Get<DateField>(*dialog, "LastDate");
  first->setDate(QDate(2027, 3, 10));
  EXPECT_EQ(last->date(), QDate(2027, 3, 10));
  last->setDate(QDate(2027, 3, 7));
  EXPECT_EQ(first->date(), QDate(2027, 3, 10));
  EXPECT_EQ(Notice(*dialog), QStringLiteral("Конец диапазона раньше начала."));
  Click(*dialog, "AddEntry");
  EXPECT_TRUE(Entries(*dialog).isEmpty());
  EXPECT_EQ(Notice(*dialog), QStringLiteral("Конец диапазона раньше начала."));

  last->setDate(QDate(2027, 3, 12));
  EXPECT_TRUE(Notice(*dialog).isEmpty());
  Click(*dialog, "AddEntry");
  EXPECT_EQ(Entries(*dialog), QStringList({QStringLiteral("10.03.2027 – 12.03.2027: тихо")}));
}

// A calendar too long to measure row by row: every row one line high, a long one cut
// and whole in its tooltip; a selected or added entry still comes into view.
TEST_F(CalendarDialogTest, VeryLongCalendarShowsOneLineARow) {
  const int many = CalendarDialog::ManyRows + 20;
  std::string text;
  for (int i = 0; i < many; ++i) {
    const QDate day = QDate(2030, 1, 1).addDays(i);
    text += day.toString(Qt::ISODate).toStdString() + " тихо # запись " + std::to_string(i) + "\n";
    text += day.toString(Qt::ISODate).toStdString() + "-x тихо\n";  // cannot be read
  }
  std::string longComment;
  for (int i = 0; i < 12; ++i) longComment += "очень длинный комментарий ";
  text += "2031-12-31 тихо # " + longComment + "\n";
  WriteText("Kalendar.txt", text);
  auto dialog = Open();
  Shown(*dialog);
  QApplication::processEvents();
  for (const char* name : {"Entries", "BadLines"}) {
    SCOPED_TRACE(name);
    auto* list = Get<QListView>(*dialog, name);
    const int rows = list->model()->rowCount();
    ASSERT_GT(rows, CalendarDialog::ManyRows);
    EXPECT_LT(list->visualRect(list->model()->index(rows - 1, 0)).height(), 2 * list->fontMetrics().lineSpacing());
  }
  EXPECT_EQ(Rows(*dialog, "Entries", Qt::ToolTipRole).last(),
            QStringLiteral("строка %1: 2031-12-31 тихо # ").arg(2 * many + 1) + QString::fromStdString(longComment));
  EXPECT_EQ(Rows(*dialog, "BadLines", Qt::ToolTipRole), Rows(*dialog, "BadLines"));
  auto* entries = Get<QListView>(*dialog, "Entries");
  auto inView = [&](int row) {
    QApplication::processEvents();
    return entries->viewport()->rect().contains(entries->visualRect(entries->model()->index(row, 0)));
  };
  ClickDay(*dialog, QDate(2031, 12, 31));
  EXPECT_TRUE(inView(many));
  ClickDay(*dialog, QDate(2030, 1, 1));
  EXPECT_TRUE(inView(0));
  ClickDay(*dialog, QDate(2032, 5, 1));
  Click(*dialog, "AddEntry");
  EXPECT_EQ(Entries(*dialog).last(), QStringLiteral("01.05.2032: тихо"));
  EXPECT_TRUE(inView(many + 1));
}

// Selecting an entry brings its month into view; a click on a day of a long range
// keeps that day's month.
TEST_F(CalendarDialogTest, SelectedEntryComesIntoView) {
  WriteText("Kalendar.txt", "2026-12-28..2027-01-08 тихо\n2027-05-09 тихо\n");
  auto dialog = Open();
  auto* month = Get<QCalendarWidget>(*dialog, "MonthCalendar");
  SelectEntry(*dialog, 1);
  EXPECT_EQ(month->monthShown(), 5);
  EXPECT_EQ(month->selectedDate(), QDate(2027, 5, 9));
  SelectEntry(*dialog, 0);
  EXPECT_EQ(month->yearShown(), 2026);
  EXPECT_EQ(month->monthShown(), 12);
  month->setCurrentPage(2027, 1);
  ClickDay(*dialog, QDate(2027, 1, 5));
  EXPECT_EQ(Get<QListView>(*dialog, "Entries")->selectionModel()->selectedIndexes().size(), 1);
  EXPECT_EQ(month->monthShown(), 1);
  EXPECT_EQ(month->selectedDate(), QDate(2027, 1, 5));
}

// A click into a date field, then the date typed as a person writes it, then Enter
// (or a click elsewhere): the date is taken. A text that is no date is refused.
TEST_F(CalendarDialogTest, DateTypedAfterAClickIntoTheField) {
  struct Case {
    const char* typed;
    QDate expected;  // null: refused, the date stays
  };
  const Case cases[] = {
      {"15.01.2027", QDate(2027, 1, 15)}, {"5.1.2027", QDate(2027, 1, 5)},  {"15.01.27", QDate(2027, 1, 15)},
      {"2027-01-15", QDate(2027, 1, 15)}, {"29.02.2028", QDate(2028, 2, 29)}, {"30.02.2027", {}},
      {"15.13.2027", {}},                 {"15.01", {}},
  };
  WriteText("Kalendar.txt", "");
  auto dialog = Open();
  Shown(*dialog);
  auto* first = Get<DateField>(*dialog, "FirstDate");
  auto* comment = Get<QLineEdit>(*dialog, "Comment");
  for (const Case& c : cases) {
    for (const bool byEnter : {true, false}) {
      SCOPED_TRACE(std::string(c.typed) + (byEnter ? ", Enter" : ", click elsewhere"));
      first->setDate(QDate(2026, 12, 14));
      comment->setFocus();
      for (const int x : {8, first->width() / 2}) {  // the day; the middle of the date
        QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(x, first->height() / 2));
        ASSERT_TRUE(first->hasFocus());
        QTest::keyClicks(first, QString::fromUtf8(c.typed));
        if (byEnter) {
          QTest::keyClick(first, Qt::Key_Return);
        } else {
          QTest::mouseClick(comment, Qt::LeftButton);
        }
        EXPECT_EQ(first->date(), c.expected.isValid() ? c.expected : QDate(2026, 12, 14));
        if (c.expected.isValid()) {
          EXPECT_EQ(first->text(), c.expected.toString(QStringLiteral("dd.MM.yyyy")));
        }
        comment->setFocus();
        first->setDate(QDate(2026, 12, 14));
      }
    }
  }
  // A date left as it cannot be read is not added.
  QTest::mouseClick(first, Qt::LeftButton);
  QTest::keyClicks(first, QStringLiteral("31.04.2027"));
  Click(*dialog, "AddEntry");
  EXPECT_TRUE(Entries(*dialog).isEmpty());
  EXPECT_EQ(Notice(*dialog), QStringLiteral("Неверная дата «31.04.2027»: нужно, например, 15.01.2027."));
}

// Leaving with changes not saved asks first; without changes it does not.
TEST_F(CalendarDialogTest, LeavingWithChangesNotSavedAsks) {
  const std::string original = "2027-02-23 тихо\n";
  struct Case {
    const char* name;
    bool edit;
    const char* answer;  // the button of the question; none when it must not ask
    bool closed;
    std::string file;
  };
  const Case cases[] = {
      {"no change", false, nullptr, true, original},
      {"added and removed again", true, nullptr, true, original},
      {"answered Отмена", true, "Отмена", false, original},
      {"answered Не сохранять", true, "Не сохранять", true, original},
      {"answered Сохранить", true, "Сохранить", true, original + "2026-12-14 тихо\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("Kalendar.txt", original);
    auto dialog = Open();
    Shown(*dialog);
    if (c.edit) Click(*dialog, "AddEntry");
    if (c.edit && !c.answer) {
      SelectEntry(*dialog, 1);
      Click(*dialog, "RemoveEntry");
    }
    Click(*dialog, "CancelCalendar");
    auto* question = dialog->findChild<QMessageBox*>("UnsavedChanges");
    ASSERT_EQ(question != nullptr, c.answer != nullptr);
    if (question) {
      EXPECT_TRUE(question->isVisible());
      QAbstractButton* answer = nullptr;
      for (QAbstractButton* button : question->buttons())
        if (button->text() == QString::fromUtf8(c.answer)) answer = button;
      ASSERT_NE(answer, nullptr);
      answer->click();
    }
    EXPECT_EQ(dialog->isVisible(), !c.closed);
    EXPECT_EQ(ReadText("Kalendar.txt"), c.file);
  }
}

// The lines that could not be read: listed with their numbers, their text and why,
// not editable; numbered as the file will be when an entry above them goes.
TEST_F(CalendarDialogTest, UnreadableLinesAreShown) {
  WriteText("Kalendar.txt",
            "2027-02-23 тихо\n"
            "2027-02-30 тихо\n"
            "# комментарий\n"
            "2027-03-06 лист Воскресенье\n");
  auto dialog = Open();
  auto* bad = Get<QListView>(*dialog, "BadLines");
  auto texts = [&] { return Rows(*dialog, "BadLines"); };
  EXPECT_FALSE(bad->isHidden());
  EXPECT_EQ(bad->selectionMode(), QAbstractItemView::NoSelection);
  EXPECT_EQ(texts(), QStringList({QStringLiteral("строка 2: «2027-02-30 тихо» — неверная дата «2027-02-30», "
                                                 "нужна дата вида 2027-03-07 или 07.03.2027"),
                                  QStringLiteral("строка 4: «2027-03-06 лист Воскресенье» — неизвестный лист "
                                                 "«Воскресенье»")}));
  SelectEntry(*dialog, 0);
  Click(*dialog, "RemoveEntry");
  EXPECT_TRUE(texts().front().startsWith(QStringLiteral("строка 1: ")));

  WriteText("Kalendar.txt", "2027-02-23 тихо\n");
  EXPECT_TRUE(Get<QListView>(*Open(), "BadLines")->isHidden());
}

}  // namespace
}  // namespace tilora::ui::testing
