/*
 * Decides whether an alert goes out now, waits or is dropped, using tables indexed by alert kind.
 * Offer lets an alert through or, for half of a pair, may hold it; NextDue tells how long to wait,
 * and TakeDue hands out what has fallen due. Both ways out pass through Sent, which keeps the
 * tables in step. The free functions describe the kinds themselves: pairing, headings, urgency and
 * what each one withdraws.
 */
#include "session/AlertRateLimit.h"

#include <algorithm>

namespace tilora::session {
namespace {

using journal::Alert;

std::size_t Index(Alert kind) { return static_cast<std::size_t>(kind); }

// The slot of a pair: its fault's index.
std::size_t PairIndex(Alert kind) { return Index(IsRecovery(kind) ? *Counterpart(kind) : kind); }

}  // namespace

std::optional<Alert> Counterpart(Alert kind) {
  switch (kind) {
    case Alert::LineLost: return Alert::LineBack;
    case Alert::LineBack: return Alert::LineLost;
    case Alert::SoundLost: return Alert::SoundBack;
    case Alert::SoundBack: return Alert::SoundLost;
    case Alert::JournalLost: return Alert::JournalBack;
    case Alert::JournalBack: return Alert::JournalLost;
    case Alert::ClockUnsynced: return Alert::ClockSynced;
    case Alert::ClockSynced: return Alert::ClockUnsynced;
    case Alert::ManualMode: return Alert::AutomaticMode;
    case Alert::AutomaticMode: return Alert::ManualMode;
    case Alert::BellNotRung:
    case Alert::BellMissed:
    case Alert::TimetableUnreadable:
    case Alert::PortUnavailable: break;
  }
  return std::nullopt;
}

bool IsRecovery(Alert kind) {
  return kind == Alert::LineBack || kind == Alert::SoundBack || kind == Alert::JournalBack ||
         kind == Alert::ClockSynced || kind == Alert::AutomaticMode;
}

const char* AlertHeading(Alert kind) {
  switch (kind) {
    case Alert::BellNotRung: return "Звонок не подан";
    case Alert::LineLost: return "Нет связи с портом или реле звонка";
    case Alert::LineBack: return "Связь с портом звонка восстановлена";
    case Alert::ClockUnsynced: return "Часы не синхронизированы";
    case Alert::PortUnavailable: return "Звонки не подаются: порт или реле недоступны";
    case Alert::SoundLost: return "Нет звука звонка";
    case Alert::SoundBack: return "Звук звонка восстановлен";
    case Alert::BellMissed: return "Звонок пропущен";
    case Alert::ManualMode: return "Ручной режим: звонки по расписанию не подаются";
    case Alert::JournalLost: return "Журнал звонков не записывается";
    case Alert::JournalBack: return "Журнал звонков снова записывается";
    case Alert::ClockSynced: return "Часы синхронизированы";
    case Alert::TimetableUnreadable: return "Звонки не подаются: расписание не читается";
    case Alert::AutomaticMode: return "Автоматический режим: звонки снова по расписанию";
  }
  return "Тилора";
}

bool IsCritical(Alert kind) { return !IsRecovery(kind) && kind != Alert::ClockUnsynced; }

bool OutlivesTheProgram(Alert kind) {
  return kind == Alert::BellNotRung || kind == Alert::BellMissed || kind == Alert::PortUnavailable ||
         kind == Alert::TimetableUnreadable;
}

std::vector<Alert> Withdraws(Alert kind) {
  std::vector<Alert> kinds;
  if (const std::optional<Alert> counterpart = Counterpart(kind)) kinds.push_back(*counterpart);
  if (kind == Alert::LineBack) kinds.push_back(Alert::PortUnavailable);
  return kinds;
}

void AlertRateLimit::Sent(Alert kind, Clock::time_point now) {
  lastSent_[Index(kind)] = now;
  // An alert that has gone out must not stay held, or TakeDue would send it a second time.
  held_[Index(kind)].reset();
  if (Counterpart(kind)) shown_[PairIndex(kind)] = kind;
}

bool AlertRateLimit::Offer(Alert kind, const std::string& text, Clock::time_point now) {
  const std::optional<Alert> counterpart = Counterpart(kind);
  // Lost at 0 s and back at 5 s both go out; lost at 10 s is held. Back again at 15 s clears it
  // here, and nothing follows at 60 s, since "back" is still on the screen. At most one half of a
  // pair is therefore held.
  if (counterpart) held_[Index(*counterpart)].reset();  // the state moved on
  const std::optional<Clock::time_point>& last = lastSent_[Index(kind)];
  if (!last || now - *last >= Interval) {
    Sent(kind, now);
    return true;
  }
  // A repeat replaces the held text and takes a new number, so it is ordered by its latest
  // raising.
  if (counterpart && shown_[PairIndex(kind)] != kind)
    held_[Index(kind)] = Held{text, ++raised_};
  else
    held_[Index(kind)].reset();
  return false;
}

std::vector<AlertRateLimit::Notice> AlertRateLimit::TakeDue(Clock::time_point now) {
  std::vector<std::pair<std::uint64_t, Notice>> due;
  for (std::size_t i = 0; i < KindCount; ++i) {
    // An entry is held only after Offer has found a last-sent time, and those times are never
    // cleared, so the dereference holds here and in NextDue.
    if (!held_[i] || now - *lastSent_[i] < Interval) continue;
    due.push_back({held_[i]->order, Notice{static_cast<Alert>(i), held_[i]->text}});
  }
  // The scan went by kind; the numbers put the notices back in the order raised.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Notice> notices;
  for (auto& [order, notice] : due) {
    Sent(notice.kind, now);
    notices.push_back(std::move(notice));
  }
  return notices;
}

std::optional<AlertRateLimit::Clock::time_point> AlertRateLimit::NextDue() const {
  std::optional<Clock::time_point> next;
  for (std::size_t i = 0; i < KindCount; ++i)
    if (held_[i] && (!next || *lastSent_[i] + Interval < *next)) next = *lastSent_[i] + Interval;
  return next;
}

}  // namespace tilora::session
