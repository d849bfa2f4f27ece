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

// What the journal file's tail tells of the run that wrote it last.
struct LastRun {
  // The last stamped line: the last moment the program is known to have run.
  std::optional<schedule::TDateTime> lastStamp;
  // Its "запуск" line is followed by no end line: it was killed, or the machine
  // lost power, and `lastStamp` is about when.
  bool abrupt = false;
  // It had raised the bell line last (a bell, or the manual ON) when it ended.
  bool lineHigh = false;
  // Its start-up found it could not ring ("звонки не подаются: <why>", written
  // just before or after its "запуск" line), and no bell rang after: <why>.
  std::string cannotRing;
};
// Reads only the file's tail; a missing or unreadable file is an empty LastRun.
LastRun ReadLastRun(const std::string& path);

// The journal's words for an abrupt end found at start-up: "предыдущий запуск
// оборвался около 08:00:40, звонок мог остаться включённым", the time with its
// date when `now` is another day.
std::string AbruptEndText(const LastRun& run, schedule::TDateTime now);

// The summary of the journal's last school day (the latest date with a bell
// rung, not rung, missed, silenced by the calendar, a failed port write, an
// abrupt end or journal lines lost): the bells rung (a bell rung late among
// them, with its delay; one shorter than its ten seconds marked), not rung
// (with the reason: the port or relay did not take the raise) and missed (not
// rung in its second, with the cause when the line gives one), by time, a bell
// rung after it was listed as missed counting as rung; the number of failed
// port writes; the bells the calendar silenced, the runs that broke off, the
// journal lines the file did not take and the broken lines read past, when
// there were any. A broken line (cut short, with the next one glued on, or not
// UTF-8 text) is counted on its day and skipped; a last line without its end
// is not counted, as it may be being written. Russian, for the caretaker's
// terminal.
std::string SummariseLastSchoolDay(std::istream& journal);

// The same summary for each day from `first` to `last` (both included): a day
// without a bell's line in one line of its own, and, over more than one day,
// the totals of the span at the end.
std::string SummariseDays(std::istream& journal, schedule::TDateTime first, schedule::TDateTime last);

// "2026-12-14": the date of `day`.
std::string DateText(schedule::TDateTime day);
// The day of a date given as "2026-12-14"; empty for any other text or a date
// that does not exist.
std::optional<schedule::TDateTime> ParseDay(const std::string& text);

}  // namespace tilora::journal
