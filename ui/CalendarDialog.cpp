#include "ui/CalendarDialog.h"

#include <utility>

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "schedule/ScheduleBook.h"

namespace tilora::ui {
namespace {

using schedule::CalendarEntry;
using schedule::Day;

const QColor QuietBackground{255, 200, 200};
const QColor QuietText{160, 0, 0};
const QColor SheetBackground{200, 220, 255};
const QColor SheetText{0, 0, 128};

const QLocale Russian{QLocale::Russian, QLocale::Russia};

// Day numbers count from 30 December 1899.
QDate ToDate(Day day) { return QDate(1899, 12, 30).addDays(day); }
Day ToDay(const QDate& date) { return static_cast<Day>(QDate(1899, 12, 30).daysTo(date)); }

QString DateText(Day day) { return ToDate(day).toString(QStringLiteral("dd.MM.yyyy")); }

QString EntryText(const CalendarEntry& entry) {
  QString dates = DateText(entry.first);
  if (entry.last != entry.first) dates += QStringLiteral(" – ") + DateText(entry.last);
  return dates + QStringLiteral(": ") + QString::fromStdString(schedule::DescribeEntry(entry));
}

QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

CalendarDialog::CalendarDialog(schedule::Calendar calendar, Day today, SaveAction save, QWidget* parent)
    : QDialog(parent), calendar_(std::move(calendar)), save_(std::move(save)) {
  setObjectName(QStringLiteral("CalendarDialog"));
  setWindowTitle(QStringLiteral("Календарь"));
  setLocale(Russian);

  month_ = Named(new QCalendarWidget(this), "MonthCalendar");
  month_->setLocale(Russian);
  month_->setFirstDayOfWeek(Qt::Monday);
  month_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  // Saturday is a school day; Sunday is quiet unless an entry gives it a sheet.
  QTextCharFormat saturday;
  saturday.setForeground(palette().color(QPalette::Text));
  month_->setWeekdayTextFormat(Qt::Saturday, saturday);
  QTextCharFormat sunday;
  sunday.setForeground(Qt::gray);
  month_->setWeekdayTextFormat(Qt::Sunday, sunday);
  month_->setSelectedDate(ToDate(today));

  dayInfo_ = Named(new QLabel(this), "DayInfo");
  auto* legend = new QLabel(QStringLiteral("<span style='background:%1'>&nbsp;тихо&nbsp;</span> "
                                           "<span style='background:%2'>&nbsp;другой лист&nbsp;</span>")
                                .arg(QuietBackground.name(), SheetBackground.name()),
                            this);

  entries_ = Named(new QListWidget(this), "Entries");
  entries_->setSelectionMode(QAbstractItemView::SingleSelection);
  entries_->setMinimumWidth(320);

  firstDate_ = Named(new QDateEdit(ToDate(today), this), "FirstDate");
  lastDate_ = Named(new QDateEdit(ToDate(today), this), "LastDate");
  for (QDateEdit* edit : {firstDate_, lastDate_}) {
    edit->setLocale(Russian);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit->setDateRange(QDate(1900, 1, 1), QDate(9999, 12, 31));
    edit->setCalendarPopup(true);
  }
  kind_ = Named(new QComboBox(this), "Kind");
  kind_->addItem(QStringLiteral("тихо"));
  for (const char* sheet : schedule::SheetNames) kind_->addItem(QStringLiteral("лист ") + QString::fromUtf8(sheet));
  comment_ = Named(new QLineEdit(this), "Comment");
  comment_->setPlaceholderText(QStringLiteral("например, зимние каникулы"));

  auto* add = Button("AddEntry", QStringLiteral("Добавить"), this);
  change_ = Button("ChangeEntry", QStringLiteral("Изменить"), this);
  remove_ = Button("RemoveEntry", QStringLiteral("Удалить"), this);
  auto* saveButton = Button("SaveCalendar", QStringLiteral("Сохранить"), this);
  auto* cancel = Button("CancelCalendar", QStringLiteral("Отмена"), this);

  auto* dates = new QHBoxLayout;
  dates->addWidget(new QLabel(QStringLiteral("С"), this));
  dates->addWidget(firstDate_);
  dates->addWidget(new QLabel(QStringLiteral("по"), this));
  dates->addWidget(lastDate_);
  dates->addWidget(kind_, 1);
  auto* note = new QHBoxLayout;
  note->addWidget(new QLabel(QStringLiteral("Комментарий"), this));
  note->addWidget(comment_, 1);

  auto* left = new QVBoxLayout;
  left->addWidget(month_);
  left->addWidget(dayInfo_);
  left->addWidget(legend);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Записи (более поздняя главнее):"), this));
  right->addWidget(entries_);
  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addLayout(right);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {add, change_, remove_}) buttons->addWidget(button);
  buttons->addStretch();
  buttons->addWidget(saveButton);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(dates);
  layout->addLayout(note);
  layout->addLayout(buttons);

  connect(month_, &QCalendarWidget::currentPageChanged, this, [this] { MarkShownMonth(); });
  connect(month_, &QCalendarWidget::selectionChanged, this, [this] { ShowDayInfo(); });
  connect(month_, &QCalendarWidget::clicked, this, [this](const QDate& date) { DayClicked(date); });
  connect(month_, &QCalendarWidget::activated, this, [this](const QDate& date) { DayClicked(date); });
  connect(entries_, &QListWidget::itemSelectionChanged, this, [this] { EntrySelected(); });
  // The range never runs backwards: moving one end past the other takes it along.
  connect(firstDate_, &QDateEdit::dateChanged, this, [this](const QDate& date) {
    if (lastDate_->date() < date) lastDate_->setDate(date);
  });
  connect(lastDate_, &QDateEdit::dateChanged, this, [this](const QDate& date) {
    if (firstDate_->date() > date) firstDate_->setDate(date);
  });
  connect(add, &QPushButton::clicked, this, [this] { AddEntry(); });
  connect(change_, &QPushButton::clicked, this, [this] { ChangeEntry(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveEntry(); });
  connect(saveButton, &QPushButton::clicked, this, [this] { Save(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  ShowEntries(std::nullopt);
}

void CalendarDialog::ShowEntries(std::optional<std::size_t> selectLine) {
  {
    const QSignalBlocker blocker(entries_);
    entries_->clear();
    const auto& lines = calendar_.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].entry) continue;
      auto* item = new QListWidgetItem(EntryText(*lines[i].entry), entries_);
      item->setData(Qt::UserRole, static_cast<qulonglong>(i));
      if (selectLine == i) item->setSelected(true);
    }
  }
  const bool selected = SelectedLine().has_value();
  change_->setEnabled(selected);
  remove_->setEnabled(selected);
  MarkShownMonth();
  ShowDayInfo();
}

void CalendarDialog::MarkShownMonth() {
  month_->setDateTextFormat(QDate(), QTextCharFormat());  // clears every mark
  // The grid shows up to a week before the month and two weeks after it.
  const QDate first(month_->yearShown(), month_->monthShown(), 1);
  for (QDate date = first.addDays(-7); date <= first.addMonths(1).addDays(14); date = date.addDays(1)) {
    const CalendarEntry* entry = calendar_.EntryOn(ToDay(date));
    if (!entry) continue;
    QTextCharFormat format;
    format.setBackground(entry->quiet ? QuietBackground : SheetBackground);
    format.setForeground(entry->quiet ? QuietText : SheetText);
    format.setFontWeight(QFont::Bold);
    month_->setDateTextFormat(date, format);
  }
}

void CalendarDialog::ShowDayInfo() {
  const QDate date = month_->selectedDate();
  const CalendarEntry* entry = calendar_.EntryOn(ToDay(date));
  QString text = date.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(": ");
  if (entry) {
    text += QString::fromStdString(schedule::DescribeEntry(*entry));
  } else if (date.dayOfWeek() == Qt::Sunday) {
    text += QStringLiteral("воскресенье, без звонков");
  } else {
    text += QStringLiteral("по своему листу");
  }
  dayInfo_->setText(text);
}

void CalendarDialog::DayClicked(const QDate& date) {
  // A marked day selects the entry that holds for it; another day prepares a new
  // entry for itself.
  if (const auto line = calendar_.LineOn(ToDay(date))) {
    ShowEntries(line);
    EntrySelected();
    return;
  }
  entries_->clearSelection();
  firstDate_->setDate(date);
  lastDate_->setDate(date);
}

void CalendarDialog::EntrySelected() {
  const auto line = SelectedLine();
  change_->setEnabled(line.has_value());
  remove_->setEnabled(line.has_value());
  if (!line) return;
  EditEntry(*calendar_.Lines()[*line].entry);
}

void CalendarDialog::EditEntry(const CalendarEntry& entry) {
  // The last end first, so that the range is never reversed on the way.
  if (ToDate(entry.first) > lastDate_->date()) {
    lastDate_->setDate(ToDate(entry.last));
    firstDate_->setDate(ToDate(entry.first));
  } else {
    firstDate_->setDate(ToDate(entry.first));
    lastDate_->setDate(ToDate(entry.last));
  }
  kind_->setCurrentIndex(entry.quiet ? 0 : entry.sheet + 1);
  comment_->setText(QString::fromStdString(entry.comment));
}

CalendarEntry CalendarDialog::EditorEntry() const {
  CalendarEntry entry;
  entry.first = ToDay(firstDate_->date());
  entry.last = ToDay(lastDate_->date());
  entry.quiet = kind_->currentIndex() <= 0;
  entry.sheet = entry.quiet ? 0 : kind_->currentIndex() - 1;
  entry.comment = comment_->text().trimmed().toStdString();
  return entry;
}

std::optional<std::size_t> CalendarDialog::SelectedLine() const {
  const QList<QListWidgetItem*> selected = entries_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return static_cast<std::size_t>(selected.front()->data(Qt::UserRole).toULongLong());
}

void CalendarDialog::AddEntry() {
  calendar_.Add(EditorEntry());
  ShowEntries(calendar_.Lines().size() - 1);
  month_->setSelectedDate(firstDate_->date());
}

void CalendarDialog::ChangeEntry() {
  const auto line = SelectedLine();
  if (!line) return;
  calendar_.Replace(*line, EditorEntry());
  ShowEntries(line);
}

void CalendarDialog::RemoveEntry() {
  const auto line = SelectedLine();
  if (!line) return;
  calendar_.Remove(*line);
  ShowEntries(std::nullopt);
}

void CalendarDialog::Save() {
  if (save_(calendar_)) accept();
}

}  // namespace tilora::ui
