#include "journal/JournalFile.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "journal/Journal.h"

namespace tilora::journal {
namespace {

constexpr std::streamoff TailBytes = 64 * 1024;

constexpr char RungPrefix[] = "звонок: ";
constexpr char NotRungPrefix[] = "звонок не подан: ";
constexpr char LatePrefix[] = "звонок подан с опозданием на ";
constexpr char MissedPrefix[] = "пропущен звонок: ";
constexpr char FailedPrefix[] = "ошибка записи в порт";

constexpr const char* WeekdayNames[7] = {"понедельник", "вторник", "среда", "четверг",
                                         "пятница",     "суббота", "воскресенье"};

struct DayEvent {
  std::string time;  // HH:MM:SS
  std::string what;  // "Понедельник, урок 1, начало"
  std::string note;  // ", с опозданием на 3,2 с", " — <reason>", or empty
};

// "Понедельник, урок 1, начало (08:00:00), порт $378" -> what, time.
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

}  // namespace

std::optional<schedule::TDateTime> LastStamp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff start = size > TailBytes ? size - TailBytes : 0;
  in.seekg(start);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(in.gcount()));
  // From the end back: the last line may be cut short by a crash or a full disk.
  std::size_t end = tail.size();
  while (end > 0) {
    const std::size_t begin = tail.rfind('\n', end - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    if (from == 0 && start > 0) break;  // the first line of the tail may be a fragment
    schedule::TDateTime t = 0;
    if (ParseStamp(tail.substr(from, end - from), t)) return t;
    if (begin == std::string::npos) break;
    end = begin;
  }
  return std::nullopt;
}

std::string SummariseLastSchoolDay(std::istream& journal) {
  std::string day;  // YYYY-MM-DD of the latest school day so far
  std::vector<DayEvent> rung, notRung, missed;
  int failed = 0;
  auto on = [&](const std::string& date) {
    if (date < day) return false;
    if (date > day) {
      day = date;
      rung.clear();
      notRung.clear();
      missed.clear();
      failed = 0;
    }
    return true;
  };
  std::string line;
  while (std::getline(journal, line)) {
    schedule::TDateTime t = 0;
    if (!ParseStamp(line, t)) continue;
    const std::string date = line.substr(0, 10);
    const std::string rest = line.substr(24);
    if (rest.starts_with(RungPrefix)) {
      if (on(date)) rung.push_back(RungEvent(rest.substr(sizeof RungPrefix - 1), line.substr(11, 8)));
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
    } else if (rest.starts_with(MissedPrefix)) {
      // "... (2026-12-14 08:45:00)": the bell's own date and time.
      const std::size_t open = rest.rfind(" (");
      if (open == std::string::npos || rest.size() < open + 22) continue;
      const std::string when = rest.substr(open + 2, 19);
      if (on(when.substr(0, 10)))
        missed.push_back(
            {when.substr(11, 8), rest.substr(sizeof MissedPrefix - 1, open - (sizeof MissedPrefix - 1)), {}});
    } else if (rest.starts_with(FailedPrefix)) {
      if (on(date)) ++failed;
    }
  }
  if (day.empty()) return "В журнале нет ни одного звонка.\n";

  schedule::LocalDateTime l;
  l.year = std::stoi(day.substr(0, 4));
  l.month = std::stoi(day.substr(5, 2));
  l.day = std::stoi(day.substr(8, 2));
  std::string out = "Последний учебный день в журнале: " + day + " (" +
                    WeekdayNames[schedule::IsoDayOfWeek(schedule::ToDateTime(l)) - 1] + ")\n";
  auto list = [&out](const char* title, std::vector<DayEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const DayEvent& a, const DayEvent& b) { return a.time < b.time; });
    out += std::string(title) + std::to_string(events.size()) + "\n";
    for (const DayEvent& e : events) out += "  " + e.time + "  " + e.what + e.note + "\n";
  };
  list("Звонков подано: ", rung);
  list("Не подано: ", notRung);
  list("Пропущено: ", missed);
  out += "Неудачных записей в порт: " + std::to_string(failed) + "\n";
  return out;
}

}  // namespace tilora::journal
