#include "journal/JournalFile.h"

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

#include "journal/BellJournal.h"
#include "journal/Journal.h"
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

// "Понедельник, урок 1, начало (08:00:00), порт $378" -> what, and the bell's time.
DayEvent RungEvent(const std::string& rest, const std::string& stampTime) {
  const std::size_t open = rest.find(" (");
  return {stampTime, open == std::string::npos ? rest : rest.substr(0, open), {}};
}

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

std::string SummariseLastSchoolDay(std::istream& journal) {
  std::string day;  // YYYY-MM-DD of the latest school day so far
  std::vector<DayEvent> rung, notRung, missed, silenced, abrupt;
  int failed = 0;
  // The pulse under way: its bell's place in `rung`, and when it began.
  std::optional<std::size_t> pulse;
  schedule::TDateTime pulseBegan = 0;
  auto on = [&](const std::string& date) {
    if (date < day) return false;
    if (date > day) {
      day = date;
      rung.clear();
      notRung.clear();
      missed.clear();
      silenced.clear();
      abrupt.clear();
      failed = 0;
      pulse.reset();
    }
    return true;
  };
  std::string line;
  while (std::getline(journal, line)) {
    schedule::TDateTime t = 0;
    if (!ParseStamp(line, t)) continue;
    const std::string date = line.substr(0, 10);
    const std::string rest = line.substr(StampedLength);
    if (pulse && rest.starts_with(EndedPrefix)) {
      // "звонок окончен досрочно, через 3,4 с": measured by the program, whatever
      // the wall clock did meanwhile; a plain end is a full pulse.
      const std::size_t after = rest.find(CutAfter);
      if (after != std::string::npos) rung[*pulse].note = " — " + rest.substr(after + CutAfter.size()) + " вместо 10";
      pulse.reset();
    } else if (pulse && IsEndLine(rest)) {
      // An orderly end writes the pulse's end first; a crash cannot, and its
      // stamp is the end.
      const double lasted = (t - pulseBegan) * 86'400;
      if (rest.starts_with("аварийное") && lasted >= 0 && lasted < 9.5)
        rung[*pulse].note = " — " + SecondsText(lasted) + " вместо 10";
      pulse.reset();
    } else if (pulse && rest.starts_with(StartPrefix)) {
      rung[*pulse].note = " — длительность неизвестна: запуск оборвался";
      pulse.reset();
    }
    if (rest.starts_with(RungPrefix)) {
      if (!on(date)) continue;
      rung.push_back(RungEvent(rest.substr(sizeof RungPrefix - 1), line.substr(11, 8)));
      pulse = rung.size() - 1;
      pulseBegan = t;
    } else if (rest.starts_with(NotRungPrefix)) {
      // "... (08:55:00) — <reason>"
      DayEvent event;
      const std::string text = rest.substr(sizeof NotRungPrefix - 1);
      if (!BellEvent(text, event) || !on(date)) continue;
      const std::size_t dash = text.find(" — ");
      if (dash != std::string::npos) event.note = text.substr(dash);
      notRung.push_back(event);
    } else if (rest.starts_with(LatePrefix)) {
      // "3,2 с: ... (08:55:00), порт $378": the bell rang after all, late.
      const std::string text = rest.substr(sizeof LatePrefix - 1);
      const std::size_t colon = text.find(": ");
      DayEvent event;
      if (colon == std::string::npos || !BellEvent(text.substr(colon + 2), event) || !on(date)) continue;
      event.note = ", с опозданием на " + text.substr(0, colon);
      std::erase_if(notRung, [&](const DayEvent& e) { return e.time == event.time && e.what == event.what; });
      rung.push_back(event);
    } else if (rest.starts_with(MissedPrefix) || rest.starts_with(SilencedPrefix)) {
      const bool isMissed = rest.starts_with(MissedPrefix);
      std::string when;
      DayEvent event;
      if (!DatedEvent(rest.substr(isMissed ? sizeof MissedPrefix - 1 : sizeof SilencedPrefix - 1), when, event))
        continue;
      if (on(when)) (isMissed ? missed : silenced).push_back(event);
    } else if (rest.starts_with(FailedPrefix)) {
      if (on(date)) ++failed;
    } else if (rest.starts_with(AbruptPrefix)) {
      // "... около 08:00:40" of the stamp's day, or "... около 2026-12-13 15:00:02".
      const std::string when = rest.substr(sizeof AbruptPrefix - 1);
      const bool dated = when.size() > 10 && when[4] == '-' && when[10] == ' ';
      const std::string eventDay = dated ? when.substr(0, 10) : date;
      const std::string time = when.substr(dated ? 11 : 0, 8);
      const std::size_t comma = when.find(", ");
      if (on(eventDay)) abrupt.push_back({time, comma == std::string::npos ? "" : when.substr(comma + 2), {}});
    }
  }
  if (day.empty()) return "В журнале нет ни одного звонка.\n";

  // A bell that rang after it was listed as missed (the clock set forward, then back) rang.
  std::erase_if(missed, [&rung](const DayEvent& m) {
    return std::any_of(rung.begin(), rung.end(), [&m](const DayEvent& r) { return r.time == m.time && r.what == m.what; });
  });

  schedule::LocalDateTime l;
  l.year = std::stoi(day.substr(0, 4));
  l.month = std::stoi(day.substr(5, 2));
  l.day = std::stoi(day.substr(8, 2));
  std::string out = "Последний учебный день в журнале: " + day + " (" +
                    WeekdayNames[schedule::IsoDayOfWeek(schedule::ToDateTime(l)) - 1] + ")\n";
  auto list = [&out](const char* title, std::vector<DayEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const DayEvent& a, const DayEvent& b) { return a.time < b.time; });
    out += std::string(title) + std::to_string(events.size()) + "\n";
    for (const DayEvent& e : events) out += "  " + e.time + (e.what.empty() ? "" : "  " + e.what) + e.note + "\n";
  };
  list("Звонков подано: ", rung);
  list("Не подано: ", notRung);
  list("Пропущено: ", missed);
  out += "Неудачных записей в порт: " + std::to_string(failed) + "\n";
  if (!silenced.empty()) list("Без звонка по календарю: ", silenced);
  if (!abrupt.empty()) list("Программа обрывалась без завершения: ", abrupt);
  return out;
}

}  // namespace tilora::journal
