#pragma once

#include <string>
#include <utility>

#include "schedule/InOutError.h"

namespace tilora::schedule {

// The file name, relative: the calendar lies beside the schedule file, in the
// directory that was current at start-up.
inline constexpr char CalendarFileName[] = "Kalendar.txt";

// The school calendar's text file (see Calendar.h for its lines). The program reads
// it at start-up and whenever the operator is about to change the calendar, and
// writes it only on such a change, from the text it read then: a line it cannot
// read is written back as it was, and a file changed by someone else in the
// meantime is never overwritten.
class CalendarFile {
 public:
  CalendarFile() : CalendarFile(CalendarFileName) {}
  // Another name, for tests; the program always uses CalendarFileName.
  explicit CalendarFile(std::string fileName) : fileName_(std::move(fileName)) {}

  // The file's text; a missing file reads as empty. Throws InOutError, its text
  // naming the file, when the file is there and cannot be read.
  std::string ReadText() const;

  // Puts `text` in place of the file, provided the file still holds `readBefore`
  // (what ReadText gave before the change; empty for a missing file). Otherwise, and
  // on any failure, throws InOutError and the file stays as it was. The new text is
  // written beside the file and renamed over it, so the file is never seen half
  // written; it keeps its permission bits.
  void Replace(const std::string& readBefore, const std::string& text) const;

  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};

}  // namespace tilora::schedule
