#include "journal/BellJournal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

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

std::string What(const schedule::TimetableBell& bell) {
  const int sheet = bell.sheet >= 0 && bell.sheet < schedule::SheetCount ? bell.sheet : schedule::CustomSheet;
  return std::string(SheetNames[sheet]) + ", урок " + std::to_string(bell.row) + ", " +
         (bell.edge == BellEdge::Start ? "начало" : "конец");
}

}  // namespace

std::string TimeText(TDateTime t) { return Clock(schedule::FromDateTime(t)); }

std::string BellWhat(const ScheduledBell& bell) {
  return What(bell) + " (" + Clock(schedule::FromDateTime(schedule::TimeOfDay(bell.time))) + ")";
}

std::string BellText(const ScheduledBell& bell) { return "звонок: " + BellWhat(bell) + ", порт " + lpt::PortLabel(bell.port); }

std::string NotRungText(const ScheduledBell& bell, const std::string& reason) {
  return "звонок не подан: " + BellWhat(bell) + " — " + reason;
}

std::string LateText(const ScheduledBell& bell, double lateSeconds) {
  return "звонок подан с опозданием на " + SecondsText(lateSeconds) + ": " + BellWhat(bell) + ", порт " +
         lpt::PortLabel(bell.port);
}

std::string LineBackText(const std::string& device, double awaySeconds) {
  return device + " снова отвечает, не было " + SecondsText(awaySeconds);
}

std::string SecondsText(double seconds) {
  if (std::fabs(seconds) >= 60.0) return SpanText(seconds, false);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f с", std::fabs(seconds));
  if (char* point = std::strchr(text, '.')) *point = ',';
  return text;
}

std::string MissedText(const schedule::TimetableBell& bell) {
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

std::string BellJournal::Reason() const {
  return lineFault_.empty() ? "ошибка записи в порт " + lpt::PortLabel(failedPort_) : lineFault_;
}

void BellJournal::BellBegan(const ScheduledBell& bell) {
  if (!lastWriteFailed_) {
    journal_.Write(Priority::Notice, BellText(bell));
    return;
  }
  journal_.Alert(Priority::Error, Alert::BellNotRung, NotRungText(bell, Reason()));
  unrung_ = bell;
  unrungSince_ = journal_.Now();
}

void BellJournal::BellEnded() {
  // A pulse that never rang has no end to tell.
  if (!std::exchange(unrung_, std::nullopt)) journal_.Write(Priority::Notice, "звонок окончен");
}

void BellJournal::ManualOn() {
  if (lastWriteFailed_)
    journal_.Alert(Priority::Error, Alert::BellNotRung,
                   "ручной режим: ON, звонок не включился — " + Reason());
  else
    journal_.Write(Priority::Notice, "ручной режим: ON, звонок включён");
}

void BellJournal::ManualOff() {
  if (lastWriteFailed_)
    journal_.Write(Priority::Error, "ручной режим: OFF, звонок не выключился — " + Reason());
  else
    journal_.Write(Priority::Notice, "ручной режим: OFF, звонок выключен");
}

void BellJournal::ModeChanged(bell::ModeChange change) { journal_.Write(Priority::Notice, ModeText(change)); }

void BellJournal::PortWriteFailed(lpt::PortCode port, std::uint8_t value) {
  lastWriteFailed_ = true;
  failedPort_ = port;
  if (!std::exchange(inFailedRun_, true))
    journal_.Write(Priority::Error,
                   "ошибка записи в порт " + lpt::PortLabel(port) + " (значение " + std::to_string(value) + ")");
}

void BellJournal::PortWriteWorksAgain(lpt::PortCode, int failed) {
  lastWriteFailed_ = false;
  inFailedRun_ = false;
  journal_.Write(Priority::Notice,
                 "запись в порт снова проходит (неудачных записей подряд: " + std::to_string(failed) + ")");
}

void BellJournal::LineLost(const std::string& reason) {
  lineFault_ = reason;
  journal_.Alert(Priority::Error, Alert::LineLost, reason);
}

void BellJournal::LineBack(const std::string& device, double awaySeconds) {
  lineFault_.clear();
  journal_.Alert(Priority::Notice, Alert::LineBack, LineBackText(device, awaySeconds));
  // The platform raises the line again for what is left of the pulse.
  if (unrung_) {
    journal_.Write(Priority::Warning, LateText(*unrung_, (journal_.Now() - unrungSince_) * 86400.0));
    unrung_.reset();
  }
}

int BellJournal::WriteMissed(const schedule::ScheduleBook& book, TDateTime after, TDateTime before,
                             const schedule::DayRule* rule) {
  const std::vector<schedule::TimetableBell> missed = schedule::MissedBells(book, after, before, rule);
  for (const schedule::TimetableBell& bell : missed) journal_.Write(Priority::Warning, MissedText(bell));
  return static_cast<int>(missed.size());
}

}  // namespace tilora::journal
