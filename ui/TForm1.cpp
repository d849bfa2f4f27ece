#include "ui/TForm1.h"

#include <exception>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>

#include "schedule/TodayLessons.h"
#include "ui/CalendarDialog.h"
#include "ui/ColorCaptionButton.h"
#include "ui/Shape.h"
#include "ui/StaticText.h"
#include "ui/TimePicker.h"
#include "ui/WindowStyle.h"

namespace tilora::ui {
namespace {

using schedule::EndPicker;
using schedule::RowNumber;
using schedule::StartPicker;

constexpr char AppTitle[] = "Тилора";
constexpr char DriverErrorText[] = "Ошибка при создании объекта Lpt,  драйвер ERROR,  код = ";

// Where a panel puts its nine rows. Both panels share the row label and the start
// head; the end pickers of the left panel and the boxes of the right one sit a few
// pixels off the 40-pixel grid, as designed.
struct PanelLayout {
  int startLeft;
  std::array<int, 9> endLeft;
  int boxLeft;
  std::array<int, 9> boxTop;
  int endHeadLeft;
};

constexpr PanelLayout LeftPanel{72, {172, 170, 169, 168, 168, 168, 168, 168, 168}, 272,
                                {48, 88, 128, 168, 208, 248, 288, 328, 368}, 205};
constexpr PanelLayout RightPanel{80, {176, 176, 176, 176, 176, 176, 176, 176, 176}, 280,
                                 {47, 87, 127, 167, 208, 248, 288, 327, 367}, 248};

// The system colour of inactive caption text as the design's Windows defined it: a
// pale blue, against which the design's blue, purple, teal and red texts read well.
const QColor InactiveCaptionText{216, 228, 248};

QString Name(const char* word, int number) {
  return QString::fromLatin1(word) + QString::number(number);
}

template <class W>
W* Place(W* widget, const QString& name, int left, int top, int width, int height) {
  widget->setObjectName(name);
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TForm1::TForm1(lpt::Platform& platform, const schedule::Clock& clock, MessageBoxes& boxes,
               std::function<void(TForm1&)> started, QWidget* parent)
    : QMainWindow(parent),
      platform_(platform),
      clock_(clock),
      messageBoxes_(boxes),
      started_(std::move(started)),
      timer1_(this, QStringLiteral("Timer1"), 10, Qt::PreciseTimer, [this] { Timer1Timer(); }),
      // Precise: a coarse timer may fire 5 % late, which would lengthen the pulse.
      timer2_(this, QStringLiteral("Timer2"), 10'000, Qt::PreciseTimer, [this] { Timer2Timer(); }) {
  BuildWindow();
  // The tick runs just after each whole second, where a bell's second begins.
  timer1_.AlignToWallClock();
  // Design-time state of the timers: the bell-off timer counts from the window's
  // creation, the tick waits for FormCreate.
  timer2_.SetEnabled(true);
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildWindow() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Тилора  "));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setFixedSize(792, 546);
  SetFont(client, 11, false, palette().color(QPalette::WindowText));
  SetBackground(client, InactiveCaptionText);
  setCentralWidget(client);

  // Menu.
  QMenuBar* menu = menuBar();
  menu->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* file = menu->addMenu(QStringLiteral("Файл"));
  file->setObjectName(QStringLiteral("N1"));
  BuildCalendarMenu(file);
  QAction* exit = file->addAction(QStringLiteral("Выход"));
  exit->setObjectName(QStringLiteral("N2"));
  connect(exit, &QAction::triggered, this, [this] { N2Click(); });
  QMenu* help = menu->addMenu(QStringLiteral("Справка"));
  help->setObjectName(QStringLiteral("Cghfdrf1"));
  QAction* about = help->addAction(QStringLiteral("О программе"));
  about->setObjectName(QStringLiteral("N3"));
  connect(about, &QAction::triggered, this, [this] { N3Click(); });

  // Port box.
  auto* panel1 = Place(new QFrame(client), QStringLiteral("Panel1"), 632, 3, 121, 30);
  panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
  panel1->setLineWidth(1);
  comboBox1_ = Place(new QComboBox(panel1), QStringLiteral("ComboBox1"), 16, 2, 57, 21);
  comboBox1_->setEditable(true);  // an editable combo box completes inline from its list
  comboBox1_->setInsertPolicy(QComboBox::NoInsert);
  comboBox1_->setEditText(QStringLiteral("<...>"));
  comboBox1_->setToolTip(QStringLiteral("Адрес текущего базового порта LPT"));
  connect(comboBox1_->lineEdit(), &QLineEdit::editingFinished, this, [this] { PortTextFinished(); });
  {
    QPalette palette = comboBox1_->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::ToolTipBase));
    comboBox1_->setPalette(palette);
  }
  auto* label1 = Place(new QLabel(QStringLiteral("порт"), panel1), QStringLiteral("Label1"), 81, 4, 28, 13);
  SetFont(label1, 11, true, Navy);

  // Clock.
  groupBox3_ = Place(new QGroupBox(client), QStringLiteral("GroupBox3"), 275, 1, 201, 29);
  auto* staticText155 = Place(new StaticText(QStringLiteral("Текущее время"), StaticText::Border::None, groupBox3_),
                              QStringLiteral("StaticText155"), 8, 7, 117, 20);
  SetFont(staticText155, 13, true, Purple);
  staticText155->FitWidth();
  staticText156_ = Place(new StaticText(QStringLiteral("00:00:00"), StaticText::Border::None, groupBox3_),
                         QStringLiteral("StaticText156"), 129, 7, 60, 20);
  SetFont(staticText156_, 13, true, Red);
  staticText156_->FitWidth();
  groupBox3_->hide();

  // The seven sheets.
  pageControl1_ = Place(new QTabWidget(client), QStringLiteral("PageControl1"), 8, 32, 777, 457);
  SetFont(pageControl1_, 13, true, Blue);
  {
    // The sheets themselves are in the button face colour, not the window's.
    QPalette palette = pageControl1_->palette();
    palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    pageControl1_->setPalette(palette);
  }
  BuildSheets();
  connect(pageControl1_, &QTabWidget::currentChanged, this, [this] { TableChanged(); });
  pageControl1_->setCurrentIndex(schedule::CustomSheet);

  // Indicator and mode buttons.
  shape1_ = Place(new Shape(client), QStringLiteral("Shape1"), 16, 504, 33, 25);
  shape1_->hide();

  auto button = [](bell::CaptionButton which, const char* caption, QWidget* parent, int left, int top,
                   int width, int height, const QColor& color) {
    auto* b = Place(new ColorCaptionButton(QString::fromUtf8(caption), parent),
                    Name("BitBtn", static_cast<int>(which) + 1), left, top, width, height);
    SetFont(b, 11, true, color);
    b->SetCaptionColor(color);
    return b;
  };
  using bell::CaptionButton;
  bitBtns_[4] = button(CaptionButton::BitBtn5, "Автоматический режим", client, 64, 494, 169, 22, Red);
  bitBtns_[3] = button(CaptionButton::BitBtn4, "Ручной режим", client, 64, 520, 169, 22, Black);

  groupBox2_ = Place(new QGroupBox(QStringLiteral("Автоматический режим"), client), QStringLiteral("GroupBox2"),
                     286, 492, 281, 51);
  SetFont(groupBox2_, 11, true, Red);
  bitBtns_[2] = button(CaptionButton::BitBtn3, "Ежедневный", groupBox2_, 11, 18, 113, 25, Red);
  bitBtns_[5] = button(CaptionButton::BitBtn6, "Произвольный", groupBox2_, 147, 18, 121, 25, Black);

  groupBox1_ = Place(new QGroupBox(QStringLiteral("Ручной режим"), client), QStringLiteral("GroupBox1"), 304,
                     492, 249, 51);
  SetFont(groupBox1_, 11, true, Red);
  bitBtns_[0] = button(CaptionButton::BitBtn1, "ON", groupBox1_, 16, 18, 75, 25, Black);
  bitBtns_[1] = button(CaptionButton::BitBtn2, "OFF", groupBox1_, 150, 18, 75, 25, Red);
  groupBox1_->hide();

  connect(bitBtns_[0], &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(bitBtns_[1], &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(bitBtns_[2], &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(bitBtns_[3], &QPushButton::clicked, this, [this] { BitBtn4Click(); });
  connect(bitBtns_[4], &QPushButton::clicked, this, [this] { BitBtn5Click(); });
  connect(bitBtns_[5], &QPushButton::clicked, this, [this] { BitBtn6Click(); });

  auto* button1 = Place(new QPushButton(QStringLiteral("Сохранить настройки"), client), QStringLiteral("Button1"),
                        609, 508, 145, 23);
  SetFont(button1, 11, true, palette().color(QPalette::WindowText));
  connect(button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  // Fixed size: the window is as large as the menu bar and the client area.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  move(236, 245);
}

void TForm1::BuildSheets() {
  for (int sheet = 0; sheet < schedule::SheetCount; ++sheet) {
    auto* tab = new QWidget;
    tab->setObjectName(Name("TabSheet", sheet + 1));
    if (sheet == 0) SetFont(tab, 13, true, Silver);
    pageControl1_->addTab(tab, QString::fromUtf8(schedule::SheetNames[sheet]));

    for (int side = 0; side < 2; ++side) {
      const PanelLayout& layout = side == 0 ? LeftPanel : RightPanel;
      auto* panel = Place(new QFrame(tab), Name("Panel", 2 + 2 * sheet + side), side == 0 ? 8 : 392, 8, 369, 401);
      panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
      panel->setLineWidth(1);
      SetBackground(panel, InactiveCaptionText);

      // Static texts of a sheet are numbered from 22 * sheet + 1: the left panel's
      // nine row labels and two heads, then the right panel's.
      const int firstText = 22 * sheet + 1 + 11 * side;
      for (int r = 1; r <= 9; ++r) {
        auto* label = Place(new StaticText(QString::number(r + 9 * side), StaticText::Border::Sunken, panel),
                            Name("StaticText", firstText + r - 1), 32, 40 + 40 * (r - 1), 313, 33);
        SetFont(label, 24, true, Blue);
      }
      auto* startHead = Place(new StaticText(QStringLiteral("Начало"), StaticText::Border::None, panel),
                              Name("StaticText", firstText + 9), 96, 16, 60, 20);
      auto* endHead = Place(new StaticText(QStringLiteral("Конец"), StaticText::Border::None, panel),
                            Name("StaticText", firstText + 10), layout.endHeadLeft, 16, 49, 20);
      SetFont(startHead, 13, true, Purple);
      SetFont(endHead, 13, true, Purple);
      startHead->FitWidth();
      endHead->FitWidth();

      // Created after the labels, so they lie on top of them and tab row by row.
      for (int r = 1; r <= 9; ++r) {
        const int row = r + 9 * side;
        const int n = RowNumber(sheet, row);
        const int y = 40 * (r - 1);
        for (const int k : {StartPicker(n), EndPicker(n)}) {
          const bool start = k == StartPicker(n);
          auto* picker = Place(new TimePicker(panel), Name("DateTimePicker", k),
                               start ? layout.startLeft : layout.endLeft[r - 1], 44 + y, 89, 24);
          QPalette palette = picker->palette();
          for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, MoneyGreen);
          picker->setPalette(palette);
          if (start && row == 1) SetFont(picker, 13, true, Red);
          if (start && row == 4) SetFont(picker, 13, true, Aqua);
          picker->setEnabled(false);
          connect(picker, &TimePicker::ValueChanged, this, [this] { TableChanged(); });
          pickers_[k - 1] = picker;
        }
      }
      for (int r = 1; r <= 9; ++r) {
        const int n = RowNumber(sheet, r + 9 * side);
        auto* box = Place(new QCheckBox(QStringLiteral("Вкл"), panel), Name("CheckBox", n), layout.boxLeft,
                          layout.boxTop[r - 1], 57, 17);
        SetFont(box, 13, true, Teal);
        // toggled: on every change of state, by the operator or from code, and
        // never when the box is set to the state it already has.
        connect(box, &QCheckBox::toggled, this, [this, n] {
          TableChanged();
          CheckBoxClick(n);
        });
        boxes_[n - 1] = box;
      }
    }
  }
}

template <class Action>
void TForm1::Guarded(Action&& action) {
  // No error may cross Qt's event dispatch: it is shown, and the rest of the
  // handler is skipped.
  std::string message;
  try {
    action();
    return;
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
    message = "Unknown error";
  }
  messageBoxes_.Show(message + ".", AppTitle, MessageBoxes::Icon::Critical);
}

void TForm1::FormCreate() {
  // The school calendar before everything else, so that the bell follows it from the
  // first tick, even one started by hand after a later step failed.
  const std::string calendarProblems = LoadCalendar();
  Guarded([this] {
    // 1. The one port connection, and the bell logic over it.
    connection_ = new lpt::TLptPortConnection(platform_);
    bell_ = std::make_unique<bell::BellController>(*this, *connection_, clock_, &calendar_);

    // 2. A connection that is not ready is reported once; the quit is posted and
    //    the remaining steps still run.
    if (!connection_->IsReady()) {
      const std::uint32_t code = platform_.GetLastError();
      messageBoxes_.ShowPortError(DriverErrorText + std::to_string(code), code);
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      quitRequested_ = true;
    }

    // 3. The ports present now.
    FillPortList();

    // 4. First start: the file is created from the design-time rows.
    // 5. The timetable from the file.
    if (!CreateAndLoadSchedule()) return;

    // 6. Bell line off.
    connection_->WritePort(SelectedPortCode(), lpt::RegData, lpt::LineLow);

    // 7 to 12. The design-time look, set once more.
    using bell::CaptionButton;
    using bell::Element;
    SetShown(Element::Shape1, false);
    SetCaptionRed(CaptionButton::BitBtn1, false);
    SetCaptionRed(CaptionButton::BitBtn2, true);
    SetCaptionRed(CaptionButton::BitBtn4, false);
    SetCaptionRed(CaptionButton::BitBtn5, true);
    SetShown(Element::GroupBox1, false);
    SetShown(Element::GroupBox2, true);
    SetCaptionRed(CaptionButton::BitBtn3, true);
    SetCaptionRed(CaptionButton::BitBtn6, false);

    // 13. The tick.
    timer1_.SetEnabled(true);
    // 14. The clock.
    SetShown(Element::GroupBox3, true);
  });
  // No timer has fired yet: the boxes of step 2 end the program, and the tick
  // first runs in the message loop of the boxes below or the program's own.
  Guarded([this] {
    if (started_) started_(*this);
  });
  if (shortTimetable_) messageBoxes_.ShowTimetableError(shortTimetable_->box, shortTimetable_->fault, false);
  // What could not be read from the calendar, said once, while the tick already runs;
  // not when the program is about to end anyway.
  if (!calendarProblems.empty() && !quitRequested_)
    messageBoxes_.Show(calendarProblems, AppTitle, MessageBoxes::Icon::Warning);
}

void TForm1::FillPortList() { lpt::FillPortList(*connection_, *this); }

void TForm1::LoadTodayLessons(schedule::TodayLessonsTable& todayLessons) {
  schedule::LoadTodayLessons(*this, clock_, todayLessons, &calendar_);
}

// These two raise their input/output errors to the caller, whose guard shows them.
void TForm1::SaveSchedule() { scheduleFile_.Save(*this); }

void TForm1::LoadSchedule() { scheduleFile_.Load(*this); }

bool TForm1::CreateAndLoadSchedule() {
  auto step = schedule::TimetableStep::Create;
  try {
    scheduleFile_.CreateIfMissing(*this);
    step = schedule::TimetableStep::Load;
    LoadSchedule();
    return true;
  } catch (const schedule::InOutError& error) {
    const int rows = step == schedule::TimetableStep::Load ? scheduleFile_.RowsLoaded() : 0;
    const std::string box = std::string(error.what()) + ".";
    const std::string fault = schedule::TimetableFaultText(scheduleFile_.FileName(), error, step, rows);
    if (rows == 0) {
      messageBoxes_.ShowTimetableError(box, fault, true);
      return false;
    }
    // The box waits until the tick runs, or nothing would ring behind it.
    shortTimetable_ = ShortTimetable{box, fault};
    return true;
  }
}

void TForm1::Timer1Timer() {
  Guarded([this] {
    if (!bell_) return;
    bell_->Timer1Timer();
    if (schedule::DayOf(bell_->LastTickTime()) != exceptionShownFor_) ShowTodayException();  // a new day
  });
}

void TForm1::RingBell() {
  Guarded([this] {
    if (bell_) bell_->RingBell();
  });
}

void TForm1::Timer2Timer() {
  Guarded([this] {
    if (bell_) bell_->Timer2Timer();
  });
}

void TForm1::BitBtn1Click() {
  Guarded([this] {
    if (bell_) bell_->BitBtn1Click();
  });
}
void TForm1::BitBtn2Click() {
  Guarded([this] {
    if (bell_) bell_->BitBtn2Click();
  });
}
void TForm1::BitBtn3Click() {
  Guarded([this] {
    if (bell_) bell_->BitBtn3Click();
  });
}
void TForm1::BitBtn4Click() {
  Guarded([this] {
    if (bell_) bell_->BitBtn4Click();
  });
}
void TForm1::BitBtn5Click() {
  Guarded([this] {
    if (bell_) bell_->BitBtn5Click();
  });
}
void TForm1::BitBtn6Click() {
  Guarded([this] {
    if (bell_) bell_->BitBtn6Click();
  });
}

void TForm1::Button1Click() {
  Guarded([this] {
    SaveSchedule();
    LoadSchedule();
    if (onSaved_) onSaved_();
  });
}

void TForm1::N2Click() {
  Guarded([this] { close(); });
}

void TForm1::N3Click() {
  Guarded([this] {
    if (!form2_) return;
    form2_->show();
    form2_->raise();
    form2_->activateWindow();
  });
}

void TForm1::CheckBoxClick(int n) {
  Guarded([this, n] {
    const bool checked = boxes_[n - 1]->isChecked();
    pickers_[StartPicker(n) - 1]->setEnabled(checked);
    pickers_[EndPicker(n) - 1]->setEnabled(checked);
  });
}

void TForm1::closeEvent(QCloseEvent* event) {
  Guarded([this] { SwitchOffAtExit(); });
  event->accept();
}

void TForm1::SwitchOffAtExit() {
  // The timers go first, so that no tick raises the line again between this write
  // and the end of the event loop. A ringing bell must not ring on after the
  // program has gone; nothing else happens at exit (no save, the connection stays).
  timer1_.SetEnabled(false);
  timer2_.SetEnabled(false);
  if (connection_ && connection_->IsReady()) bell_->SwitchLineOff();
}

// The schedule book.

schedule::TDateTime TForm1::PickerValue(int picker) const { return pickers_[picker - 1]->Value(); }

void TForm1::SetPickerTimeOfDay(int picker, double timeOfDay) { pickers_[picker - 1]->SetTimeOfDay(timeOfDay); }

bool TForm1::IsPickerEnabled(int picker) const { return pickers_[picker - 1]->isEnabledTo(nullptr); }

bool TForm1::IsChecked(int box) const { return boxes_[box - 1]->isChecked(); }

void TForm1::SetChecked(int box, bool checked) { boxes_[box - 1]->setChecked(checked); }

void TForm1::SetActivePage(int sheet) {
  if (pageControl1_->currentIndex() != sheet) pageControl1_->setCurrentIndex(sheet);
}

int TForm1::ActivePage() const { return pageControl1_->currentIndex(); }

// The bell surface.

ColorCaptionButton* TForm1::BitBtn(bell::CaptionButton button) const {
  return bitBtns_[static_cast<std::size_t>(button)];
}

bool TForm1::IsCaptionRed(bell::CaptionButton button) const { return BitBtn(button)->CaptionColor() == Red; }

void TForm1::SetCaptionRed(bell::CaptionButton button, bool red) { BitBtn(button)->SetCaptionColor(red ? Red : Black); }

namespace {
QWidget* ElementWidget(bell::Element element, QWidget* shape1, QWidget* g1, QWidget* g2, QWidget* g3) {
  switch (element) {
    case bell::Element::Shape1: return shape1;
    case bell::Element::GroupBox1: return g1;
    case bell::Element::GroupBox2: return g2;
    case bell::Element::GroupBox3: return g3;
  }
  return shape1;
}
}  // namespace

void TForm1::SetShown(bell::Element element, bool shown) {
  ElementWidget(element, shape1_, groupBox1_, groupBox2_, groupBox3_)->setVisible(shown);
}

bool TForm1::IsShown(bell::Element element) const {
  // The control's own Visible setting, whether or not the window is on screen yet.
  return !ElementWidget(element, shape1_, groupBox1_, groupBox2_, groupBox3_)->isHidden();
}

void TForm1::SetClockCaption(const std::string& text) {
  // Every row step of every tick sets the caption, nearly always to the text it
  // already shows: only a new text is converted and handed to the label.
  if (text == clockCaption_) return;
  clockCaption_ = text;
  staticText156_->SetAutoSizedCaption(QString::fromStdString(text));
}

lpt::PortCode TForm1::SelectedPortCode() const {
  // The entry last chosen, never the text being typed: a key pressed by mistake
  // while the box has the focus ("$3787") must not send the next bell elsewhere.
  const int selected = comboBox1_->currentIndex();
  return lpt::SelectedPortCode(selected >= 0 ? comboBox1_->itemText(selected).toStdString() : std::string());
}

void TForm1::PortTextFinished() {
  // A listed label, typed whole (or completed, or in other letters, which the box
  // itself already took as that entry) and finished, is chosen; any other text gives
  // way to the entry chosen before, so the finished box always shows where the bell
  // goes.
  const int typed = comboBox1_->findText(comboBox1_->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (typed >= 0) comboBox1_->setCurrentIndex(typed);
  const int selected = comboBox1_->currentIndex();
  comboBox1_->setEditText(selected >= 0 ? comboBox1_->itemText(selected) : QString());
}

// The port box.

void TForm1::Clear() { comboBox1_->clear(); }

void TForm1::SetText(const std::string& text) { comboBox1_->setEditText(QString::fromStdString(text)); }

void TForm1::AddItem(const std::string& label) {
  // Qt makes the first entry of an empty list current, and so its text; the list
  // changes the text only when SelectFirst asks for it.
  const QString text = comboBox1_->currentText();
  comboBox1_->addItem(QString::fromStdString(label));
  comboBox1_->setEditText(text);
}

int TForm1::Count() const { return comboBox1_->count(); }

void TForm1::SelectFirst() {
  comboBox1_->setCurrentIndex(0);
  comboBox1_->setEditText(comboBox1_->itemText(0));
}

// The school calendar.

void TForm1::BuildCalendarMenu(QMenu* file) {
  QAction* calendar = file->addAction(QStringLiteral("Календарь…"));
  calendar->setObjectName(QStringLiteral("N4"));
  connect(calendar, &QAction::triggered, this, [this] { N4Click(); });
  n5_ = file->addAction(QStringLiteral("Сегодня без звонков"));
  n5_->setObjectName(QStringLiteral("N5"));
  n5_->setCheckable(true);
  connect(n5_, &QAction::triggered, this, [this](bool checked) { N5Click(checked); });
  file->addSeparator();
  // The check mark follows the day even while the tick is stopped (manual mode).
  connect(file, &QMenu::aboutToShow, this, [this] { ShowTodayException(); });
}

std::string TForm1::LoadCalendar() {
  // Nothing here stops the start: a calendar that cannot be read leaves the week as
  // it is, and its lines that cannot be read are left out and reported.
  std::string problems;
  try {
    calendar_ = schedule::Calendar::Parse(calendarFile_.ReadText());
  } catch (const std::exception& error) {
    problems = std::string(error.what()) + ". Календарь не действует, звонки идут по дням недели.";
  }
  ShowTodayException();
  const std::vector<std::string> errors = calendar_.Errors();
  if (errors.empty()) return problems;
  problems = "Строки файла " + calendarFile_.FileName() + ", которые не удалось прочитать (они не действуют):";
  constexpr std::size_t Shown = 20;
  for (std::size_t i = 0; i < errors.size() && i < Shown; ++i) problems += "\n" + errors[i];
  if (errors.size() > Shown) problems += "\n… и ещё " + std::to_string(errors.size() - Shown);
  return problems;
}

void TForm1::TableChanged() {
  if (bell_) bell_->SurfaceChanged();
}

void TForm1::ShowTodayException() {
  TableChanged();  // the calendar changed, or the day did
  const schedule::TDateTime now = clock_.Now();
  exceptionShownFor_ = schedule::DayOf(now);
  ShowClockToolTip();
  const schedule::CalendarEntry* entry = calendar_.EntryOn(exceptionShownFor_);
  n5_->setChecked(entry && entry->quiet);
}

void TForm1::SetClockState(const std::string& text) {
  clockState_ = text;
  ShowClockToolTip();
}

void TForm1::ShowClockToolTip() {
  // The clock's state and today's note, each on its own line when there is one.
  std::string tip = clockState_;
  if (const std::string exception = calendar_.Describe(clock_.Now()); !exception.empty())
    tip += (tip.empty() ? "" : "\n") + std::string("сегодня: ") + exception;
  staticText156_->setToolTip(QString::fromStdString(tip));
}

void TForm1::N4Click() {
  Guarded([this] {
    // The file as it is now: hand edits made since the start are shown and kept.
    const std::string before = calendarFile_.ReadText();
    CalendarDialog dialog(
        schedule::Calendar::Parse(before), schedule::DayOf(clock_.Now()),
        [this, &before](const schedule::Calendar& edited) {
          bool saved = false;
          Guarded([&] {
            calendarFile_.Replace(before, edited.Text());
            calendar_ = edited;
            saved = true;
            if (onCalendarChanged_) onCalendarChanged_("календарь сохранён", before, edited.Text());
          });
          ShowTodayException();
          return saved;
        },
        this);
    dialog.exec();
  });
}

void TForm1::N5Click(bool quiet) {
  Guarded([this, quiet] {
    const std::string before = calendarFile_.ReadText();
    schedule::Calendar calendar = schedule::Calendar::Parse(before);
    calendar.SetQuiet(schedule::DayOf(clock_.Now()), quiet);
    const std::string after = calendar.Text();
    if (after != before) calendarFile_.Replace(before, after);
    calendar_ = std::move(calendar);
    if (onCalendarChanged_)
      onCalendarChanged_(quiet ? "«Сегодня без звонков» включено" : "«Сегодня без звонков» выключено", before, after);
  });
  ShowTodayException();  // also puts the check mark back when the change failed
}

}  // namespace tilora::ui
