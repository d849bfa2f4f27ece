#pragma once

#include <string>
#include <utility>

#include "schedule/InOutError.h"
#include "schedule/LessonRecord.h"
#include "schedule/ScheduleBook.h"

namespace tilora::schedule {

// The file name, relative: the file lies in the directory that was current at start-up.
inline constexpr char ScheduleFileName[] = "Vremena.dat";

// The timetable file: 126 records of 24 bytes (see LessonRecord.h), no header, record
// i holding row i of the book. The main window holds one for the whole run; it owns
// the file binding and the one record buffer every record passes through.
//
// Each operation opens the file, works record by record and closes it again. Every
// open, read, write and close is tested as it returns, and the first failure ends the
// operation with an InOutError whose text names the cause; the descriptor is released
// on the way out. The file is shared with other processes and never locked.
class ScheduleFile {
 public:
  ScheduleFile() : ScheduleFile(ScheduleFileName) {}
  // Another name, for tests; the program always uses ScheduleFileName.
  explicit ScheduleFile(std::string fileName) : lessonFile_(std::move(fileName)) {}

  // First start: when no file of that name exists (a directory of that name does not
  // count), creates it empty, closes it and saves `book` into it. Returns whether it
  // created the file. A file created but not completely filled loads as a short file.
  bool CreateIfMissing(const ScheduleBook& book);

  // Writes the 126 rows into the existing file in place: the complete picker values
  // and 0 or 1 for the boxes. The file is never created, truncated or shortened;
  // bytes after the 3024th stay as they are. Every record carries the padding bytes
  // the buffer holds (those of the last record read; zero until the first read).
  // After a failure at record k, records before k hold the new rows, record k may be
  // partly written and the later ones are unchanged; the book is never touched.
  void Save(const ScheduleBook& book);

  // Reads the first 126 records into the book, each row applied completely before the
  // next read: both pickers take the stored time of day |frac(t)| and keep their date,
  // then the box is set, which runs the row's click handler only when its state
  // changes. So a reload right after a save changes no control and runs no handler.
  // After a failure at record k rows 1..k-1 hold the file's values and rows k..126
  // are untouched: a file of fewer than 126 complete records ends with "Read beyond
  // end of file", a record with a NaN or infinite time with "Invalid floating point
  // operation". Records after the 126th are never read. The file is opened for
  // reading only, so one this user may not write loads all the same.
  void Load(ScheduleBook& book);
  // The rows the last Load took from the file: 126 after a whole load, k - 1 after
  // one that ended at record k.
  int RowsLoaded() const { return rowsLoaded_; }

  const std::string& FileName() const { return lessonFile_; }
  // The record buffer, padding bytes included, as the last read or write left it.
  const LessonRecordBytes& LessonBuffer() const { return lessonBuffer_; }

 private:
  std::string lessonFile_;              // LessonFile: the name the file is bound to
  LessonRecordBytes lessonBuffer_{};    // LessonBuffer: zero at start
  int rowsLoaded_ = 0;
};

// The rows from `rowsLoaded` + 1 to 126 by sheet, for the journal:
// "Пятница, уроки 12–18; Суббота; Произвольный".
std::string MissingRowsText(int rowsLoaded);

// Which start-up step met the file's failure.
enum class TimetableStep { Create, Load };

// What start-up could not get from the file `fileName`, which ended `step` with
// `error` after `rowsLoaded` rows, in the caretaker's words: the file from the root,
// what is wrong and what to do. With no row loaded: "расписание /школа/Vremena.dat
// не читается: нет доступа (Permission denied); разрешите …"; with some:
// "расписание … загружено не целиком: в файле 2000 байт вместо 3024; не загружены:
// Пятница, уроки 12–18; Суббота; Произвольный - …".
std::string TimetableFaultText(const std::string& fileName, const InOutError& error, TimetableStep step,
                               int rowsLoaded);

}  // namespace tilora::schedule
