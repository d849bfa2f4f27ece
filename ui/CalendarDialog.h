#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QDialog>

#include "schedule/Calendar.h"

class QCalendarWidget;
class QDate;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tilora::ui {

// "Календарь": the school calendar on a month calendar, quiet days and days that
// follow another sheet marked, with the list of its entries in file order (a later
// entry wins over an earlier one where they overlap). The operator adds an entry
// from the editor below (a day or a range, тихо or a sheet, a comment), selects an
// entry (in the list, or by clicking one of its days) to change or remove it, and
// saves. Lines of the file that could not be read are not shown and are written
// back as they were.
//
// Controls, by objectName: MonthCalendar, DayInfo, Entries, FirstDate, LastDate,
// Kind ("тихо", "лист Понедельник" .. "лист Произвольный"), Comment, AddEntry,
// ChangeEntry, RemoveEntry, SaveCalendar, CancelCalendar.
class CalendarDialog final : public QDialog {
  Q_OBJECT

 public:
  // Writes the edited calendar; returns false when it could not (having said why),
  // and the dialog then stays open.
  using SaveAction = std::function<bool(const schedule::Calendar&)>;

  // Shows the month of `today` with today selected.
  CalendarDialog(schedule::Calendar calendar, schedule::Day today, SaveAction save, QWidget* parent = nullptr);

 private:
  void ShowEntries(std::optional<std::size_t> selectLine);
  void MarkShownMonth();
  void ShowDayInfo();
  void DayClicked(const QDate& date);
  void EntrySelected();
  void EditEntry(const schedule::CalendarEntry& entry);
  schedule::CalendarEntry EditorEntry() const;
  std::optional<std::size_t> SelectedLine() const;

  void AddEntry();
  void ChangeEntry();
  void RemoveEntry();
  void Save();

  schedule::Calendar calendar_;
  SaveAction save_;

  QCalendarWidget* month_ = nullptr;
  QLabel* dayInfo_ = nullptr;
  QListWidget* entries_ = nullptr;
  QDateEdit* firstDate_ = nullptr;
  QDateEdit* lastDate_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLineEdit* comment_ = nullptr;
  QPushButton* change_ = nullptr;
  QPushButton* remove_ = nullptr;
};

}  // namespace tilora::ui
