#pragma once

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/DateTime.h"
#include "schedule/DayRule.h"

namespace tilora::schedule {

// A calendar date as a day number: days since 30 December 1899, the integer part
// of a TDateTime (46370 is Monday 14 December 2026).
using Day = int;

Day DayOf(TDateTime t);
// "2026-12-28".
std::string DayText(Day day);

// A date as the calendar file keeps it, "2027-03-07" (year first, four digits), or
// as the dialog shows it, day first: "07.03.2027", "7.3.2027", "7.3.27" (a two-digit
// year is 20xx), or with slashes, "07/03/2027". A real date of the years 1900..9999;
// nothing else (no blanks around it).
std::optional<Day> ParseDay(std::string_view text);

// One exception of the school calendar: the days first..last (both included) are
// quiet, or follow `sheet` (0..6, a weekday sheet or the custom sheet, with its boxes)
// instead of their own.
struct CalendarEntry {
  Day first = 0;
  Day last = 0;
  bool quiet = true;
  int sheet = 0;  // when not quiet
  std::string comment;

  bool Covers(Day day) const { return first <= day && day <= last; }
  bool operator==(const CalendarEntry&) const = default;
};

// The entry in the file's own words: "2026-12-28..2027-01-08 тихо # зимние каникулы",
// "2027-03-06 лист Понедельник". Line ends in the comment become blanks, so an entry
// is always one line; an entry added or changed keeps its comment as written here.
std::string FormatEntry(const CalendarEntry& entry);

// A comment as an entry's line keeps it: line ends become blanks, and blanks at
// either end go, as reading the line back would drop them.
std::string OneLineComment(std::string comment);

// "тихо, зимние каникулы", "лист Понедельник".
std::string DescribeEntry(const CalendarEntry& entry);

// One line of the calendar file, kept as it was read so that writing the file back
// never loses or changes a line the program did not touch.
struct CalendarLine {
  std::string text;                    // without its line end
  std::optional<CalendarEntry> entry;  // the line holds an entry
  std::string error;                   // why the line could not be read; empty otherwise
  // The line end it was read with, "\n" or "\r\n"; empty for a line written anew
  // (and for a last line that had none), which takes the file's usual end.
  std::string end;
};

// One line of the file (without its line end). The form, by example:
//   2026-12-28..2027-01-08 тихо   # зимние каникулы
//   2027-03-06 лист Понедельник
// A date is one ParseDay reads (2027-03-07, 07.03.2027, 7.3.27); a range A..B
// includes both ends and never runs backwards, blanks around ".." allowed; `#`
// starts a comment. The program writes its dates as YYYY-MM-DD. The words тихо and
// лист and the sheet names are matched without regard to case. A blank or
// comment-only line holds no entry and no error.
CalendarLine ParseCalendarLine(std::string_view text);

// The school calendar: the lines of its file in order, and the rule "which sheet
// today" that they make. Where entries overlap, the later line wins. Dates are local
// calendar dates.
class Calendar final : public DayRule {
 public:
  // The file's text: lines end in "\n" or "\r\n", each its own; a leading UTF-8 byte
  // order mark is skipped. Lines that cannot be read are kept (see Lines and Errors).
  static Calendar Parse(std::string_view text);
  // The text to write back: every line as read, with its own line end, or as
  // formatted when the program changed it; a line written anew ends in the end most
  // of the file's lines had ("\n" on a tie, or for a file that had none); the byte
  // order mark again when there was one.
  std::string Text() const;

  const std::vector<CalendarLine>& Lines() const { return lines_; }
  // The lines that could not be read, as "строка 3: неверная дата «2027-02-30»".
  std::vector<std::string> Errors() const;

  // The line whose entry holds for `day` (the last one that covers it). The answer
  // for the day last asked is kept until the next edit, so asking about the same
  // day again (the tick, 100 times a second) costs no look through the lines.
  std::optional<std::size_t> LineOn(Day day) const;
  const CalendarEntry* EntryOn(Day day) const;
  // The entry that holds on each day of first..last (null where none does), in one
  // look through the lines however many days are asked: for a month on the screen.
  std::vector<const CalendarEntry*> EntriesOn(Day first, Day last) const;

  // Edits. A new entry goes at the end, so it wins over every line before it;
  // a changed one keeps its place.
  void Add(const CalendarEntry& entry);
  void Replace(std::size_t line, const CalendarEntry& entry);
  void Remove(std::size_t line);
  // Makes `day` quiet, or takes it out of every quiet entry that covers it: a one-day
  // entry goes, a range is split around the day, and whatever lay beneath then holds
  // for the day again. Made quiet again, a range split around it is joined back
  // into the one line it was (two quiet lines one after the other, the same comment,
  // the day the only gap); otherwise, unless the day is quiet already, a one-day
  // entry goes at the end.
  void SetQuiet(Day day, bool quiet);

  // DayRule: a quiet day keeps its own sheet in front with every row off; a sheet
  // day follows the named sheet with its boxes; other days follow the week.
  DaySheet SheetOn(TDateTime now) const override;
  std::string Describe(TDateTime now) const override;

 private:
  void Changed() { askedDay_ = NoDay; }
  bool JoinSplitAround(Day day);

  static constexpr Day NoDay = INT_MIN;

  std::vector<CalendarLine> lines_;
  std::string newLineEnd_ = "\n";  // for lines written anew
  bool byteOrderMark_ = false;
  // LineOn's last answer; edits forget it. Mutable: a cache of the const rule, used
  // from the one thread that owns the calendar.
  mutable Day askedDay_ = NoDay;
  mutable std::optional<std::size_t> askedLine_;
};

}  // namespace tilora::schedule
