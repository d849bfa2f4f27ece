#include "journal/BellJournal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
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

// The whole second of `t` (its milliseconds dropped).
LocalDateTime Second(TDateTime t) {
  LocalDateTime l = schedule::FromDateTime(t);
  l.millisecond = 0;
  return l;
}

std::string DateTimeText(TDateTime t) {
  const LocalDateTime l = schedule::FromDateTime(t);
  return Date(l) + ' ' + Clock(l);
}

// A bell's identity for the run: its second with the date, its sheet, row and edge.
std::string Key(const schedule::TimetableBell& bell, TDateTime second) {
  return DateTimeText(second) + ' ' + std::to_string(bell.sheet) + ' ' + std::to_string(bell.row) +
         (bell.edge == BellEdge::Start ? " 0" : " 1");
}

// The second of a bell the tick met at `now`: today's date, the bell's time of
// day (the tick meets a bell only in its own second).
TDateTime BellSecond(TDateTime now, TDateTime bellTime) {
  LocalDateTime second = Second(now);
  const LocalDateTime at = Second(schedule::TimeOfDay(bellTime));
  second.hour = at.hour;
  second.minute = at.minute;
  second.second = at.second;
  return schedule::ToDateTime(second);
}

// The custom sub-mode: its own sheet every day, Sunday included.
struct CustomEveryDay final : schedule::DayRule {
  schedule::DaySheet SheetOn(TDateTime) const override { return {schedule::CustomSheet, true}; }
  std::string Describe(TDateTime) const override { return {}; }
};

// The days a calendar keeps quiet that would ring by the week, with their own
// sheet: the bells it silences.
struct QuietDays final : schedule::DayRule {
  explicit QuietDays(const schedule::DayRule& calendar) : calendar(calendar) {}
  schedule::DaySheet SheetOn(TDateTime now) const override {
    const schedule::DaySheet day = calendar.SheetOn(now);
    return {day.sheet, !day.rings && schedule::WeekdaySheet(now).rings};
  }
  std::string Describe(TDateTime now) const override { return calendar.Describe(now); }
  const schedule::DayRule& calendar;
};

// "3,2 с": seconds to a tenth.
std::string Tenths(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f с", std::fabs(seconds));
  if (char* point = std::strchr(text, '.')) *point = ',';
  return text;
}

// The place of a port in the start-up's list of those found: 0x3BC, 0x378, 0x278.
std::size_t PortIndex(lpt::PortCode port) {
  switch (lpt::BaseAddress(static_cast<std::uint8_t>(port))) {
    case 0x3BC: return 0;
    case 0x378: return 1;
    default: return 2;
  }
}

// Pulses shorter than this were cut (by the end of the program); a full one is 10 s.
constexpr double FullPulseSeconds = 9.5;
// An end the journal hears of this much after the line went low says when.
constexpr double LateEndSeconds = 1.0;

constexpr TDateTime OneSecond = 1.0 / 86'400;
constexpr TDateTime OneHour = 1.0 / 24;

// The start of the second before the one of `t`: the watch of the modes has
// looked at every second up to this one, the tick still reads `t`'s own.
TDateTime SecondBefore(TDateTime t) { return schedule::ToDateTime(Second(t)) - OneSecond; }

constexpr char ManualModeCause[] = "ручной режим";
constexpr char NotRunningCause[] = "программа не работала";

// "08:55", with the date before it when `t` is not on the day of `reference`.
std::string MinuteText(TDateTime t, TDateTime reference) {
  const std::string text = TimeText(t, reference);
  return text.substr(0, text.size() - 3);
}

// "с 08:00:00 по 09:40:00", or "08:00:00" for one bell.
std::string SpanOf(const std::vector<schedule::TimetableBell>& bells, TDateTime now) {
  const std::string first = TimeText(bells.front().time, now), last = TimeText(bells.back().time, now);
  return bells.size() == 1 ? first : "с " + first + " по " + last;
}

}  // namespace

std::string TimeText(TDateTime t) { return Clock(schedule::FromDateTime(t)); }

std::string TimeText(TDateTime t, TDateTime reference) {
  const LocalDateTime l = schedule::FromDateTime(t), r = schedule::FromDateTime(reference);
  const bool sameDay = l.year == r.year && l.month == r.month && l.day == r.day;
  return sameDay ? Clock(l) : Date(l) + ' ' + Clock(l);
}

std::string WarningBoxText(const std::string& text) { return "окно с предупреждением: " + text; }

std::string SilencedText(const schedule::TimetableBell& bell, const std::string& calendar) {
  // The calendar's words are "тихо" and the entry's comment after a comma.
  std::string why = "тихий день по календарю";
  if (const std::size_t comma = calendar.find(", "); comma != std::string::npos)
    why += ": " + calendar.substr(comma + 2);
  return "без звонка: " + What(bell) + " (" + DateTimeText(bell.time) + ") — " + why;
}

std::string CalendarChangeText(const std::string& before, const std::string& after) {
  const auto lines = [](const std::string& text) {
    std::vector<std::string> all;
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(from, end - from);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) all.push_back(std::move(line));
      from = end + 1;
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> was = lines(before), is = lines(after);
  std::vector<std::string> added, removed;
  std::set_difference(is.begin(), is.end(), was.begin(), was.end(), std::back_inserter(added));
  std::set_difference(was.begin(), was.end(), is.begin(), is.end(), std::back_inserter(removed));
  const auto quoted = [](const std::vector<std::string>& all) {
    std::string text;
    for (const std::string& line : all) text += (text.empty() ? "«" : ", «") + line + "»";
    return text;
  };
  std::string text;
  if (!added.empty()) text = "добавлено " + quoted(added);
  if (!removed.empty()) text += (text.empty() ? "убрано " : "; убрано ") + quoted(removed);
  return text.empty() ? "без изменений" : text;
}

std::string BellWhat(const ScheduledBell& bell) {
  return What(bell) + " (" + Clock(schedule::FromDateTime(schedule::TimeOfDay(bell.time))) + ")";
}

std::string BellText(const ScheduledBell& bell) { return "звонок: " + BellWhat(bell) + ", порт " + lpt::PortLabel(bell.port); }

std::string NotRungText(const ScheduledBell& bell, const std::string& reason) {
  return "звонок не подан: " + BellWhat(bell) + ", порт " + lpt::PortLabel(bell.port) + " — " + reason;
}

std::string NotRungText(const schedule::TimetableBell& bell, const std::string& reason) {
  return "звонок не подан: " + What(bell) + " (" + DateTimeText(bell.time) + ") — " + reason;
}

std::string SkipCause(double skipped, double stepped) {
  stepped = std::clamp(stepped, 0.0, std::max(skipped, 0.0));
  const double stood = std::max(skipped, 0.0) - stepped;
  std::string cause;
  // Each part that is a second or more; at least the larger one.
  if (stepped >= 1.0 || stepped >= stood) cause = "часы переведены вперёд на " + SpanText(stepped, false);
  // A stop is told to a tenth of a second up to ten minutes (the freeze of a busy
  // window), a sleep in minutes and hours.
  if (stood >= 1.0 || stood > stepped)
    cause += (cause.empty() ? "" : " и ") + std::string("компьютер спал или программа стояла ") +
             (stood < 600.0 ? Tenths(stood) : SpanText(stood, false));
  return cause;
}

std::string LateText(const ScheduledBell& bell, double lateSeconds) {
  return "звонок подан с опозданием на " + SecondsText(lateSeconds) + ": " + BellWhat(bell) + ", порт " +
         lpt::PortLabel(bell.port);
}

std::string LineBackText(const std::string& device, double awaySeconds) {
  return device + " снова отвечает, не было " + SecondsText(awaySeconds);
}

std::string SecondsText(double seconds) {
  return std::fabs(seconds) >= 60.0 ? SpanText(seconds, false) : Tenths(seconds);
}

std::string MissedText(const schedule::TimetableBell& bell, const std::string& cause) {
  return "пропущен звонок: " + What(bell) + " (" + DateTimeText(bell.time) + ")" + (cause.empty() ? "" : " — " + cause);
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

BellJournal::BellJournal(Journal& journal, Seconds seconds) : journal_(journal), seconds_(std::move(seconds)) {
  TakeSample();
  samples_[0] = samples_[1];
}

double BellJournal::SteadySeconds() {
#ifdef CLOCK_BOOTTIME
  // The monotonic clock stands still while the computer sleeps; this one runs on,
  // so a sleep over a bell is not taken for the wall clock set forward.
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
#endif
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BellJournal::TakeSample() {
  samples_[0] = samples_[1];
  samples_[1] = {journal_.Now(), seconds_()};
}

void BellJournal::Forget() {
  // Missed bells are looked for seven days back at most.
  const std::string oldest = DateTimeText(journal_.Now() - 8.0);
  for (std::set<std::string>* keys : {&told_, &listed_}) keys->erase(keys->begin(), keys->lower_bound(oldest));
}

void BellJournal::BellBegan(const ScheduledBell& bell) {
  const std::string key = Key(bell, BellSecond(journal_.Now(), bell.time));
  Forget();
  told_.insert(key);
  // A port the start-up found silent takes a write and rings nothing.
  const std::size_t port = PortIndex(bell.port);
  const bool silentPort = portsFound_ && !(*portsFound_)[port];
  if (!lastWriteFailed_ && !silentPort) {
    TakeSample();
    pulseBegan_ = samples_[1].seconds;
    journal_.Write(Priority::Notice, BellText(bell) + (listed_.count(key) ? " (ранее записан пропущенным)" : ""));
    return;
  }
  journal_.Alert(Priority::Error, Alert::BellNotRung,
                 NotRungText(bell, lastWriteFailed_ ? Reason()
                                                    : "порт " + lpt::PortLabel(bell.port) + " не ответил при запуске"));
  unrung_ = bell;
  // Late from the bell's own second: a raise to a board that hangs is answered
  // only when its call gives up. Near midnight the second may read as
  // tomorrow's; then from now.
  const TDateTime now = journal_.Now();
  unrungSince_ = std::min(now, BellSecond(now, bell.time));
}

void BellJournal::BellEnded() { BellEndedAt({}); }

void BellJournal::BellEndedAt(const bell::PulseEnd& end) {
  // A pulse that never rang has no end to tell.
  if (!std::exchange(unrung_, std::nullopt)) {
    std::string text = "звонок окончен";
    // Told late (the window was busy): when the line really went low.
    if (end.loweredAgo >= LateEndSeconds) text += " в " + TimeText(journal_.Now() - end.loweredAgo / 86'400);
    if (pulseBegan_) {
      // Cut by its device going away: it rang until then (or, when the
      // device came back within the pulse, with a break).
      const double endedAt = cutAt_ && !resumed_ ? *cutAt_ : seconds_() - end.loweredAgo;
      const double lasted = endedAt - (*pulseBegan_ - end.beganLate);
      if (lasted < FullPulseSeconds) text += " досрочно, через " + SecondsText(lasted);
      if (resumed_) text += ", с перерывом: устройство не отвечало";
    }
    journal_.Write(Priority::Notice, text);
  }
  pulseBegan_.reset();
  cutAt_.reset();
  resumed_ = false;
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

void BellJournal::ModeChanged(bell::ModeChange change) {
  // What the mode before kept from ringing up to now; from this second on the
  // new one's.
  const TDateTime now = journal_.Now();
  WatchModes(now);
  // The way back from a manual mode that was told takes its notice's place.
  if (change == bell::ModeChange::Automatic && manual_ && manualAlerted_ != 0)
    journal_.Alert(Priority::Notice, Alert::AutomaticMode, ModeText(change));
  else
    journal_.Write(Priority::Notice, ModeText(change));
  switch (change) {
    case bell::ModeChange::Manual:
      if (!std::exchange(manual_, true)) manualAlerted_ = 0;
      break;
    case bell::ModeChange::Automatic:
      if (std::exchange(manual_, false)) manualEnded_ = now;
      break;
    case bell::ModeChange::Daily: custom_ = false; break;
    case bell::ModeChange::Custom: custom_ = true; break;
  }
}

void BellJournal::Poll() {
  TakeSample();
  WatchModes(journal_.Now());
}

void BellJournal::WatchModes(TDateTime now) {
  const TDateTime from = watchedTo_;
  watchedTo_ = std::max(watchedTo_, SecondBefore(now));
  if (!book_ || from == 0 || !(manual_ || custom_)) return;
  const CustomEveryDay everyDay;
  if (manual_) {
    // The tick is stopped: every bell of the sheets the sub-mode would follow.
    ListManualMode(schedule::MissedBells(*book_, from, now, custom_ ? &everyDay : rule_));
    return;
  }
  // The custom sub-mode rings its own sheet; a bell of today's own sheet rings
  // only where the custom sheet has one in the same second.
  const std::vector<schedule::TimetableBell> custom = schedule::MissedBells(*book_, from, now, &everyDay);
  for (const schedule::TimetableBell& bell : schedule::MissedBells(*book_, from, now, rule_)) {
    if (std::any_of(custom.begin(), custom.end(), [&bell](const auto& c) { return c.time == bell.time; })) continue;
    const bool rowOn = book_->IsChecked(schedule::RowNumber(schedule::CustomSheet, bell.row));
    ListMissed({bell},
               rowOn ? "подрежим «Произвольный»: в нём у этого урока другое время"
                     : "подрежим «Произвольный»: в нём этот урок выключен",
               true);
  }
}

std::vector<schedule::TimetableBell> BellJournal::ListMissed(const std::vector<schedule::TimetableBell>& bells,
                                                             const std::string& cause, bool alert) {
  Forget();
  std::vector<schedule::TimetableBell> listed;
  for (const schedule::TimetableBell& bell : bells) {
    const std::string key = Key(bell, bell.time);
    if (told_.count(key) || !listed_.insert(key).second) continue;
    if (alert)
      journal_.Alert(Priority::Warning, Alert::BellMissed, MissedText(bell, cause));
    else
      journal_.Write(Priority::Warning, MissedText(bell, cause));
    listed.push_back(bell);
  }
  return listed;
}

void BellJournal::ListManualMode(const std::vector<schedule::TimetableBell>& bells) {
  const std::vector<schedule::TimetableBell> listed = ListMissed(bells, ManualModeCause, false);
  if (listed.empty()) return;
  // One alert for a stretch of manual mode, again each hour it goes on costing bells.
  const TDateTime now = journal_.Now();
  if (manualAlerted_ != 0 && now - manualAlerted_ < OneHour) return;
  manualAlerted_ = now;
  journal_.Alert(Priority::Warning, Alert::ManualMode,
                 "ручной режим: звонок " + MinuteText(listed.front().time, now) + " не подан");
}

void BellJournal::PortWriteFailed(lpt::PortCode port, std::uint8_t value) {
  lastWriteFailed_ = true;
  failedPort_ = port;
  // An off that belongs to no bell (the start-up's, the end's) on a device
  // already journalled as away is no fault of its own.
  if (value == lpt::LineLow && !lineFault_.empty() && !pulseBegan_ && !unrung_) return;
  if (!std::exchange(inFailedRun_, true))
    journal_.Write(Priority::Error,
                   "ошибка записи в порт " + lpt::PortLabel(port) + " (значение " + std::to_string(value) + ")");
}

void BellJournal::PortWriteWorksAgain(lpt::PortCode, int failed) {
  lastWriteFailed_ = false;
  if (!std::exchange(inFailedRun_, false)) return;  // no run told, or its end told already
  journal_.Write(Priority::Notice,
                 "запись в порт снова проходит (неудачных записей подряд: " + std::to_string(failed) + ")");
}

void BellJournal::LineLost(const std::string& reason) {
  lineFault_ = reason;
  // A pulse that rang is cut where its device went.
  if (pulseBegan_ && !cutAt_) cutAt_ = seconds_();
  journal_.Alert(Priority::Error, Alert::LineLost, reason);
}

void BellJournal::LineBack(const std::string& device, double awaySeconds, bool on) {
  lineFault_.clear();
  journal_.Alert(Priority::Notice, Alert::LineBack, LineBackText(device, awaySeconds));
  // The device answers: the writes that failed while it was away are over,
  // and its own line says so.
  lastWriteFailed_ = inFailedRun_ = false;
  // The platform raised the line again for what is left of the pulse. Found
  // in the pulse's own off write, the board got only the off: not rung.
  if (unrung_ && on) {
    journal_.Write(Priority::Warning, LateText(*unrung_, (journal_.Now() - unrungSince_) * 86400.0));
    unrung_.reset();
  }
  if (pulseBegan_ && cutAt_ && on) resumed_ = true;
}

int BellJournal::WriteMissedWhileAway(const schedule::ScheduleBook& book, TDateTime after, TDateTime before,
                                      const schedule::DayRule* rule, const std::string& cannotRing) {
  if (before - after > 7.0)
    journal_.Write(Priority::Warning, "звонки с " + DateTimeText(after) + " до " + DateTimeText(before - 7.0) +
                                          " не проверены: пропущенные ищутся только за последние 7 дней");
  const std::vector<schedule::TimetableBell> bells = schedule::MissedBells(book, after, before, rule);
  const TDateTime now = journal_.Now();
  if (cannotRing.empty()) {
    const std::vector<schedule::TimetableBell> listed = ListMissed(bells, NotRunningCause, false);
    if (!listed.empty())
      journal_.Alert(Priority::Warning, Alert::BellMissed,
                     "пропущено звонков, пока программа не работала: " + std::to_string(listed.size()) + " (" +
                         SpanOf(listed, now) + ")");
    return static_cast<int>(listed.size());
  }
  // The run before said why it could not ring; those after it could not either.
  Forget();
  std::vector<schedule::TimetableBell> told;
  for (const schedule::TimetableBell& bell : bells) {
    if (!told_.insert(Key(bell, bell.time)).second) continue;
    journal_.Write(Priority::Error, NotRungText(bell, cannotRing));
    told.push_back(bell);
  }
  if (!told.empty())
    journal_.Alert(Priority::Error, Alert::BellNotRung,
                   "не подано звонков: " + std::to_string(told.size()) + " (" + SpanOf(told, now) + ") — " + cannotRing);
  return static_cast<int>(told.size());
}

void BellJournal::TimeSkipped(TDateTime lastSeen, TDateTime next, bool customSheet) {
  // How far the wall clock ran ahead of `seconds` since a sample taken before the
  // tick's read at `lastSeen` is how far it was set forward; the rest of the skip
  // the program did not run.
  const Sample& before = samples_[1].wall <= lastSeen ? samples_[1] : samples_[0];
  const double ahead = (journal_.Now() - before.wall) * 86'400 - (seconds_() - before.seconds);
  const std::string cause = SkipCause((next - lastSeen) * 86'400, ahead);
  TakeSample();
  if (!book_) return;
  const CustomEveryDay custom;
  std::vector<schedule::TimetableBell> manual, skipped;
  for (const schedule::TimetableBell& bell : schedule::MissedBells(*book_, lastSeen, next, customSheet ? &custom : rule_))
    (bell.time < manualEnded_ ? manual : skipped).push_back(bell);
  // The second in which automatic mode came back, when the tick first read a later one.
  ListManualMode(manual);
  ListMissed(skipped, cause, true);
  if (customSheet || !rule_) return;
  const QuietDays quiet(*rule_);
  for (const schedule::TimetableBell& bell : schedule::MissedBells(*book_, lastSeen, next, &quiet))
    journal_.Write(Priority::Info, SilencedText(bell, rule_->Describe(bell.time)));
}

void BellJournal::BellSilenced(const ScheduledBell& bell) {
  schedule::TimetableBell dated = bell;
  dated.time = BellSecond(journal_.Now(), bell.time);
  journal_.Write(Priority::Info, SilencedText(dated, rule_ ? rule_->Describe(dated.time) : std::string()));
}

}  // namespace tilora::journal
