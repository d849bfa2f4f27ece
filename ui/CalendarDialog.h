#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <QDialog>

#include "schedule/Calendar.h"

class QCalendarWidget;
class QDate;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace tilora::ui {

class CalendarLinesModel;
class DateField;

// "Календарь": the school calendar on a month calendar, today, quiet days and days
// that follow another sheet marked, with the list of its entries in file order (a
// later entry wins over an earlier one where they overlap). The operator adds an
// entry from the editor below (a day or a range, тихо or a sheet, a comment), selects
// an entry (in the list, or by clicking one of its days; its month comes into view)
// to change or remove it, and saves. An entry equal to one already there is refused
// with a word. Lines of the file that could not be read are listed apart, read only,
// with their line numbers and why, and are written back as they were. Leaving with
// changes not saved asks first (Сохранить, Не сохранять, Отмена).
//
// Controls, by objectName: MonthCalendar, DayInfo, Entries, FirstDate, LastDate,
// Kind ("тихо", "лист Понедельник" .. "лист Произвольный"), Comment, Notice (the
// word on a refused edit), BadLines (hidden when every line was read), AddEntry,
// ChangeEntry, RemoveEntry, SaveCalendar, CancelCalendar; the question on leaving,
// UnsavedChanges.
//
// A file of any length opens at once: the two lists ask for the rows they show and
// no more, and past ManyRows rows each row is one line high (a long one ends in "…",
// whole in its tooltip), so that the list is not measured row by row.
class CalendarDialog final : public QDialog {
  Q_OBJECT

 public:
  // Writes the edited calendar; returns false when it could not (having said why),
  // and the dialog then stays open.
  using SaveAction = std::function<bool(const schedule::Calendar&)>;

  // Shows the month of `today` with today selected.
  CalendarDialog(schedule::Calendar calendar, schedule::Day today, SaveAction save, QWidget* parent = nullptr);

  // Cancel, Escape and the window's close button: asks first when there are
  // changes not saved.
  void reject() override;

  // Up to this many rows a list wraps a long row onto further lines.
  static constexpr int ManyRows = 500;

 private:
  void ShowEntries(std::optional<std::size_t> selectLine);
  void ShowBadLines();
  void MarkShownMonth();
  void ShowDayInfo();
  void DayClicked(const QDate& date);
  void EntrySelected();
  void EditEntry(const schedule::CalendarEntry& entry);
  std::optional<schedule::CalendarEntry> EditorEntry();
  std::optional<std::size_t> SelectedLine() const;
  // The line other than `except` whose entry equals `entry`.
  std::optional<std::size_t> LineWith(const schedule::CalendarEntry& entry,
                                      std::optional<std::size_t> except) const;
  void Say(const QString& word);
  // The word on a range whose last day lies before its first, or none once it is mended.
  void SayIfBackwards();
  bool Unsaved() const { return calendar_.Text() != savedText_; }

  void AddEntry();
  void ChangeEntry();
  void RemoveEntry();
  void Save();

  schedule::Calendar calendar_;
  std::string savedText_;  // the calendar's text as it was opened (or last saved)
  schedule::Day today_;
  SaveAction save_;

  QCalendarWidget* month_ = nullptr;
  QLabel* dayInfo_ = nullptr;
  CalendarLinesModel* entryRows_ = nullptr;
  CalendarLinesModel* badRows_ = nullptr;
  QListView* entries_ = nullptr;
  QListView* badLines_ = nullptr;
  DateField* firstDate_ = nullptr;
  DateField* lastDate_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLineEdit* comment_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton* change_ = nullptr;
  QPushButton* remove_ = nullptr;
  bool refilling_ = false;  // the list is being filled anew: its selection is not the operator's
};

}  // namespace tilora::ui
