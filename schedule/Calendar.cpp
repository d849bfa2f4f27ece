/*
 * Turns the calendar's text into lines and entries, answers which entry and sheet hold for a day,
 * and gives the edited lines back as text. Parse cuts the text at line ends; ParseCalendarLine
 * takes the comment off a line and ReadEntry reads the rest, with ParseDay for its dates. EntryOn,
 * SheetOn and Describe rest on LineOn, which remembers its last answer, so an edit must call
 * Changed after touching lines_ or that answer goes stale. Edited lines are made by LineOf, which
 * formats the entry and leaves the line end for Text to choose.
 */
#include "schedule/Calendar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "schedule/PlainText.h"
#include "schedule/ScheduleBook.h"

namespace tilora::schedule {
namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view QuietWord = "тихо";
constexpr std::string_view SheetWord = "лист";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Lower case for ASCII and the Russian alphabet in UTF-8, enough to match the
// calendar's words and the sheet names however a person typed them.
std::string Fold(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Zero past the end, so a lone 0xD0 in the last place matches no pair and is copied as it
    // stands.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c >= 'A' && c <= 'Z') {
      folded += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xD0 && next >= 0x90 && next <= 0x9F) {  // А..П -> а..п
      folded += {'\xD0', static_cast<char>(next + 0x20)};
      ++i;
    } else if (c == 0xD0 && next >= 0xA0 && next <= 0xAF) {  // Р..Я -> р..я
      // The lead byte changes here too: Р is D0 A0 and р is D1 80, so the second byte goes down by
      // 0x20 where for А..П it goes up.
      folded += {'\xD1', static_cast<char>(next - 0x20)};
      ++i;
    } else if (c == 0xD0 && next == 0x81) {  // Ё -> ё
      folded += "\xD1\x91";
      ++i;
    } else {
      folded += static_cast<char>(c);
    }
  }
  return folded;
}

// What the file holds, as the box and the journal can show it: a binary file's
// bytes escaped, a long run cut.
constexpr std::size_t QuotedBytes = 48;
std::string Quoted(std::string_view text) { return "«" + PlainText(text, QuotedBytes) + "»"; }

// Digits only, minDigits..maxDigits of them.
std::optional<int> Number(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
  // The length is checked before the digits are added up: callers allow four at most, so value
  // cannot overflow.
  if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// What a refused date should have looked like.
constexpr std::string_view DateForms = "нужна дата вида 2027-03-07 или 07.03.2027";

std::optional<Day> CheckedDay(int year, int month, int day) {
  // With years from 1900 on, a day number is positive (1 January 1900 is 2), clear of the negative
  // values whose fractions count the other way.
  if (year < 1900 || year > 9999) return std::nullopt;
  const Day number = DayOf(ToDateTime(LocalDateTime{year, month, day}));
  // A day that does not exist (13th month, 30 February) comes back as another date.
  const LocalDateTime back = FromDateTime(number);
  // 30 February 2027 is counted on to 2 March, so the month and day differ and the date is
  // refused.
  if (back.year != year || back.month != month || back.day != day) return std::nullopt;
  return number;
}

// The date at the start of `rest`: everything up to a blank or "..".
std::string_view TakeDateText(std::string_view& rest) {
  // A single dot does not stop the scan: "07.03.2027..09.03.2027" gives "07.03.2027" and leaves
  // "..09.03.2027" in rest.
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end]) && rest.substr(end, 2) != "..") ++end;
  const std::string_view date = rest.substr(0, end);
  rest = Trim(rest.substr(end));
  return date;
}

// The words are views into the caller's text, not copies; ReadEntry counts on this to find where a
// word stands in the line.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (;;) {
    text = Trim(text);
    if (text.empty()) return words;
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

std::optional<int> SheetNamed(std::string_view name) {
  const std::string folded = Fold(name);
  for (int sheet = 0; sheet < SheetCount; ++sheet) {
    if (Fold(SheetNames[sheet]) == folded) return sheet;
  }
  return std::nullopt;
}

// The entry a line's text (comment removed) describes, or why there is none.
std::string ReadEntry(std::string_view body, CalendarEntry& entry) {
  // An empty result means success. On failure entry may already hold the dates, so the caller must
  // not use it.
  std::string_view rest = body;
  const std::string_view firstText = TakeDateText(rest);
  const auto first = ParseDay(firstText);
  if (!first) return "неверная дата " + Quoted(firstText) + ", " + std::string(DateForms);
  // A lone date is a range of one day; last moves on only when ".." and a second date follow.
  entry.first = entry.last = *first;
  if (rest.substr(0, 2) == "..") {
    rest = Trim(rest.substr(2));
    const std::string_view lastText = TakeDateText(rest);
    const auto last = ParseDay(lastText);
    if (!last) return "неверная дата " + Quoted(lastText) + ", " + std::string(DateForms);
    if (*last < *first)
      return "конец диапазона " + Quoted(lastText) + " раньше начала " + Quoted(firstText) +
             ", диапазон пишется от первого дня к последнему";
    entry.last = *last;
  }

  const std::vector<std::string_view> words = Words(rest);
  const std::string expected = "ожидается " + Quoted(QuietWord) + " или " + Quoted("лист ИМЯ");
  if (words.empty()) return "нет слова после даты, " + expected;
  const std::string word = Fold(words[0]);
  // How many words belong to the entry: one for a quiet day, two for a sheet and its name. A word
  // beyond them refuses the line.
  std::size_t used = 1;
  if (word == QuietWord) {
    entry.quiet = true;
  } else if (word == SheetWord) {
    if (words.size() < 2) return "не указан лист";
    const auto sheet = SheetNamed(words[1]);
    if (!sheet) return "неизвестный лист " + Quoted(words[1]);
    entry.quiet = false;
    entry.sheet = *sheet;
    used = 2;
  } else {
    return "непонятное слово " + Quoted(words[0]) + ", " + expected;
  }
  if (words.size() > used) {
    // The word points into rest, so the difference is its offset, and the message quotes the whole
    // tail with its blanks, not just the first extra word.
    const std::size_t from = static_cast<std::size_t>(words[used].data() - rest.data());
    return "лишнее в конце: " + Quoted(rest.substr(from));
  }
  return {};
}

// A line the program writes for `entry`, whose comment is kept as it will read back.
CalendarLine LineOf(CalendarEntry entry) {
  // Cleaned before formatting, so the comment held in memory is the one in the line's text.
  // JoinSplitAround compares comments, and an uncleaned one would not match after a reload.
  entry.comment = OneLineComment(std::move(entry.comment));
  return {FormatEntry(entry), entry, {}, {}};
}

}  // namespace

std::string OneLineComment(std::string comment) {
  for (char& c : comment) {
    // A line end left inside would cut the entry in two, and the rest of the comment would be read
    // as a calendar line of its own.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return std::string(Trim(comment));
}

// Cut towards zero, as FromDateTime does: -0.5 is noon of day 0, and rounding down would give the
// day before.
Day DayOf(TDateTime t) { return static_cast<Day>(std::trunc(t)); }

std::string DayText(Day day) {
  const LocalDateTime date = FromDateTime(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::optional<Day> ParseDay(std::string_view text) {
  if (text.size() >= 5 && text[4] == '-') {  // year first, as the file is written
    // The search starts past the first dash, so "2027-3-7" gives month "3" and day "7". A third
    // dash falls into the day part, which Number refuses.
    const std::size_t dash = text.find('-', 5);
    if (dash == std::string_view::npos) return std::nullopt;
    const auto year = Number(text.substr(0, 4), 4, 4);
    const auto month = Number(text.substr(5, dash - 5), 1, 2);
    const auto day = Number(text.substr(dash + 1), 1, 2);
    if (!year || !month || !day) return std::nullopt;
    return CheckedDay(*year, *month, *day);
  }
  // Day first, as the dialog shows it: three parts between two dots (or two
  // slashes). A dash is left to the year-first form: "27-01-01" is refused rather
  // than read as a day that nobody meant.
  const std::size_t first = text.find_first_of("./");
  if (first == std::string_view::npos) return std::nullopt;
  // The second separator must be the same as the first: "07.03/2027" has no second dot and is
  // refused.
  const std::size_t second = text.find(text[first], first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto day = Number(text.substr(0, first), 1, 2);
  const auto month = Number(text.substr(first + 1, second - first - 1), 1, 2);
  const std::string_view yearText = text.substr(second + 1);
  const auto year = Number(yearText, 2, 4);
  // Number lets two to four digits through, so a three-digit year has to be turned away here; "27"
  // becomes 2027 below.
  if (!day || !month || !year || yearText.size() == 3) return std::nullopt;
  return CheckedDay(yearText.size() == 2 ? 2000 + *year : *year, *month, *day);
}

std::string FormatEntry(const CalendarEntry& entry) {
  std::string text = DayText(entry.first);
  if (entry.last != entry.first) text += ".." + DayText(entry.last);
  // A sheet entry's number indexes SheetNames unchecked, so it must be a valid sheet; for a quiet
  // entry it is not looked at.
  text += entry.quiet ? " тихо" : std::string(" лист ") + SheetNames[entry.sheet];
  if (const std::string comment = OneLineComment(entry.comment); !comment.empty()) text += " # " + comment;
  return text;
}

std::string DescribeEntry(const CalendarEntry& entry) {
  std::string text = entry.quiet ? std::string(QuietWord) : "лист " + std::string(SheetNames[entry.sheet]);
  if (!entry.comment.empty()) text += ", " + entry.comment;
  return text;
}

CalendarLine ParseCalendarLine(std::string_view text) {
  CalendarLine line{std::string(text), std::nullopt, {}, {}};
  std::string_view body = text;
  std::string_view comment;
  // The first `#` ends the entry, so further ones stay in the comment, and a comment with `#` in
  // it survives being written and read back.
  if (const std::size_t hash = body.find('#'); hash != std::string_view::npos) {
    comment = Trim(body.substr(hash + 1));
    body = body.substr(0, hash);
  }
  body = Trim(body);
  if (body.empty()) return line;
  CalendarEntry entry;
  line.error = ReadEntry(body, entry);
  // The entry is kept only when there is no error, so a line never has both; a half-filled one is
  // dropped here.
  if (line.error.empty()) {
    entry.comment = std::string(comment);
    line.entry = entry;
  }
  return line;
}

Calendar Calendar::Parse(std::string_view text) {
  Calendar calendar;
  // Left in place, the mark would become part of the first line's date and make it unreadable.
  if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
    calendar.byteOrderMark_ = true;
    text.remove_prefix(ByteOrderMark.size());
  }
  // One line per line end, and the last one: room for all of them at once, so that a
  // long file is not moved in memory again and again as it is read.
  calendar.lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t crlf = 0;
  std::size_t lf = 0;
  // Text that ends in a line end leaves nothing over, so no empty line is added after the last one
  // and the file does not grow when written back.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::string_view lineEnd = end == std::string_view::npos ? "" : "\n";
    // A '\r' is taken off only before '\n'; elsewhere it stays in the line's text.
    if (!lineEnd.empty() && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      lineEnd = "\r\n";
    }
    calendar.lines_.push_back(ParseCalendarLine(line));
    calendar.lines_.back().end = std::string(lineEnd);
    if (lineEnd == "\r\n") ++crlf;
    if (lineEnd == "\n") ++lf;
  }
  if (crlf > lf) calendar.newLineEnd_ = "\r\n";
  return calendar;
}

std::string Calendar::Text() const {
  std::string text = byteOrderMark_ ? std::string(ByteOrderMark) : std::string();
  auto end = [this](const CalendarLine& line) -> const std::string& {
    // A last line read without an end gets one here as well, so a line added after it cannot run
    // into it.
    return line.end.empty() ? newLineEnd_ : line.end;
  };
  std::size_t size = text.size();
  for (const CalendarLine& line : lines_) size += line.text.size() + end(line).size();
  text.reserve(size);
  for (const CalendarLine& line : lines_) text.append(line.text).append(end(line));
  return text;
}

std::vector<std::string> Calendar::Errors() const {
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].error.empty()) errors.push_back("строка " + std::to_string(i + 1) + ": " + lines_[i].error);
  }
  return errors;
}

std::optional<std::size_t> Calendar::LineOn(Day day) const {
  // "No entry" is remembered too: a day without one also returns here, with askedLine_ empty.
  if (day == askedDay_) return askedLine_;
  askedDay_ = day;
  askedLine_.reset();
  // Searched from the end because the later line wins: the first hit is the answer. The index is
  // unsigned, so it is tested before it is lowered.
  for (std::size_t i = lines_.size(); i-- > 0;) {
    if (lines_[i].entry && lines_[i].entry->Covers(day)) {
      askedLine_ = i;
      break;
    }
  }
  return askedLine_;
}

// The pointer leads into lines_ and holds only until the next edit.
const CalendarEntry* Calendar::EntryOn(Day day) const {
  const auto line = LineOn(day);
  return line ? &*lines_[*line].entry : nullptr;
}

std::vector<const CalendarEntry*> Calendar::EntriesOn(Day first, Day last) const {
  // One slot per day, slot 0 being `first`; a range that runs backwards gives an empty list.
  std::vector<const CalendarEntry*> entries(last >= first ? static_cast<std::size_t>(last - first + 1) : 0);
  // In file order, so that a later line overwrites an earlier one where they overlap.
  for (const CalendarLine& line : lines_) {
    if (!line.entry || line.entry->last < first || line.entry->first > last) continue;
    // Clipped to the days asked for: for 1..31 March, an entry of 27 February..2 March fills slots
    // 0 and 1.
    for (Day day = std::max(first, line.entry->first); day <= std::min(last, line.entry->last); ++day)
      entries[static_cast<std::size_t>(day - first)] = &*line.entry;
  }
  return entries;
}

void Calendar::Add(const CalendarEntry& entry) {
  lines_.push_back(LineOf(entry));
  Changed();
}

void Calendar::Replace(std::size_t line, const CalendarEntry& entry) {
  // A line that is not there throws out_of_range before anything is changed.
  lines_.at(line) = LineOf(entry);
  Changed();
}

void Calendar::Remove(std::size_t line) {
  (void)lines_.at(line);  // out_of_range for a line that is not there
  // The lines after it move up by one, so line numbers taken before this no longer fit.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
  Changed();
}

bool Calendar::JoinSplitAround(Day day) {
  for (std::size_t i = 0; i + 1 < lines_.size(); ++i) {
    const auto& before = lines_[i].entry;
    const auto& after = lines_[i + 1].entry;
    // For 3 January, neighbours 28 December..2 January and 4..8 January match and become 28
    // December..8 January.
    if (before && after && before->quiet && after->quiet && before->last == day - 1 && after->first == day + 1 &&
        before->comment == after->comment) {
      // The new line is built in full before it is stored, which matters because before refers to
      // the line being overwritten.
      lines_[i] = LineOf({before->first, after->last, true, 0, before->comment});
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i + 1));
      // SetQuiet has just asked about this day, so the old answer is remembered; without this its
      // second check would still find the day not quiet.
      Changed();
      return true;
    }
  }
  return false;
}

void Calendar::SetQuiet(Day day, bool quiet) {
  auto isQuiet = [this, day] {
    const CalendarEntry* entry = EntryOn(day);
    return entry && entry->quiet;
  };
  if (quiet) {
    if (isQuiet()) return;
    // Joining may not be enough: a later sheet entry covering the day still wins over the joined
    // line, and then a one-day entry is added after it.
    if (JoinSplitAround(day) && isQuiet()) return;
    Add({day, day, true, 0, {}});
    return;
  }
  std::vector<CalendarLine> lines;
  for (CalendarLine& line : lines_) {
    if (!line.entry || !line.entry->quiet || !line.entry->Covers(day)) {
      // Lines not concerned are moved over whole, so they keep their text and line end as read.
      lines.push_back(std::move(line));
      continue;
    }
    CalendarEntry before = *line.entry;
    CalendarEntry after = *line.entry;
    before.last = day - 1;
    after.first = day + 1;
    for (const CalendarEntry& part : {before, after}) {
      // A part with no days is dropped: at the edge of a range one part remains, and of a one-day
      // entry nothing. Both parts keep the comment, by which JoinSplitAround can match them later.
      if (part.first <= part.last) lines.push_back(LineOf(part));
    }
  }
  lines_ = std::move(lines);
  Changed();
}

DaySheet Calendar::SheetOn(TDateTime now) const {
  const CalendarEntry* entry = EntryOn(DayOf(now));
  if (!entry) return WeekdaySheet(now);
  // Only the sheet is taken from the weekday rule; its other value is replaced by false.
  if (entry->quiet) return {WeekdaySheet(now).sheet, false};
  return {entry->sheet, true};
}

std::string Calendar::Describe(TDateTime now) const {
  const CalendarEntry* entry = EntryOn(DayOf(now));
  return entry ? DescribeEntry(*entry) : std::string();
}

}  // namespace tilora::schedule
