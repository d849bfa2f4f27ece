#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>

#include "bell/BellController.h"
#include "bell/BellSurface.h"
#include "lpt/LptPortConnection.h"
#include "lpt/PortList.h"
#include "line/Platform.h"
#include "schedule/Calendar.h"
#include "schedule/CalendarFile.h"
#include "schedule/DateTime.h"
#include "schedule/LessonRecord.h"
#include "schedule/ScheduleBook.h"
#include "schedule/ScheduleFile.h"
#include "ui/MessageBoxes.h"
#include "ui/QtTimer.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QMenu;
class QTabWidget;

namespace tilora::ui {

class ColorCaptionButton;
class Shape;
class StaticText;
class TimePicker;

// The main window: the seven sheets of the timetable, the port box, the clock, the
// bell indicator, the mode buttons, the save button, the menu and the two timers.
// Its controls are the timetable's only store while the program runs, and the
// caption colours of its six mode buttons are the modes. Every control's objectName
// is its design name.
//
// The window does the widget work and delegates the rest: the bell logic to
// bell::BellController, the schedule file and today's rows to schedule/, the port
// list and the port choice to lpt/. Every handler runs inside one guard, so an error that escapes it is
// shown in the standard error box and ends that handler only.
class TForm1 final : public QMainWindow,
                     public schedule::ScheduleBook,
                     public bell::BellSurface,
                     public lpt::PortBox {
  Q_OBJECT

 public:
  // Builds the window in its design-time state (Timer2 already counting, Timer1
  // off) and then runs FormCreate. `platform` backs the one port connection, which
  // FormCreate creates and the program never releases. All three references must
  // outlive the window. `started` runs inside FormCreate once the bell logic, the
  // port and the timetable stand and before the first tick or the start-up's
  // calendar box, whose own message loop runs the tick: whoever records the bell
  // attaches there, so that no bell rings unrecorded behind a box nobody closes.
  TForm1(lpt::Platform& platform, const schedule::Clock& clock, MessageBoxes& boxes,
         std::function<void(TForm1&)> started = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // Whether start-up asked the program to end (the connection was not ready).
  // The request is posted at once, but a later box's own loop may take it
  // before the main loop runs, and a quit outside the main loop is dropped: the
  // caller posts it again right before running the main loop.
  bool QuitRequested() const { return quitRequested_; }

  // The about box that "О программе" shows.
  void SetAboutBox(QWidget* form2) { form2_ = form2; }

  // Handlers and operations, by their design names.
  void FormCreate();
  void FillPortList();
  // Today's sheet to the front and its rows into `todayLessons`. The tick's own
  // table lives in the bell controller, which does this on every daily tick.
  void LoadTodayLessons(schedule::TodayLessonsTable& todayLessons);
  void SaveSchedule();
  void LoadSchedule();
  // Creation steps 4 and 5: the file created on the first start, then loaded.
  // When not one row could be had, the box at once and false: the remaining
  // steps are skipped. A file that ends early keeps the rows it holds and
  // start-up goes on, so that they ring; its box comes at the end of FormCreate.
  bool CreateAndLoadSchedule();
  void Timer1Timer();
  void RingBell();
  void Timer2Timer();
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  void BitBtn4Click();
  void BitBtn5Click();
  void BitBtn6Click();
  void Button1Click();
  void N2Click();
  void N3Click();
  // "Календарь…": the calendar dialog over the file as it is now; saving it puts
  // the edited calendar in force at once.
  void N4Click();
  // "Сегодня без звонков", checked: today becomes a quiet day in the calendar file;
  // unchecked: today is taken out of the quiet entries. In force at once.
  void N5Click(bool quiet);
  // CheckBox1Click .. CheckBox126Click: row n's pickers are enabled exactly while
  // its box is ticked.
  void CheckBoxClick(int n);

  // schedule::ScheduleBook over the 252 pickers, the 126 boxes and PageControl1.
  schedule::TDateTime PickerValue(int picker) const override;
  void SetPickerTimeOfDay(int picker, double timeOfDay) override;
  bool IsPickerEnabled(int picker) const override;
  bool IsChecked(int box) const override;
  void SetChecked(int box, bool checked) override;
  void SetActivePage(int sheet) override;
  int ActivePage() const override;

  // bell::BellSurface.
  bool IsCaptionRed(bell::CaptionButton button) const override;
  void SetCaptionRed(bell::CaptionButton button, bool red) override;
  void SetShown(bell::Element element, bool shown) override;
  bool IsShown(bell::Element element) const override;
  void SetClockCaption(const std::string& text) override;
  QtTimer& Timer1() override { return timer1_; }
  QtTimer& Timer2() override { return timer2_; }
  lpt::PortCode SelectedPortCode() const override;
  // Every picker, box, tab and calendar change reaches the bell logic (TableChanged).
  bool TellsChanges() const override { return true; }
  schedule::ScheduleBook& Book() override { return *this; }

  // lpt::PortBox over ComboBox1.
  void Clear() override;
  void SetText(const std::string& text) override;
  void AddItem(const std::string& label) override;
  int Count() const override;
  void SelectFirst() override;

  // The controls by number, for the schedule code and the tests.
  TimePicker* DateTimePicker(int k) const { return pickers_[k - 1]; }
  QCheckBox* CheckBox(int n) const { return boxes_[n - 1]; }
  ColorCaptionButton* BitBtn(bell::CaptionButton button) const;
  // The connection FormCreate made (null before that).
  lpt::TLptPortConnection* Connection() const { return connection_; }
  // The school calendar: which sheet rings on a day.
  const schedule::DayRule& SheetRule() const { return calendar_; }
  // The bell logic FormCreate made (null before that), for its listeners.
  bell::BellController* Bell() const { return bell_.get(); }
  // The clock watch's state in words, shown in the clock's tooltip together with
  // today's calendar note.
  void SetClockState(const std::string& text);
  // Runs after "Сохранить настройки" has saved and reloaded the timetable.
  void OnSaved(std::function<void()> onSaved) { onSaved_ = std::move(onSaved); }
  // Runs after the calendar file was changed from the menu: what was done ("календарь
  // сохранён", "«Сегодня без звонков» включено"), the file's text before and after.
  using CalendarChange = std::function<void(const std::string& what, const std::string& before,
                                            const std::string& after)>;
  void OnCalendarChanged(CalendarChange onChanged) { onCalendarChanged_ = std::move(onChanged); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void BuildSheets();
  template <class Action>
  void Guarded(Action&& action);
  void SwitchOffAtExit();
  void BuildCalendarMenu(QMenu* file);
  std::string LoadCalendar();
  void ShowTodayException();
  void ShowClockToolTip();
  // Typing in the port box finished (Enter, or the focus moved on).
  void PortTextFinished();
  // Today's rows must be copied afresh at the next tick.
  void TableChanged();

  lpt::Platform& platform_;
  const schedule::Clock& clock_;
  MessageBoxes& messageBoxes_;

  // Created by FormCreate and deliberately never deleted: its destructor would
  // close the device and remove a driver service that this run registered, and a
  // registered service must stay registered after the program has gone.
  lpt::TLptPortConnection* connection_ = nullptr;
  // The calendar read from Kalendar.txt, which the bell controller asks which sheet
  // today; an edit replaces its contents, never the object.
  schedule::CalendarFile calendarFile_;
  schedule::Calendar calendar_;
  schedule::Day exceptionShownFor_ = -1;  // the day the tooltip and the check mark show
  std::string clockState_;                // the clock watch's part of the tooltip
  std::unique_ptr<bell::BellController> bell_;
  schedule::ScheduleFile scheduleFile_;

  std::array<TimePicker*, 2 * schedule::RowCount> pickers_{};
  std::array<QCheckBox*, schedule::RowCount> boxes_{};
  std::array<ColorCaptionButton*, 6> bitBtns_{};
  QTabWidget* pageControl1_ = nullptr;
  QComboBox* comboBox1_ = nullptr;
  QGroupBox* groupBox1_ = nullptr;
  QGroupBox* groupBox2_ = nullptr;
  QGroupBox* groupBox3_ = nullptr;
  StaticText* staticText156_ = nullptr;
  Shape* shape1_ = nullptr;
  QWidget* form2_ = nullptr;
  bool quitRequested_ = false;
  // A timetable file that ended early, for its box at the end of FormCreate.
  struct ShortTimetable {
    std::string box;    // the error box's text
    std::string fault;  // the caretaker's words
  };
  std::optional<ShortTimetable> shortTimetable_;
  QAction* n5_ = nullptr;
  std::function<void()> onSaved_;
  CalendarChange onCalendarChanged_;
  std::function<void(TForm1&)> started_;
  std::string clockCaption_;  // the text StaticText156 was last given
  QtTimer timer1_;
  QtTimer timer2_;
};

}  // namespace tilora::ui
