#include "journal/BellJournal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lpt/PortList.h"
#include "schedule/TodayLessons.h"

namespace tilora::journal {
namespace {

using bell::BellEdge;
using bell::ScheduledBell;
using schedule::LocalDateTime;
using schedule::TDateTime;

constexpr const char* SheetNames[schedule::SheetCount] = {"Понедельник", "Вторник", "Среда",       "Четверг",
                                                           "Пятница",     "Суббота", "Произвольный"};

std::string Clock(const LocalDateTime& l) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", l.hour, l.minute, l.second);
  return text;
}

std::string Date(const LocalDateTime& l) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", l.year, l.month, l.day);
  return text;
}

std::string What(const ScheduledBell& bell) {
  const int sheet = bell.sheet >= 0 && bell.sheet < schedule::SheetCount ? bell.sheet : schedule::CustomSheet;
  return std::string(SheetNames[sheet]) + ", урок " + std::to_string(bell.row) + ", " +
         (bell.edge == BellEdge::Start ? "начало" : "конец");
}

// The whole second of `t` (its milliseconds dropped).
LocalDateTime Second(TDateTime t) {
  LocalDateTime l = schedule::FromDateTime(t);
  l.millisecond = 0;
  return l;
}

}  // namespace

std::string TimeText(TDateTime t) { return Clock(schedule::FromDateTime(t)); }

std::string BellWhat(const ScheduledBell& bell) {
  return What(bell) + " (" + Clock(schedule::FromDateTime(schedule::TimeOfDay(bell.time))) + ")";
}

std::string BellText(const ScheduledBell& bell) { return "звонок: " + BellWhat(bell) + ", порт " + lpt::PortLabel(bell.port); }

std::string MissedText(const ScheduledBell& bell) {
  const LocalDateTime l = schedule::FromDateTime(bell.time);
  return "пропущен звонок: " + What(bell) + " (" + Date(l) + ' ' + Clock(l) + ")";
}

std::string ModeText(bell::ModeChange change) {
  switch (change) {
    case bell::ModeChange::Manual: return "режим: ручной";
    case bell::ModeChange::Automatic: return "режим: автоматический";
    case bell::ModeChange::Daily: return "подрежим: ежедневный";
    case bell::ModeChange::Custom: return "подрежим: произвольный";
  }
  return "режим: ?";
}

std::string SavedText(int rowsOn) { return "расписание сохранено, включено уроков: " + std::to_string(rowsOn); }

std::string ErrorBoxText(const std::string& text) { return "окно ошибки: " + text; }

std::string SpanText(double seconds, bool withSign) {
  std::string text = withSign ? (seconds < 0 ? "-" : "+") : "";
  const double magnitude = std::fabs(seconds);
  if (magnitude < 1.0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%.2f с", magnitude);
    std::string f = fraction;
    f[1] = ',';
    return text + f;
  }
  const long long whole = std::llround(magnitude);
  const long long days = whole / 86400, hours = whole / 3600 % 24, minutes = whole / 60 % 60, secs = whole % 60;
  std::string parts;
  auto add = [&](long long value, const char* unit) {
    if (value == 0) return;
    if (!parts.empty()) parts += ' ';
    parts += std::to_string(value) + ' ' + unit;
  };
  add(days, "сут");
  add(hours, "ч");
  add(minutes, "мин");
  add(secs, "с");
  return text + parts;
}

std::vector<ScheduledBell> MissedBells(const schedule::ScheduleBook& book, TDateTime after, TDateTime before,
                                       const schedule::DayRule* rule) {
  std::vector<ScheduledBell> missed;
  if (before - after > 7.0) after = before - 7.0;
  const TDateTime from = schedule::ToDateTime(Second(after));
  const TDateTime to = schedule::ToDateTime(Second(before));
  if (!(from < to)) return missed;
  for (double day = std::floor(from); day <= std::floor(to); day += 1.0) {
    const schedule::DaySheet today = rule ? rule->SheetOn(day) : schedule::WeekdaySheet(day);
    if (!today.rings) continue;
    const int sheet = today.sheet;
    const LocalDateTime date = schedule::FromDateTime(day);
    const std::size_t first = missed.size();
    for (int row = 1; row <= schedule::RowsPerSheet; ++row) {
      const int n = schedule::RowNumber(sheet, row);
      if (!book.IsChecked(n)) continue;
      TDateTime startAt = -1;
      for (const BellEdge edge : {BellEdge::Start, BellEdge::End}) {
        const int picker = edge == BellEdge::Start ? schedule::StartPicker(n) : schedule::EndPicker(n);
        LocalDateTime at = Second(schedule::PickerDate + schedule::TimeOfDay(book.PickerValue(picker)));
        at.year = date.year;
        at.month = date.month;
        at.day = date.day;
        const TDateTime t = schedule::ToDateTime(at);
        if (edge == BellEdge::Start) startAt = t;
        else if (t == startAt) continue;  // the tick rings a row once per second
        if (!(from < t && t < to)) continue;
        bool claimed = false;
        for (std::size_t i = first; i < missed.size(); ++i) claimed = claimed || missed[i].time == t;
        if (!claimed) missed.push_back({sheet, row, edge, t, lpt::PortCode378});
      }
    }
  }
  std::stable_sort(missed.begin(), missed.end(),
                   [](const ScheduledBell& a, const ScheduledBell& b) { return a.time < b.time; });
  return missed;
}

void BellJournal::AfterWrite() {
  if (!lastWriteFailed_ && failures_ > 0) {
    journal_.Write(Priority::Notice,
                   "запись в порт снова проходит (неудачных записей подряд: " + std::to_string(failures_) + ")");
    failures_ = 0;
  }
  lastWriteFailed_ = false;
}

void BellJournal::BellBegan(const ScheduledBell& bell) {
  AfterWrite();
  journal_.Write(Priority::Notice, BellText(bell));
}

void BellJournal::BellEnded() {
  AfterWrite();
  journal_.Write(Priority::Notice, "звонок окончен");
}

void BellJournal::ManualOn() {
  AfterWrite();
  journal_.Write(Priority::Notice, "ручной режим: ON, звонок включён");
}

void BellJournal::ManualOff() {
  AfterWrite();
  journal_.Write(Priority::Notice, "ручной режим: OFF, звонок выключен");
}

void BellJournal::ModeChanged(bell::ModeChange change) {
  // Only the two mode buttons write to the line; the sub-modes leave a run alone.
  if (change == bell::ModeChange::Manual || change == bell::ModeChange::Automatic) AfterWrite();
  journal_.Write(Priority::Notice, ModeText(change));
}

void BellJournal::PortWriteFailed(lpt::PortCode port, std::uint8_t value) {
  lastWriteFailed_ = true;
  if (failures_++ == 0)
    journal_.Write(Priority::Error,
                   "ошибка записи в порт " + lpt::PortLabel(port) + " (значение " + std::to_string(value) + ")");
}

int BellJournal::WriteMissed(const schedule::ScheduleBook& book, TDateTime after, TDateTime before,
                             const schedule::DayRule* rule) {
  const std::vector<ScheduledBell> missed = MissedBells(book, after, before, rule);
  for (const ScheduledBell& bell : missed) journal_.Write(Priority::Warning, MissedText(bell));
  return static_cast<int>(missed.size());
}

}  // namespace tilora::journal
