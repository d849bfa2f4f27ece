#pragma once

#include <istream>
#include <optional>
#include <string>

#include "schedule/DateTime.h"

namespace tilora::journal {

// The stamp of the journal file's last stamped line: the last moment the
// program is known to have run. Empty when the file is missing, unreadable or
// has no stamped line. Reads only the file's tail.
std::optional<schedule::TDateTime> LastStamp(const std::string& path);

// The summary of the journal's last school day (the latest date with a bell
// rung, not rung, missed or a failed port write): the bells rung (a bell rung
// late among them, with its delay), not rung (with the reason: the port or
// relay did not take the raise) and missed (the program was not running), by
// time, and the number of failed port writes. Russian, for the caretaker's terminal.
std::string SummariseLastSchoolDay(std::istream& journal);

}  // namespace tilora::journal
