// The main window as designed: where every control sits, its caption, and the
// fonts and colours that carry meaning.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include "tests/ui/WindowFixture.h"
#include "ui/ColorCaptionButton.h"
#include "ui/StaticText.h"
#include "ui/TimePicker.h"

namespace tilora::ui::testing {
namespace {

using bell::CaptionButton;
using schedule::PickerDate;

// Each test starts from a window that SetUp has already started, so the tests only read the
// controls or click them.
class Layout : public WindowFixture {
 protected:
  void SetUp() override { Start(); }

  // Returns a control as a plain QWidget, so one table or loop can mix panels, labels, buttons and
  // pickers. Use Find with the exact class where a member of that class is needed.
  QWidget* Widget(const QString& name) const { return Find<QWidget>(name); }
};

// The casts are tried in turn. None of these Qt classes derives from another, so their order does
// not matter, and a check box is caught as a QAbstractButton. The fallback differs from an empty
// caption, which GroupBox3 really has, so an object of some other class fails the comparison
// visibly.
QString Caption(const QObject* object) {
  if (auto* button = qobject_cast<const QAbstractButton*>(object)) return button->text();
  if (auto* label = qobject_cast<const QLabel*>(object)) return label->text();
  if (auto* group = qobject_cast<const QGroupBox*>(object)) return group->title();
  if (auto* action = qobject_cast<const QAction*>(object)) return action->text();
  if (auto* menu = qobject_cast<const QMenu*>(object)) return menu->title();
  return QStringLiteral("<no caption>");
}

// left and top count from the parent's corner, as QWidget::pos() does. BitBtn3 at (11, 18) in
// GroupBox2 at (286, 492) is therefore at (297, 510) in the client area.
struct Placement {
  const char* name;
  const char* parent;
  int left, top, width, height;
  bool sizesToText = false;  // static texts that widen for fonts wider than the design's
};

TEST_F(Layout, OneOffControlsSitWhereDesigned) {
  // GroupBox1 and GroupBox2 overlap on purpose of the table: both start at top 492, and 304..553
  // lies within 286..567. Position and size are compared whether or not a control is shown.
  const Placement table[] = {
      {"Panel1", "ClientArea", 632, 3, 121, 30},
      {"ComboBox1", "Panel1", 16, 2, 57, 21},
      {"Label1", "Panel1", 81, 4, 28, 13},
      {"GroupBox3", "ClientArea", 275, 1, 201, 29},
      {"StaticText155", "GroupBox3", 8, 7, 117, 20, true},
      {"StaticText156", "GroupBox3", 129, 7, 60, 20, true},
      {"PageControl1", "ClientArea", 8, 32, 777, 457},
      {"Shape1", "ClientArea", 16, 504, 33, 25},
      {"BitBtn5", "ClientArea", 64, 494, 169, 22},
      {"BitBtn4", "ClientArea", 64, 520, 169, 22},
      {"GroupBox2", "ClientArea", 286, 492, 281, 51},
      {"BitBtn3", "GroupBox2", 11, 18, 113, 25},
      {"BitBtn6", "GroupBox2", 147, 18, 121, 25},
      {"GroupBox1", "ClientArea", 304, 492, 249, 51},
      {"BitBtn1", "GroupBox1", 16, 18, 75, 25},
      {"BitBtn2", "GroupBox1", 150, 18, 75, 25},
      {"Button1", "ClientArea", 609, 508, 145, 23},
  };
  for (const Placement& expected : table) {
    SCOPED_TRACE(expected.name);
    QWidget* widget = Widget(expected.name);
    // Ends the test on a missing control, because the lines below dereference the pointer.
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), expected.parent);
    EXPECT_EQ(widget->pos(), QPoint(expected.left, expected.top));
    // The design width is only a lower bound for these texts; the height must still match exactly.
    if (expected.sizesToText) {
      EXPECT_GE(widget->width(), expected.width);
      EXPECT_EQ(widget->height(), expected.height);
    } else {
      EXPECT_EQ(widget->size(), QSize(expected.width, expected.height));
    }
  }

  // The client area, below the menu bar, and a window that cannot be resized.
  QWidget* client = form->centralWidget();
  EXPECT_EQ(client->objectName(), "ClientArea");
  EXPECT_EQ(client->size(), QSize(792, 546));
  // Brings the window to its own size hint before its limits and height are read.
  form->adjustSize();
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  // The menu bar's height depends on style and font, so it is asked for; only the 546 of the
  // client area is fixed.
  EXPECT_EQ(form->height(), form->menuBar()->sizeHint().height() + 546);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(form->pos(), QPoint(236, 245));
}

// A row of a panel as designed: the label, both pickers and the box.
struct RowPlacement {
  int row;         // 1..18 within the sheet
  // Each sheet has 22 texts: 1..9 are rows 1..9, 10 and 11 the left heads, 12..20 rows 10..18, 21
  // and 22 the right heads. Row 10 of sheet 2 is thus StaticText56 (44 + 12).
  int text;        // the label's static text, counted from 22 * sheet
  // These are stored, not computed, because the columns differ slightly: row 1's end picker is at
  // 172 but row 4's at 168, and boxes start at 48 in the left panel but at 47 in the right.
  int startLeft, endLeft, boxLeft, boxTop;
};

TEST_F(Layout, SampledRowsOfEverySheetSitWhereDesigned) {
  // The first, fourth and last rows of the left panel, then the first and last of the right one.
  const RowPlacement rows[] = {
      {1, 1, 72, 172, 272, 48},    {4, 4, 72, 168, 272, 168},   {9, 9, 72, 168, 272, 368},
      {10, 12, 80, 176, 280, 47},  {18, 20, 80, 176, 280, 367},
  };
  auto* pageControl = Find<QTabWidget>("PageControl1");
  for (int sheet = 0; sheet < schedule::SheetCount; ++sheet) {
    QWidget* tab = Widget(QStringLiteral("TabSheet%1").arg(sheet + 1));
    ASSERT_EQ(pageControl->widget(sheet), tab);
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE("sheet " + std::to_string(sheet) + " side " + std::to_string(side));
      // Panel1 lies outside the sheets, so theirs count from 2, two to a sheet: sheet 3, side 1 is
      // Panel9.
      QWidget* panel = Widget(QStringLiteral("Panel%1").arg(2 + 2 * sheet + side));
      ASSERT_NE(panel, nullptr);
      EXPECT_EQ(panel->parentWidget(), tab);
      EXPECT_EQ(panel->geometry(), QRect(side == 0 ? 8 : 392, 8, 369, 401));
      // The number of the panel's first column head; the second follows it. Sheet 0 gives 10 and
      // 21, and the right side of sheet 6 gives 132 + 10 + 11 = 153, so its second head is 154.
      const int heads = 22 * sheet + 10 + 11 * side;
      EXPECT_EQ(Widget(QStringLiteral("StaticText%1").arg(heads))->pos(), QPoint(96, 16));
      EXPECT_EQ(Widget(QStringLiteral("StaticText%1").arg(heads + 1))->pos(), QPoint(side == 0 ? 205 : 248, 16));
    }
    for (const RowPlacement& expected : rows) {
      SCOPED_TRACE("sheet " + std::to_string(sheet) + " row " + std::to_string(expected.row));
      // n runs on through all the sheets and ties a row's controls together: box n goes with
      // pickers 2n - 1 and 2n, so box 20 has pickers 39 and 40.
      const int n = schedule::RowNumber(sheet, expected.row);
      // Nine rows to a panel, 40 px apart, starting again at the top for row 10. Row 18 gives 40 *
      // (17 % 9) = 320, so its pickers are at top 364.
      const int y = 40 * ((expected.row - 1) % 9);
      QWidget* panel = Widget(QStringLiteral("Panel%1").arg(2 + 2 * sheet + (expected.row > 9 ? 1 : 0)));
      QWidget* label = Widget(QStringLiteral("StaticText%1").arg(22 * sheet + expected.text));
      QWidget* start = Widget(QStringLiteral("DateTimePicker%1").arg(2 * n - 1));
      QWidget* end = Widget(QStringLiteral("DateTimePicker%1").arg(2 * n));
      QWidget* box = Widget(QStringLiteral("CheckBox%1").arg(n));
      for (QWidget* widget : {label, start, end, box}) {
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), panel) << widget->objectName().toStdString();
      }
      EXPECT_EQ(label->geometry(), QRect(32, 40 + y, 313, 33));
      // The caption counts within the sheet, so it matches neither n nor the label's own number:
      // StaticText12 shows 10.
      EXPECT_EQ(Caption(label), QString::number(expected.row));
      EXPECT_EQ(start->geometry(), QRect(expected.startLeft, 44 + y, 89, 24));
      EXPECT_EQ(end->geometry(), QRect(expected.endLeft, 44 + y, 89, 24));
      EXPECT_EQ(box->geometry(), QRect(expected.boxLeft, expected.boxTop, 57, 17));
    }
  }
}

TEST_F(Layout, CaptionsAsDesigned) {
  const std::pair<const char*, const char*> captions[] = {
      {"BitBtn1", "ON"},
      {"BitBtn2", "OFF"},
      {"BitBtn3", "Ежедневный"},
      {"BitBtn4", "Ручной режим"},
      {"BitBtn5", "Автоматический режим"},
      {"BitBtn6", "Произвольный"},
      {"Button1", "Сохранить настройки"},
      {"GroupBox1", "Ручной режим"},
      {"GroupBox2", "Автоматический режим"},
      {"GroupBox3", ""},
      {"Label1", "порт"},
      {"StaticText155", "Текущее время"},
      {"StaticText156", "00:00:00"},
      {"StaticText10", "Начало"},
      {"StaticText11", "Конец"},
      {"StaticText21", "Начало"},
      {"StaticText154", "Конец"},
      {"CheckBox126", "Вкл"},
      {"N1", "Файл"},
      {"N2", "Выход"},
      {"Cghfdrf1", "Справка"},
      {"N3", "О программе"},
  };
  for (const auto& [name, caption] : captions) {
    SCOPED_TRACE(name);
    // Looked up as QObject because the table also names menu commands, and a QAction is not a
    // QWidget.
    const QObject* object = form->findChild<QObject*>(name);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Caption(object), QString::fromUtf8(caption));
  }
  // The two trailing spaces are part of the expected title.
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Тилора  "));

  auto* pageControl = Find<QTabWidget>("PageControl1");
  const char* tabs[] = {"Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота", "Произвольный"};
  ASSERT_EQ(pageControl->count(), 7);
  for (int sheet = 0; sheet < 7; ++sheet) EXPECT_EQ(pageControl->tabText(sheet), QString::fromUtf8(tabs[sheet]));

  // Menu order: "Файл" with "Выход", then "Справка" with "О программе".
  const QList<QAction*> menus = form->menuBar()->actions();
  // Must hold before the two entries are indexed below.
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->menu()->objectName(), "N1");
  EXPECT_EQ(menus[1]->menu()->objectName(), "Cghfdrf1");

  auto* comboBox = Find<QComboBox>("ComboBox1");
  EXPECT_TRUE(comboBox->isEditable());
  EXPECT_NE(comboBox->completer(), nullptr);
  EXPECT_EQ(comboBox->toolTip(), QStringLiteral("Адрес текущего базового порта LPT"));
}

// Names the Active group explicitly, so the answer does not depend on whether the widget is
// enabled or its window has the focus.
QColor TextColor(const QWidget* widget) { return widget->palette().color(QPalette::Active, QPalette::WindowText); }

TEST_F(Layout, FontsAndColoursThatCarryMeaning) {
  // The selection held in captions after start-up: automatic, daily, line off.
  const std::pair<CaptionButton, QColor> captions[] = {
      {CaptionButton::BitBtn1, Qt::black}, {CaptionButton::BitBtn2, QColor(255, 0, 0)},
      {CaptionButton::BitBtn3, QColor(255, 0, 0)}, {CaptionButton::BitBtn4, Qt::black},
      {CaptionButton::BitBtn5, QColor(255, 0, 0)}, {CaptionButton::BitBtn6, Qt::black},
  };
  for (const auto& [button, color] : captions) {
    SCOPED_TRACE(static_cast<int>(button) + 1);
    EXPECT_EQ(form->BitBtn(button)->CaptionColor(), color);
    EXPECT_TRUE(form->BitBtn(button)->font().bold());
  }

  // The clock in red, bold 13 px.
  QWidget* clock = Widget("StaticText156");
  EXPECT_EQ(TextColor(clock), QColor(255, 0, 0));
  EXPECT_TRUE(clock->font().bold());
  // pixelSize() is -1 for a font set in points, so this also requires a size set in pixels.
  EXPECT_EQ(clock->font().pixelSize(), 13);

  // Pickers: money green; the start pickers of rows 1 and 4 red and aqua, the rest
  // in their tab's colour (silver on Monday, blue elsewhere).
  for (int sheet = 0; sheet < schedule::SheetCount; ++sheet) {
    SCOPED_TRACE("sheet " + std::to_string(sheet));
    // A sheet has 36 pickers and row r starts at 36 * sheet + 2r - 1, so offsets 1, 7 and 3 are
    // the start pickers of rows 1, 4 and 2.
    TimePicker* row1 = form->DateTimePicker(36 * sheet + 1);
    TimePicker* row4 = form->DateTimePicker(36 * sheet + 7);
    TimePicker* other = form->DateTimePicker(36 * sheet + 3);
    EXPECT_EQ(row1->palette().color(QPalette::Active, QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(row4->palette().color(QPalette::Active, QPalette::Text), QColor(0, 255, 255));
    EXPECT_EQ(other->palette().color(QPalette::Active, QPalette::Text),
              sheet == 0 ? QColor(192, 192, 192) : QColor(0, 0, 255));
    for (TimePicker* picker : {row1, row4, other}) {
      // With no group given, color() uses the palette's current one. Row pickers are disabled
      // after start-up, so this checks the green of the disabled look, while the text colours
      // above are read from the Active group.
      EXPECT_EQ(picker->palette().color(QPalette::Base), QColor(192, 220, 192));
      EXPECT_EQ(picker->font().pixelSize(), 13);
      EXPECT_TRUE(picker->font().bold());
    }
    QWidget* label = Widget(QStringLiteral("StaticText%1").arg(22 * sheet + 1));
    EXPECT_EQ(TextColor(label), QColor(0, 0, 255));
    EXPECT_EQ(label->font().pixelSize(), 24);
    EXPECT_EQ(qobject_cast<StaticText*>(label)->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(TextColor(form->CheckBox(18 * sheet + 1)), QColor(0, 128, 128));
  }
  EXPECT_EQ(TextColor(Widget("StaticText155")), QColor(128, 0, 128));
  EXPECT_EQ(TextColor(Widget("Label1")), QColor(0, 0, 128));
}

TEST_F(Layout, EveryRowControlExistsByItsNameInItsSheet) {
  auto* pageControl = Find<QTabWidget>("PageControl1");
  // A row control sits in a panel and the panel in its tab, hence two steps up. indexOf() gives -1
  // for anything that is not a tab page, so a control nested differently fails the comparison.
  auto sheetOf = [pageControl](QWidget* widget) {
    return pageControl->indexOf(widget->parentWidget()->parentWidget());
  };
  for (int k = 1; k <= 2 * schedule::RowCount; ++k) {
    auto* picker = Find<TimePicker>(QStringLiteral("DateTimePicker%1").arg(k));
    ASSERT_NE(picker, nullptr) << k;
    EXPECT_EQ(picker, form->DateTimePicker(k));
    // Counting from 1 needs the - 1: picker 36 is still on sheet 0, 37 on sheet 1, and 252 on
    // sheet 6.
    EXPECT_EQ(sheetOf(picker), (k - 1) / 36) << k;
    EXPECT_EQ(picker->Value(), PickerDate) << k;
    EXPECT_FALSE(picker->isEnabled()) << k;
    EXPECT_EQ(picker->displayFormat(), "HH:mm:ss");
  }
  for (int n = 1; n <= schedule::RowCount; ++n) {
    auto* box = Find<QCheckBox>(QStringLiteral("CheckBox%1").arg(n));
    ASSERT_NE(box, nullptr) << n;
    EXPECT_EQ(box, form->CheckBox(n));
    EXPECT_EQ(sheetOf(box), (n - 1) / 18) << n;
    EXPECT_FALSE(box->isChecked()) << n;
  }
  // Seven sheets of 22 texts make 154; StaticText155 and StaticText156 belong to GroupBox3 and
  // would break sheetOf.
  for (int t = 1; t <= 154; ++t) {
    auto* text = Find<StaticText>(QStringLiteral("StaticText%1").arg(t));
    ASSERT_NE(text, nullptr) << t;
    EXPECT_EQ(sheetOf(text), (t - 1) / 22) << t;
  }
  // The loops prove that every number exists; the totals prove that there is no further picker or
  // box under another name.
  EXPECT_EQ(form->findChildren<TimePicker*>().size(), 252);
  EXPECT_EQ(form->findChildren<QCheckBox*>().size(), 126);
  // The custom sheet is in front when the window first shows.
  EXPECT_EQ(pageControl->currentWidget()->objectName(), "TabSheet7");
}

TEST_F(Layout, TickingARowBoxEnablesExactlyItsTwoPickersAndKeepsTheirValues) {
  // Rows on both sides of each kind of border: 9 and 10 between panels, 18 and 19 or 108 and 109
  // between sheets, 55 opening the fourth sheet, and 1 and 126 at the ends.
  for (const int n : {1, 9, 10, 18, 19, 55, 108, 109, 126}) {
    SCOPED_TRACE(n);
    const int start = 2 * n - 1, end = 2 * n;
    // Fractions of a day: 0.375 is 09:00 and 0.40625 is 09:45. Both are exact in binary, which
    // suits the exact comparisons below. They are set while the pickers are still disabled.
    form->SetPickerTimeOfDay(start, 0.375);
    form->SetPickerTimeOfDay(end, 0.40625);
    // click() toggles the box and runs its handler as a user's click would.
    form->CheckBox(n)->click();
    // Scanning all the pickers catches a neighbour enabled by a wrong index, and one left enabled
    // by an earlier round.
    for (int k = 1; k <= 2 * schedule::RowCount; ++k)
      ASSERT_EQ(form->IsPickerEnabled(k), k == start || k == end) << k;
    form->CheckBox(n)->click();
    EXPECT_FALSE(form->IsPickerEnabled(start));
    EXPECT_FALSE(form->IsPickerEnabled(end));
    EXPECT_EQ(form->PickerValue(start), PickerDate + 0.375);
    EXPECT_EQ(form->PickerValue(end), PickerDate + 0.40625);
    // Setting a box to the state it has runs no handler: the pickers stay as they are.
    form->DateTimePicker(start)->setEnabled(true);
    // The start picker was enabled by hand while its box is unticked. Had the handler run here, it
    // would have disabled the picker again.
    form->SetChecked(n, false);
    EXPECT_TRUE(form->IsPickerEnabled(start));
    // Put back by hand, since no handler does it; otherwise the scan for the next row would find
    // this picker enabled.
    form->DateTimePicker(start)->setEnabled(false);
  }
}

}  // namespace
}  // namespace tilora::ui::testing
