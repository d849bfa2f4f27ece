#include "ui/CalendarDialog.h"

#include <algorithm>
#include <utility>

#include <QAbstractListModel>
#include <QCalendarWidget>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "schedule/ScheduleBook.h"
#include "ui/DateField.h"

namespace tilora::ui {
namespace {

using schedule::CalendarEntry;
using schedule::Day;

const QColor QuietBackground{255, 200, 200};
const QColor QuietText{160, 0, 0};
const QColor SheetBackground{200, 220, 255};
const QColor SheetText{0, 0, 128};
const QColor TodayBackground{255, 236, 150};
const QColor NoticeText{176, 0, 0};

const QString Backwards = QStringLiteral("Конец диапазона раньше начала.");

const QLocale Russian{QLocale::Russian, QLocale::Russia};

// An ordinary entry, for the width of the list: it shows such lines whole.
const QString OrdinaryEntry = QStringLiteral("28.12.2026 – 08.01.2027: лист Произвольный, зимние каникулы");

// Day numbers count from 30 December 1899.
QDate ToDate(Day day) { return QDate(1899, 12, 30).addDays(day); }
Day ToDay(const QDate& date) { return static_cast<Day>(QDate(1899, 12, 30).daysTo(date)); }

QString DateText(Day day) { return ToDate(day).toString(QStringLiteral("dd.MM.yyyy")); }

QString EntryText(const CalendarEntry& entry) {
  QString dates = DateText(entry.first);
  if (entry.last != entry.first) dates += QStringLiteral(" – ") + DateText(entry.last);
  return dates + QStringLiteral(": ") + QString::fromStdString(schedule::DescribeEntry(entry));
}

QString LineNumber(std::size_t line) { return QStringLiteral("строка %1").arg(line + 1); }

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

// A label of `lines` wrapped lines whatever its text, so that a long text never
// makes the dialog grow or jump.
QLabel* FixedLabel(QLabel* label, int lines) {
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  label->setFixedHeight(lines * label->fontMetrics().lineSpacing() + 2 * label->margin() + 2);
  return label;
}

// A row as the list's style draws it; in a list whose rows are all one line high it
// is as wide as the list whatever its text, so that a long one is cut with "…"
// instead of running past the edge.
class RowLook final : public QStyledItemDelegate {
 public:
  explicit RowLook(QListView* list) : QStyledItemDelegate(list), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (list_->uniformItemSizes()) size.setWidth(1);
    return size;
  }

 private:
  const QListView* list_;
};

// A list that never scrolls sideways.
QListView* List(QListView* list, QAbstractItemModel* model) {
  list->setModel(model);
  list->setItemDelegate(new RowLook(list));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setResizeMode(QListView::Adjust);
  return list;
}

// Long rows wrap onto further lines; in a very long list every row is one line high
// instead, because finding each row's height would lay out the text of every row.
void FitRows(QListView* list) {
  const bool many = list->model()->rowCount() > CalendarDialog::ManyRows;
  if (list->uniformItemSizes() == many && list->wordWrap() == !many) return;
  list->setUniformItemSizes(many);
  list->setWordWrap(!many);
  list->setTextElideMode(many ? Qt::ElideRight : Qt::ElideNone);
}

}  // namespace

// The calendar's entries, or its lines that could not be read, as the rows of a
// list, in file order. A row's text is made when the list asks for it.
class CalendarLinesModel final : public QAbstractListModel {
 public:
  enum class Kind { Entries, BadLines };

  CalendarLinesModel(const schedule::Calendar& calendar, Kind kind, QObject* parent)
      : QAbstractListModel(parent), calendar_(calendar), kind_(kind) {
    Collect();
  }

  // The calendar changed: its rows afresh.
  void Reload() {
    beginResetModel();
    Collect();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const std::size_t line = LineAt(index.row());
    const schedule::CalendarLine& text = calendar_.Lines()[line];
    if (kind_ == Kind::Entries) {
      if (role == Qt::DisplayRole) return EntryText(*text.entry);
      if (role == Qt::ToolTipRole) return LineNumber(line) + QStringLiteral(": ") + QString::fromStdString(text.text);
      return {};
    }
    const QString shown = LineNumber(line) + QStringLiteral(": «") + QString::fromStdString(text.text) +
                          QStringLiteral("» — ") + QString::fromStdString(text.error);
    if (role == Qt::DisplayRole) return shown;
    // Cut to one line in a very long list: whole in its tooltip.
    if (role == Qt::ToolTipRole && rowCount() > CalendarDialog::ManyRows) return shown;
    return {};
  }

  std::size_t LineAt(int row) const { return lines_[static_cast<std::size_t>(row)]; }

  // The row of the calendar's line `line`, if it is listed here.
  std::optional<int> RowOf(std::size_t line) const {
    const auto found = std::lower_bound(lines_.begin(), lines_.end(), line);
    if (found == lines_.end() || *found != line) return std::nullopt;
    return static_cast<int>(found - lines_.begin());
  }

 private:
  void Collect() {
    lines_.clear();
    const auto& lines = calendar_.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (kind_ == Kind::Entries ? lines[i].entry.has_value() : !lines[i].error.empty()) lines_.push_back(i);
    }
  }

  const schedule::Calendar& calendar_;
  const Kind kind_;
  std::vector<std::size_t> lines_;  // the calendar's line of each row, ascending
};

CalendarDialog::CalendarDialog(schedule::Calendar calendar, Day today, SaveAction save, QWidget* parent)
    : QDialog(parent),
      calendar_(std::move(calendar)),
      savedText_(calendar_.Text()),
      today_(today),
      save_(std::move(save)) {
  setObjectName(QStringLiteral("CalendarDialog"));
  setWindowTitle(QStringLiteral("Календарь"));
  setLocale(Russian);

  month_ = Named(new QCalendarWidget(this), "MonthCalendar");
  month_->setLocale(Russian);
  month_->setFirstDayOfWeek(Qt::Monday);
  month_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  month_->setDateRange(QDate(1900, 1, 1), QDate(9999, 12, 31));
  // Saturday is a school day; Sunday is quiet unless an entry gives it a sheet.
  QTextCharFormat saturday;
  saturday.setForeground(palette().color(QPalette::Text));
  month_->setWeekdayTextFormat(Qt::Saturday, saturday);
  QTextCharFormat sunday;
  sunday.setForeground(Qt::gray);
  month_->setWeekdayTextFormat(Qt::Sunday, sunday);
  month_->setSelectedDate(ToDate(today));

  dayInfo_ = FixedLabel(Named(new QLabel(this), "DayInfo"), 2);
  auto* legend = new QLabel(QStringLiteral("<span style='background:%1'>&nbsp;тихо&nbsp;</span> "
                                           "<span style='background:%2'>&nbsp;другой лист&nbsp;</span> "
                                           "<span style='background:%3'><b><u>&nbsp;сегодня&nbsp;</u></b></span>")
                                .arg(QuietBackground.name(), SheetBackground.name(), TodayBackground.name()),
                            this);

  entryRows_ = new CalendarLinesModel(calendar_, CalendarLinesModel::Kind::Entries, this);
  entries_ = List(Named(new QListView(this), "Entries"), entryRows_);
  entries_->setSelectionMode(QAbstractItemView::SingleSelection);
  entries_->setMinimumWidth(entries_->fontMetrics().horizontalAdvance(OrdinaryEntry) +
                            style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * entries_->frameWidth() + 16);

  badRows_ = new CalendarLinesModel(calendar_, CalendarLinesModel::Kind::BadLines, this);
  badLines_ = List(Named(new QListView(this), "BadLines"), badRows_);
  badLines_->setSelectionMode(QAbstractItemView::NoSelection);
  badLines_->setFocusPolicy(Qt::NoFocus);
  badLines_->setFixedHeight(4 * badLines_->fontMetrics().lineSpacing() + 2 * badLines_->frameWidth() + 4);
  auto* badLinesCaption = new QLabel(
      QStringLiteral("Строки файла, которые не удалось прочитать. Они не действуют и сохраняются как есть; "
                     "исправьте их в самом файле:"),
      this);
  badLinesCaption->setWordWrap(true);

  firstDate_ = Named(new DateField(ToDate(today), this), "FirstDate");
  lastDate_ = Named(new DateField(ToDate(today), this), "LastDate");
  kind_ = Named(new QComboBox(this), "Kind");
  kind_->addItem(QStringLiteral("тихо"));
  for (const char* sheet : schedule::SheetNames) kind_->addItem(QStringLiteral("лист ") + QString::fromUtf8(sheet));
  comment_ = Named(new QLineEdit(this), "Comment");
  comment_->setPlaceholderText(QStringLiteral("например, зимние каникулы"));
  notice_ = FixedLabel(Named(new QLabel(this), "Notice"), 1);
  {
    QPalette red = notice_->palette();
    red.setColor(QPalette::WindowText, NoticeText);
    notice_->setPalette(red);
  }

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
  left->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Записи (более поздняя главнее):"), this));
  right->addWidget(entries_, 1);
  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {add, change_, remove_}) buttons->addWidget(button);
  buttons->addStretch();
  buttons->addWidget(saveButton);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(dates);
  layout->addLayout(note);
  layout->addWidget(notice_);
  layout->addWidget(badLinesCaption);
  layout->addWidget(badLines_);
  layout->addLayout(buttons);
  // The unreadable lines never change here: shown or not once and for all.
  const bool anyBad = badRows_->rowCount() > 0;
  badLinesCaption->setVisible(anyBad);
  badLines_->setVisible(anyBad);

  connect(month_, &QCalendarWidget::currentPageChanged, this, [this] { MarkShownMonth(); });
  connect(month_, &QCalendarWidget::selectionChanged, this, [this] { ShowDayInfo(); });
  connect(month_, &QCalendarWidget::clicked, this, [this](const QDate& date) { DayClicked(date); });
  connect(month_, &QCalendarWidget::activated, this, [this](const QDate& date) { DayClicked(date); });
  connect(entries_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!refilling_) EntrySelected();
  });
  // A first day moved past the last takes the last along (a new range starts there).
  // A last day put before the first is refused with a word when the entry is added,
  // and said at once: moving the first day to it would turn the range into one day
  // that nobody asked for.
  connect(firstDate_, &DateField::dateChanged, this, [this](const QDate& date) {
    if (lastDate_->date() < date) lastDate_->setDate(date);
    SayIfBackwards();
  });
  connect(lastDate_, &DateField::dateChanged, this, [this] { SayIfBackwards(); });
  connect(add, &QPushButton::clicked, this, [this] { AddEntry(); });
  connect(change_, &QPushButton::clicked, this, [this] { ChangeEntry(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveEntry(); });
  connect(saveButton, &QPushButton::clicked, this, [this] { Save(); });
  connect(cancel, &QPushButton::clicked, this, &CalendarDialog::reject);

  ShowEntries(std::nullopt);
  // Its size from here on: nothing shown later changes it.
  resize(sizeHint());
}

void CalendarDialog::ShowEntries(std::optional<std::size_t> selectLine) {
  refilling_ = true;
  entryRows_->Reload();
  FitRows(entries_);
  if (const auto row = selectLine ? entryRows_->RowOf(*selectLine) : std::nullopt) {
    const QModelIndex index = entryRows_->index(*row);
    entries_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    entries_->scrollTo(index);
  }
  refilling_ = false;
  const bool selected = SelectedLine().has_value();
  change_->setEnabled(selected);
  remove_->setEnabled(selected);
  ShowBadLines();
  MarkShownMonth();
  ShowDayInfo();
}

void CalendarDialog::ShowBadLines() {
  // Numbered as the file will be once saved; as it is on disk until an edit above.
  badRows_->Reload();
  FitRows(badLines_);
}

void CalendarDialog::MarkShownMonth() {
  month_->setDateTextFormat(QDate(), QTextCharFormat());  // clears every mark
  // The grid shows up to a week before the month and two weeks after it.
  const QDate month(month_->yearShown(), month_->monthShown(), 1);
  const Day first = ToDay(month.addDays(-7));
  const std::vector<const CalendarEntry*> entries = calendar_.EntriesOn(first, ToDay(month.addMonths(1).addDays(14)));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CalendarEntry* entry = entries[i];
    const QDate date = ToDate(first + static_cast<Day>(i));
    if (!entry && ToDay(date) != today_) continue;
    QTextCharFormat format;
    if (entry) {
      format.setBackground(entry->quiet ? QuietBackground : SheetBackground);
      format.setForeground(entry->quiet ? QuietText : SheetText);
      format.setFontWeight(QFont::Bold);
    }
    if (ToDay(date) == today_) {
      if (!entry) format.setBackground(TodayBackground);
      format.setFontWeight(QFont::Bold);
      format.setFontUnderline(true);
    }
    month_->setDateTextFormat(date, format);
  }
}

void CalendarDialog::ShowDayInfo() {
  const QDate date = month_->selectedDate();
  const CalendarEntry* entry = calendar_.EntryOn(ToDay(date));
  QString text = date.toString(QStringLiteral("dd.MM.yyyy"));
  if (ToDay(date) == today_) text += QStringLiteral(" (сегодня)");
  text += QStringLiteral(": ");
  if (entry) {
    text += QString::fromStdString(schedule::DescribeEntry(*entry));
  } else if (date.dayOfWeek() == Qt::Sunday) {
    text += QStringLiteral("воскресенье, без звонков");
  } else {
    text += QStringLiteral("по своему листу");
  }
  dayInfo_->setText(text);
  dayInfo_->setToolTip(text);
}

void CalendarDialog::DayClicked(const QDate& date) {
  Say({});
  // A marked day selects the entry that holds for it; another day prepares a new
  // entry for itself, with a comment of its own.
  if (const auto line = calendar_.LineOn(ToDay(date))) {
    ShowEntries(line);
    EntrySelected();
    return;
  }
  entries_->clearSelection();
  firstDate_->setDate(date);
  lastDate_->setDate(date);
  comment_->clear();
}

void CalendarDialog::EntrySelected() {
  const auto line = SelectedLine();
  change_->setEnabled(line.has_value());
  remove_->setEnabled(line.has_value());
  if (!line) return;
  const CalendarEntry& entry = *calendar_.Lines()[*line].entry;
  EditEntry(entry);
  // Its month in view, unless the day shown already belongs to it.
  if (!entry.Covers(ToDay(month_->selectedDate()))) month_->setSelectedDate(ToDate(entry.first));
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

std::optional<CalendarEntry> CalendarDialog::EditorEntry() {
  // The dates as typed, finished or not.
  for (DateField* field : {firstDate_, lastDate_}) {
    if (!field->TypedDate()) {
      Say(QStringLiteral("Неверная дата «%1»: нужно, например, 15.01.2027.").arg(field->text()));
      field->setFocus();
      return std::nullopt;
    }
  }
  CalendarEntry entry;
  entry.first = ToDay(*firstDate_->TypedDate());
  entry.last = ToDay(*lastDate_->TypedDate());
  if (entry.last < entry.first) {
    Say(Backwards);
    lastDate_->setFocus();
    return std::nullopt;
  }
  entry.quiet = kind_->currentIndex() <= 0;
  entry.sheet = entry.quiet ? 0 : kind_->currentIndex() - 1;
  // As the calendar will keep it, so that equal entries compare equal.
  entry.comment = schedule::OneLineComment(comment_->text().toStdString());
  return entry;
}

std::optional<std::size_t> CalendarDialog::SelectedLine() const {
  const QModelIndexList selected = entries_->selectionModel()->selectedIndexes();
  if (selected.isEmpty()) return std::nullopt;
  return entryRows_->LineAt(selected.front().row());
}

std::optional<std::size_t> CalendarDialog::LineWith(const CalendarEntry& entry,
                                                    std::optional<std::size_t> except) const {
  const auto& lines = calendar_.Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != except && lines[i].entry == entry) return i;
  }
  return std::nullopt;
}

void CalendarDialog::Say(const QString& word) { notice_->setText(word); }

void CalendarDialog::SayIfBackwards() {
  if (lastDate_->date() < firstDate_->date()) {
    Say(Backwards);
  } else if (notice_->text() == Backwards) {
    Say({});
  }
}

void CalendarDialog::AddEntry() {
  Say({});
  const auto entry = EditorEntry();
  if (!entry) return;
  if (const auto same = LineWith(*entry, std::nullopt)) {
    ShowEntries(same);
    Say(QStringLiteral("Такая запись уже есть (%1), новая не добавлена.").arg(LineNumber(*same)));
    return;
  }
  calendar_.Add(*entry);
  // The editor is ready for the next new entry: nothing selected, no comment.
  ShowEntries(std::nullopt);
  entries_->scrollToBottom();
  comment_->clear();
  month_->setSelectedDate(ToDate(entry->first));
}

void CalendarDialog::ChangeEntry() {
  Say({});
  const auto line = SelectedLine();
  if (!line) return;
  const auto entry = EditorEntry();
  if (!entry || entry == calendar_.Lines()[*line].entry) return;
  if (const auto same = LineWith(*entry, line)) {
    Say(QStringLiteral("Такая запись уже есть (%1), запись не изменена.").arg(LineNumber(*same)));
    return;
  }
  calendar_.Replace(*line, *entry);
  ShowEntries(line);
}

void CalendarDialog::RemoveEntry() {
  Say({});
  const auto line = SelectedLine();
  if (!line) return;
  calendar_.Remove(*line);
  ShowEntries(std::nullopt);
}

void CalendarDialog::Save() {
  if (!save_(calendar_)) return;
  savedText_ = calendar_.Text();
  accept();
}

void CalendarDialog::reject() {
  if (!Unsaved()) {
    QDialog::reject();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, windowTitle(),
                              QStringLiteral("Календарь изменён. Сохранить изменения?"), QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("UnsavedChanges"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  QAbstractButton* save = box->addButton(QStringLiteral("Сохранить"), QMessageBox::AcceptRole);
  QAbstractButton* discard = box->addButton(QStringLiteral("Не сохранять"), QMessageBox::DestructiveRole);
  box->setDefaultButton(box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole));
  connect(box, &QMessageBox::buttonClicked, this, [this, save, discard](QAbstractButton* button) {
    if (button == save) Save();
    if (button == discard) QDialog::reject();
  });
  box->open();
}

}  // namespace tilora::ui
