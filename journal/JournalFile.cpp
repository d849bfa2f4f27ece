#include "journal/JournalFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/BellJournal.h"
#include "journal/Journal.h"
#include "schedule/PlainText.h"
#include "schedule/SystemFile.h"

namespace tilora::journal {
namespace {

constexpr std::streamoff TailBytes = 64 * 1024;

constexpr char RungPrefix[] = "звонок: ";
constexpr char NotRungPrefix[] = "звонок не подан: ";
constexpr char LatePrefix[] = "звонок подан с опозданием на ";
constexpr char EndedPrefix[] = "звонок окончен";
constexpr std::string_view CutAfter = "досрочно, через ";
constexpr char MissedPrefix[] = "пропущен звонок: ";
constexpr char SilencedPrefix[] = "без звонка: ";
constexpr char FailedPrefix[] = "ошибка записи в порт";
constexpr char StartPrefix[] = "запуск:";
constexpr char CannotRingPrefix[] = "звонки не подаются: ";
constexpr char AbruptPrefix[] = "предыдущий запуск оборвался около ";
constexpr char LineMayBeHigh[] = "звонок мог остаться включённым";
constexpr char StampedLength = 24;  // "2026-12-14 08:00:00.004 "

constexpr const char* WeekdayNames[7] = {"понедельник", "вторник", "среда", "четверг",
                                         "пятница",     "суббота", "воскресенье"};

// Every way a run ends with a line of its own.
bool IsEndLine(const std::string& rest) {
  return rest.starts_with("завершение:") || rest.starts_with("аварийное завершение:");
}

struct DayEvent {
  std::string time;  // HH:MM:SS
  std::string what;  // "Понедельник, урок 1, начало"
  std::string note;  // ", с опозданием на 3,2 с", " — <reason>", " — 2,1 с вместо 10", or empty
};

// "Понедельник, урок 2, начало (08:55:00)..." -> what and the bell's own time;
// false when the text has no such time.
bool BellEvent(const std::string& rest, DayEvent& event) {
  const std::size_t open = rest.find(" (");
  if (open == std::string::npos || rest.size() < open + 11 || rest[open + 10] != ')') return false;
  event.what = rest.substr(0, open);
  event.time = rest.substr(open + 2, 8);
  return true;
}

// "Понедельник, урок 2, начало (2026-12-14 08:45:00)..." -> the bell's date, time and what.
bool DatedEvent(const std::string& rest, std::string& date, DayEvent& event) {
  const std::size_t open = rest.find(" (");
  if (open == std::string::npos || rest.size() < open + 22 || rest[open + 21] != ')') return false;
  date = rest.substr(open + 2, 10);
  event = {rest.substr(open + 13, 8), rest.substr(0, open), {}};
  return true;
}

// The tail of the file, from its first whole line.
std::vector<std::string> TailLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(schedule::PathOf(path), std::ios::binary);
  if (!in) return lines;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff start = size > TailBytes ? size - TailBytes : 0;
  in.seekg(start);
  std::string line;
  if (start > 0) std::getline(in, line);  // the first line of the tail may be a fragment
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::optional<schedule::TDateTime> LastStamp(const std::string& path) { return ReadLastRun(path).lastStamp; }

LastRun ReadLastRun(const std::string& path) {
  LastRun run;
  bool started = false, ended = false;
  // A start-up failure told since the last start or end line: the start-up
  // tells it before its "запуск" line when the port cannot be opened.
  bool freshFailure = false;
  for (const std::string& line : TailLines(path)) {
    // The last line may be cut short by a crash or a full disk: no stamp, no fact.
    schedule::TDateTime t = 0;
    if (!ParseStamp(line, t)) continue;
    run.lastStamp = t;
    const std::string rest = line.substr(StampedLength);
    if (rest.starts_with(CannotRingPrefix)) {
      run.cannotRing = rest.substr(sizeof CannotRingPrefix - 1);
      freshFailure = true;
    } else if (rest.starts_with(StartPrefix)) {
      started = true;
      ended = run.lineHigh = false;
      if (!std::exchange(freshFailure, false)) run.cannotRing.clear();
    } else if (IsEndLine(rest)) {
      ended = true;
      freshFailure = false;
    } else if (rest.starts_with(RungPrefix) || rest.starts_with("ручной режим: ON")) {
      if (rest.starts_with(RungPrefix)) run.cannotRing.clear();
      run.lineHigh = true;
    } else if (rest.starts_with(EndedPrefix) || rest.starts_with("ручной режим: OFF") ||
               rest.starts_with("режим: ")) {
      run.lineHigh = false;  // the bell's end, OFF, and both mode buttons lower the line
    }
  }
  run.abrupt = started && !ended;
  if (!run.abrupt) run.lineHigh = false;
  return run;
}

std::string AbruptEndText(const LastRun& run, schedule::TDateTime now) {
  std::string text = AbruptPrefix + TimeText(run.lastStamp.value_or(now), now);
  if (run.lineHigh) text += std::string(", ") + LineMayBeHigh;
  return text;
}

namespace {

constexpr char LostPrefix[] = "потеряно строк: ";
constexpr std::string_view Dash = " — ";
// The starts of the lines the summary reads: a stamp followed by one of these
// inside a line is a line glued onto a part of one.
constexpr std::string_view SummedLines[] = {
    RungPrefix, NotRungPrefix, LatePrefix, EndedPrefix, MissedPrefix, SilencedPrefix, FailedPrefix,
    StartPrefix, AbruptPrefix, LostPrefix, "завершение:", "аварийное завершение:"};

// What the journal holds of one day.
struct Day {
  std::vector<DayEvent> rung, notRung, missed, silenced, abrupt;
  int failed = 0;
  // Lines the journal file did not take, by the line that counted them.
  struct Lost {
    std::size_t line;  // its number in the file
    std::string span;  // "с 08:00:00 до 08:45:10"
    int count;
  };
  std::vector<Lost> lost;
  int broken = 0;    // lines cut short, glued together or not text
  bool bells = false;  // a bell's fate, a failed port write, a broken-off run or lost lines
};

// The bell's date and time in brackets, "(08:55:00)" of the stamp's day or
// "(2026-12-14 08:55:00)", and what follows the bracket.
bool BracketedEvent(const std::string& text, const std::string& stampDate, std::string& date, DayEvent& event,
                    std::string& after) {
  std::size_t close = 0;
  if (BellEvent(text, event)) {
    date = stampDate;
    close = text.find(" (") + 10;
  } else if (DatedEvent(text, date, event) && ParseDay(date)) {
    close = text.find(" (") + 21;
  } else {
    return false;
  }
  after = text.substr(close + 1);
  return true;
}

// " — <cause>" after a bracket (and the port a not-rung bell went to), or nothing.
std::string Cause(const std::string& after) {
  const std::size_t dash = after.find(Dash);
  return dash == std::string::npos ? std::string() : after.substr(dash);
}

// Where a stamped line that the summary reads begins inside `line`, after its
// own start; npos when none does.
std::size_t GluedLine(const std::string& line) {
  for (std::size_t at = 1; at + StampedLength <= line.size(); ++at) {
    if (line[at + 4] != '-' || line[at + 10] != ' ' || line[at + 19] != '.') continue;
    schedule::TDateTime t = 0;
    if (!ParseStamp(line.substr(at, StampedLength), t)) continue;
    const std::string_view rest = std::string_view(line).substr(at + StampedLength);
    for (const std::string_view start : SummedLines)
      if (rest.starts_with(start)) return at;
  }
  return std::string::npos;
}

// The journal read line by line into days. A line that is not whole (cut short
// by a full disk or a crash, a part of one with the next line glued on, bytes
// that are not text) counts as broken on the day of the last stamp before it,
// and reading goes on past it.
class DayReader {
 public:
  void Read(std::istream& journal) {
    std::string line;
    while (std::getline(journal, line)) {
      ++number_;
      // The last line without its end may be one being written right now.
      const bool ended = !journal.eof();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (std::size_t glued; (glued = GluedLine(line)) != std::string::npos; line.erase(0, glued)) CountBroken(line);
      if (!line.empty() && !Take(line) && ended) CountBroken(line);
    }
  }

  std::map<std::string, Day>& Days() { return days_; }

 private:
  // A line the summary has no use for is taken as it is; false for one that
  // starts like a line it reads but is not whole.
  bool Take(const std::string& line) {
    schedule::TDateTime t = 0;
    if (!ParseStamp(line, t) || !ParseDay(line.substr(0, 10)) || schedule::PlainText(line, line.size()) != line)
      return false;
    const std::string date = line.substr(0, 10);
    lastDate_ = date;
    days_[date].broken += std::exchange(brokenBeforeAnyDate_, 0);
    const std::string rest = line.substr(StampedLength);
    if (pulse_ && rest.starts_with(EndedPrefix)) {
      // "звонок окончен досрочно, через 3,4 с": measured by the program, whatever
      // the wall clock did meanwhile; a plain end is a full pulse.
      const std::size_t after = rest.find(CutAfter);
      if (after != std::string::npos) PulseNote(" — " + rest.substr(after + CutAfter.size()) + " вместо 10");
      pulse_.reset();
    } else if (pulse_ && IsEndLine(rest)) {
      // An orderly end writes the pulse's end first; a crash cannot, and its
      // stamp is the end.
      const double lasted = (t - pulseBegan_) * 86'400;
      if (rest.starts_with("аварийное") && lasted >= 0 && lasted < 9.5)
        PulseNote(" — " + SecondsText(lasted) + " вместо 10");
      pulse_.reset();
    } else if (pulse_ && rest.starts_with(StartPrefix)) {
      PulseNote(" — длительность неизвестна: запуск оборвался");
      pulse_.reset();
    }
    std::string when, after;
    DayEvent event;
    if (rest.starts_with(RungPrefix)) {
      // "Понедельник, урок 1, начало (08:00:00), порт $378", by the stamp's time. The
      // line is written once the line went up: cut after the bracket, it still
      // tells which bell rang.
      if (!BracketedEvent(rest.substr(sizeof RungPrefix - 1), date, when, event, after)) return false;
      std::vector<DayEvent>& rung = On(date).rung;
      rung.push_back({line.substr(11, 8), event.what, {}});
      pulse_ = {date, rung.size() - 1};
      pulseBegan_ = t;
    } else if (rest.starts_with(NotRungPrefix)) {
      // "... (08:55:00) — <reason>", the bracket dated when written on another second.
      if (!BracketedEvent(rest.substr(sizeof NotRungPrefix - 1), date, when, event, after)) return false;
      event.note = Cause(after);
      On(when).notRung.push_back(event);
    } else if (rest.starts_with(LatePrefix)) {
      // "3,2 с: ... (08:55:00), порт $378": the bell rang after all, late.
      const std::string text = rest.substr(sizeof LatePrefix - 1);
      const std::size_t colon = text.find(": ");
      if (colon == std::string::npos || !BellEvent(text.substr(colon + 2), event)) return false;
      event.note = ", с опозданием на " + text.substr(0, colon);
      Day& day = On(date);
      std::erase_if(day.notRung, [&](const DayEvent& e) { return e.time == event.time && e.what == event.what; });
      day.rung.push_back(event);
    } else if (rest.starts_with(MissedPrefix)) {
      // "... (2026-12-14 08:45:00) — <cause>"; older lines have no cause.
      if (!BracketedEvent(rest.substr(sizeof MissedPrefix - 1), date, when, event, after)) return false;
      event.note = Cause(after);
      On(when).missed.push_back(event);
    } else if (rest.starts_with(SilencedPrefix)) {
      if (!BracketedEvent(rest.substr(sizeof SilencedPrefix - 1), date, when, event, after)) return false;
      On(when).silenced.push_back(event);
    } else if (rest.starts_with(FailedPrefix)) {
      ++On(date).failed;
    } else if (rest.starts_with(AbruptPrefix)) {
      // "... около 08:00:40" of the stamp's day, or "... около 2026-12-13 15:00:02".
      const std::string text = rest.substr(sizeof AbruptPrefix - 1);
      const bool dated = text.size() > 10 && text[10] == ' ' && ParseDay(text.substr(0, 10));
      const std::size_t comma = text.find(", ");
      const std::string what = comma == std::string::npos ? "" : text.substr(comma + 2);
      On(dated ? text.substr(0, 10) : date).abrupt.push_back({text.substr(dated ? 11 : 0, 8), what, {}});
    } else if (rest.starts_with(LostPrefix)) {
      return TakeLost(rest.substr(sizeof LostPrefix - 1));
    }
    return true;
  }

  // "3 (с 2026-12-14 08:00:00.004 до 2026-12-14 08:45:10.002)": on each day of the span.
  bool TakeLost(const std::string& text) {
    constexpr std::string_view From = " (с ", To = " до ";
    constexpr std::size_t StampLength = StampedLength - 1;
    const std::size_t from = text.find(From), to = from + From.size() + StampLength;
    if (from == std::string::npos || from == 0 || text.size() != to + To.size() + StampLength + 1 ||
        text.compare(to, To.size(), To) != 0 || text.back() != ')')
      return false;
    const std::string first = text.substr(from + From.size(), StampLength);
    const std::string last = text.substr(to + To.size(), StampLength);
    schedule::TDateTime begin = 0, end = 0;
    if (!ParseStamp(first + ' ', begin) || !ParseStamp(last + ' ', end) || end < begin) return false;
    int count = 0;
    for (const char c : text.substr(0, from)) {
      if (c < '0' || c > '9' || count > 100'000'000) return false;
      count = count * 10 + (c - '0');
    }
    const bool oneDay = first.substr(0, 10) == last.substr(0, 10);
    const std::string span = "с " + (oneDay ? first.substr(11, 8) : first.substr(0, 19)) + " до " +
                             (oneDay ? last.substr(11, 8) : last.substr(0, 19));
    for (schedule::TDateTime d = std::floor(begin); d <= end && d < begin + 366; d += 1)
      On(DateText(d)).lost.push_back({number_, span, count});
    return true;
  }

  // The day of `date`, which now has something to say about its bells.
  Day& On(const std::string& date) {
    Day& day = days_[date];
    day.bells = true;
    return day;
  }

  void PulseNote(const std::string& note) { days_[pulse_->first].rung[pulse_->second].note = note; }

  // On the day of the broken line's own stamp, if it has one, or of the last one before it.
  void CountBroken(const std::string& line) {
    schedule::TDateTime t = 0;
    const std::string date = ParseStamp(line, t) && ParseDay(line.substr(0, 10)) ? line.substr(0, 10) : lastDate_;
    if (date.empty())
      ++brokenBeforeAnyDate_;
    else
      ++days_[date].broken;
  }

  std::map<std::string, Day> days_;
  std::size_t number_ = 0;  // of the line being read
  std::string lastDate_;  // of the last stamped line
  int brokenBeforeAnyDate_ = 0;  // counted on the first day that follows
  // The pulse under way: its day and its place in that day's `rung`, and when it began.
  std::optional<std::pair<std::string, std::size_t>> pulse_;
  schedule::TDateTime pulseBegan_ = 0;
};

std::string Weekday(const std::string& date) {
  return WeekdayNames[schedule::IsoDayOfWeek(*ParseDay(date)) - 1];
}

// One day's summary after its heading line.
std::string DayText(Day& day) {
  // A bell that rang after it was listed as missed (the clock set forward, then back) rang.
  std::erase_if(day.missed, [&day](const DayEvent& m) {
    return std::any_of(day.rung.begin(), day.rung.end(),
                       [&m](const DayEvent& r) { return r.time == m.time && r.what == m.what; });
  });
  std::string out;
  auto list = [&out](const char* title, std::vector<DayEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const DayEvent& a, const DayEvent& b) { return a.time < b.time; });
    out += std::string(title) + std::to_string(events.size()) + "\n";
    for (const DayEvent& e : events) out += "  " + e.time + (e.what.empty() ? "" : "  " + e.what) + e.note + "\n";
  };
  list("Звонков подано: ", day.rung);
  list("Не подано: ", day.notRung);
  list("Пропущено: ", day.missed);
  out += "Неудачных записей в порт: " + std::to_string(day.failed) + "\n";
  if (!day.silenced.empty()) list("Без звонка по календарю: ", day.silenced);
  if (!day.abrupt.empty()) list("Программа обрывалась без завершения: ", day.abrupt);
  if (!day.lost.empty()) {
    int lost = 0;
    for (const Day::Lost& l : day.lost) lost += l.count;
    out += "Потеряно строк журнала: " + std::to_string(lost) + "\n";
    for (const Day::Lost& l : day.lost) out += "  " + l.span + ": " + std::to_string(l.count) + "\n";
  }
  if (day.broken > 0) out += "Повреждённых строк журнала: " + std::to_string(day.broken) + "\n";
  return out;
}

}  // namespace

std::string DateText(schedule::TDateTime day) {
  const schedule::LocalDateTime l = schedule::FromDateTime(std::floor(day));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", l.year, l.month, l.day);
  return text;
}

std::optional<schedule::TDateTime> ParseDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  schedule::LocalDateTime l;
  l.year = std::stoi(text.substr(0, 4));
  l.month = std::stoi(text.substr(5, 2));
  l.day = std::stoi(text.substr(8, 2));
  if (l.year < 1900 || l.month < 1 || l.month > 12 || l.day < 1 || l.day > 31) return std::nullopt;
  const schedule::TDateTime day = schedule::ToDateTime(l);
  // 2026-02-30 would come back as 2026-03-02.
  if (DateText(day) != text) return std::nullopt;
  return day;
}

std::string SummariseLastSchoolDay(std::istream& journal) {
  DayReader reader;
  reader.Read(journal);
  std::map<std::string, Day>& days = reader.Days();
  const auto last = std::find_if(days.rbegin(), days.rend(), [](const auto& day) { return day.second.bells; });
  if (last == days.rend()) return "В журнале нет ни одного звонка.\n";
  return "Последний учебный день в журнале: " + last->first + " (" + Weekday(last->first) + ")\n" +
         DayText(last->second);
}

std::string SummariseDays(std::istream& journal, schedule::TDateTime first, schedule::TDateTime last) {
  DayReader reader;
  reader.Read(journal);
  std::map<std::string, Day>& days = reader.Days();
  std::string out;
  int rung = 0, notRung = 0, missed = 0, failed = 0, broken = 0;
  std::map<std::size_t, int> lost;  // by the line that counted them, once however many days it touches
  for (schedule::TDateTime d = std::floor(first); d <= std::floor(last); d += 1) {
    const std::string date = DateText(d);
    if (!out.empty()) out += "\n";
    const auto found = days.find(date);
    if (found == days.end()) {
      out += date + " (" + Weekday(date) + "): в журнале нет записей о звонках\n";
      continue;
    }
    Day& day = found->second;
    out += "Журнал за " + date + " (" + Weekday(date) + ")\n" + DayText(day);
    rung += static_cast<int>(day.rung.size());
    notRung += static_cast<int>(day.notRung.size());
    missed += static_cast<int>(day.missed.size());
    failed += day.failed;
    broken += day.broken;
    for (const Day::Lost& l : day.lost) lost[l.line] = l.count;
  }
  if (std::floor(first) == std::floor(last)) return out;
  out += "\nИтого за " + DateText(first) + " — " + DateText(last) + ": звонков подано " + std::to_string(rung) +
         ", не подано " + std::to_string(notRung) + ", пропущено " + std::to_string(missed) +
         ", неудачных записей в порт " + std::to_string(failed);
  int lostLines = 0;
  for (const auto& [line, count] : lost) lostLines += count;
  if (lostLines > 0) out += ", потеряно строк журнала " + std::to_string(lostLines);
  if (broken > 0) out += ", повреждённых строк " + std::to_string(broken);
  return out + "\n";
}

}  // namespace tilora::journal
