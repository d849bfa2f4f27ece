#include "bell/BellController.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "schedule/TodayLessons.h"

namespace tilora::bell {
namespace {

using lpt::PortCode;

constexpr schedule::TDateTime OneSecond = 1.0 / 86'400;
// Timer2's interval: the pulse's length, which the line also counts.
constexpr auto PulseLength = std::chrono::milliseconds(10'000);
// How long before a bell's second the line is asked to raise itself at it:
// some ticks of a window busy for a moment, and never more than a blink of
// the eye, for a change on the surface withdraws it.
constexpr schedule::TDateTime ArmLead = 0.050 * OneSecond;

double Seconds(line::LineClock::duration span) { return std::chrono::duration<double>(span).count(); }

// The three ports by base address, in the bit order of highPorts_.
constexpr std::array<PortCode, 3> Ports{lpt::PortCode3BC, lpt::PortCode378, lpt::PortCode278};

std::uint8_t PortBit(PortCode port) {
  switch (lpt::BaseAddress(static_cast<std::uint8_t>(port))) {
    case 0x3BC: return 1;
    case 0x378: return 2;
    default: return 4;
  }
}

// Whether two instants fall in the same local second (and so give the same text
// in any time format).
bool SameSecond(const schedule::LocalDateTime& a, const schedule::LocalDateTime& b) {
  return a.second == b.second && a.minute == b.minute && a.hour == b.hour && a.day == b.day &&
         a.month == b.month && a.year == b.year;
}

// The whole local second of `local`.
schedule::TDateTime WholeSecond(schedule::LocalDateTime local) {
  local.millisecond = 0;
  return schedule::ToDateTime(local);
}

}  // namespace

BellController::BellController(BellSurface& surface, lpt::TLptPortConnection& port, const schedule::Clock& clock,
                               const schedule::DayRule* dayRule)
    : surface_(surface), direct_(port), clock_(clock), dayRule_(dayRule) {}

void BellController::Timer1Timer() {
  now_ = clock_.Now();
  if (armed_ && WholeSecond(schedule::FromDateTime(now_)) > armed_->second + OneSecond / 2) ClaimLate();
  TellSkipped(now_);
  const schedule::LocalDateTime second = schedule::FromDateTime(now_);
  if (!nowTextValid_ || !SameSecond(second, nowSecond_)) {
    nowText_ = schedule::LongTimeText(now_);
    nowSecond_ = second;
    nowTextValid_ = true;
  }
  if (surface_.IsCaptionRed(CaptionButton::BitBtn3)) {
    if (!TableIsCurrent(Table::Daily)) schedule::LoadTodayLessons(surface_.Book(), now_, todayLessons_, dayRule_);
    RunRowSteps();
    TellSilenced();
  }
  if (surface_.IsCaptionRed(CaptionButton::BitBtn6)) {
    // Brings the custom sheet to the front and copies it, boxes honoured every day.
    if (!TableIsCurrent(Table::Custom)) schedule::LoadCustomLessons(surface_.Book(), todayLessons_);
    RunRowSteps();
  }
  // A raise planned for this second, or one before, that no row claimed.
  if (armed_ && armed_->second < WholeSecond(nowSecond_) + OneSecond / 2) Withdraw();
  if (surface_.IsCaptionRed(CaptionButton::BitBtn3) || surface_.IsCaptionRed(CaptionButton::BitBtn6)) ArmAhead();
}

void BellController::ArmAhead() {
  if (armed_ || pulseUnderWay_ || pulseTold_) return;
  const schedule::TDateTime next = WholeSecond(schedule::FromDateTime(WholeSecond(nowSecond_) + OneSecond));
  const double lead = next - now_;
  if (lead > ArmLead || lead <= 0) return;
  const schedule::LocalDateTime nextLocal = schedule::FromDateTime(next);
  // A new day may bring other rows (the calendar's sheet, the next weekday).
  if (nextLocal.day != nowSecond_.day) return;
  const std::string nextText = schedule::LongTimeText(next);
  const int sheet = surface_.Book().ActivePage();
  // The first row the tick of that second would ring, as RunRowSteps and
  // RingFor decide it.
  for (int r = 1; r <= schedule::RowsPerSheet; ++r) {
    const schedule::TLessonRecord& row = todayLessons_[r - 1];
    if (!row.Enabled) continue;
    BellEdge edge = BellEdge::Start;
    schedule::TDateTime time = row.StartTime;
    if (RowTimeText(r, BellEdge::Start, row.StartTime) != nextText) {
      if (RowTimeText(r, BellEdge::End, row.EndTime) != nextText) continue;
      edge = BellEdge::End;
      time = row.EndTime;
    }
    if (sheet >= 0 && sheet < schedule::SheetCount) {
      const schedule::TDateTime last = lastBegan_[sheet][r - 1][edge == BellEdge::Start ? 0 : 1];
      if (last != 0 && next <= last + OneSecond / 2) continue;
    }
    const lpt::PortCode port = surface_.SelectedPortCode();
    const auto in = std::chrono::microseconds(std::llround(lead * 86'400'000'000.0));
    if (line_->Arm(port, in, PulseLength, [this](const std::vector<line::LineWrite>& w) { ArmLowered(w); }))
      armed_ = Armed{r, edge, time, next, port};
    return;
  }
}

void BellController::ClaimLate() {
  const Armed armed = *armed_;
  // The line rang the bell on its second while this thread was held up
  // elsewhere: the bell is rung, and told late. A raise on another port than
  // the box now names, or one the line did not make, is withdrawn, and the
  // second is told as skipped.
  if (!line_->ArmMade() || armed.port != surface_.SelectedPortCode()) {
    Withdraw();
    return;
  }
  seenUntil_ = std::max(seenUntil_, armed.second + OneSecond * 0.999);
  RingFor(armed.row, armed.edge, armed.time, armed.second);
}

void BellController::Withdraw() {
  if (!armed_) return;
  armed_.reset();
  line_->Disarm();
}

void BellController::ArmLowered(const std::vector<line::LineWrite>& writes) {
  for (const line::LineWrite& write : writes) {
    Took(write);
    if (write.value == lpt::LineLow) highPorts_ &= static_cast<std::uint8_t>(~PortBit(write.port));
  }
}

void BellController::TellSkipped(schedule::TDateTime now) {
  // Ticks come every 10 ms or so; one more than a second after the latest may
  // have left whole seconds unread, whose bells were never compared. (Seconds
  // read before the clock was set back were compared then.)
  if (seenUntil_ != 0 && now - seenUntil_ > OneSecond && !listeners_.empty()) {
    schedule::LocalDateTime from = schedule::FromDateTime(seenUntil_), to = schedule::FromDateTime(now);
    from.millisecond = to.millisecond = 0;
    if (schedule::ToDateTime(to) - schedule::ToDateTime(from) > 1.5 * OneSecond) {
      const bool custom = surface_.IsCaptionRed(CaptionButton::BitBtn6);
      const schedule::TDateTime lastSeen = seenUntil_;
      TellInTurn([=](BellListener& l) { l.TimeSkipped(lastSeen, now, custom); });
    }
  }
  seenUntil_ = std::max(seenUntil_, now);
}

void BellController::TellSilenced() {
  if (listeners_.empty() || !dayRule_) return;
  schedule::LocalDateTime now = nowSecond_;
  now.millisecond = 0;
  const schedule::TDateTime second = schedule::ToDateTime(now);
  // Once a second, and a second seen again after the clock was set back is not
  // told twice. Sunday's silence is the week's own, not the calendar's.
  if (second <= quietToldUntil_) return;
  quietToldUntil_ = second;
  const schedule::DaySheet today = dayRule_->SheetOn(now_);
  if (today.rings || !schedule::WeekdaySheet(second).rings) return;
  const auto sameSecond = [&now](schedule::TDateTime rowTime) {
    const schedule::LocalDateTime at = schedule::FromDateTime(schedule::TimeOfDay(rowTime));
    return at.hour == now.hour && at.minute == now.minute && at.second == now.second;
  };
  schedule::ScheduleBook& book = surface_.Book();
  for (int row = 1; row <= schedule::RowsPerSheet; ++row) {
    const int n = schedule::RowNumber(today.sheet, row);
    if (!book.IsChecked(n)) continue;
    // As the tick would have rung it: the start before the end, one bell a second.
    for (const BellEdge edge : {BellEdge::Start, BellEdge::End}) {
      const schedule::TDateTime time =
          book.PickerValue(edge == BellEdge::Start ? schedule::StartPicker(n) : schedule::EndPicker(n));
      if (!sameSecond(time)) continue;
      const ScheduledBell bell{today.sheet, row, edge, time, surface_.SelectedPortCode()};
      TellInTurn([bell](BellListener& l) { l.BellSilenced(bell); });
      return;
    }
  }
}

bool BellController::TableIsCurrent(Table wanted) {
  // A new second also copies afresh, so a change the surface did not tell still
  // counts within a second, and a new day (and the calendar's rule for it) at once.
  const bool current = surface_.TellsChanges() && !tableStale_ && table_ == wanted && SameSecond(nowSecond_, tableSecond_);
  table_ = wanted;
  tableSecond_ = nowSecond_;
  tableStale_ = false;
  return current;
}

void BellController::RunRowSteps() {
  for (int r = 1; r <= schedule::RowsPerSheet; ++r) {
    const schedule::TLessonRecord& row = todayLessons_[r - 1];
    surface_.SetClockCaption(NowText());  // the same text all tick: the window compares, nothing more
    // A row rings at most once per tick: the end time counts only when the start
    // time does not match. A row that is off is not compared at all, which spares
    // the tick its conversions and changes no outcome.
    if (!row.Enabled) continue;
    if (RowTimeText(r, BellEdge::Start, row.StartTime) == NowText()) {
      RingFor(r, BellEdge::Start, row.StartTime, WholeSecond(nowSecond_));
    } else if (RowTimeText(r, BellEdge::End, row.EndTime) == NowText()) {
      RingFor(r, BellEdge::End, row.EndTime, WholeSecond(nowSecond_));
    }
  }
}

void BellController::RingFor(int row, BellEdge edge, schedule::TDateTime time, schedule::TDateTime second) {
  // A pulse begins for the listeners when none is under way for them: not
  // whether the bell-off timer runs, for its first firing after start-up is
  // counting then too, and a bell in those ten seconds must still be told.
  const bool begins = !pulseTold_;
  const int sheet = surface_.Book().ActivePage();
  if (begins && sheet >= 0 && sheet < schedule::SheetCount) {
    schedule::TDateTime& last = lastBegan_[sheet][row - 1][edge == BellEdge::Start ? 0 : 1];
    // A second at or before the one this bell last began in comes round only
    // when the clock went back: refused, to its very end (the tick's reads of the
    // second before the step may not have reached it). A pulse is never cut
    // within its own second (a pulse in the start-up countdown gets a countdown
    // of its own), and under a format without seconds the next pulse of the
    // minute begins in a later second, so neither is refused.
    if (last != 0 && second <= last) return;
    last = second;
  }
  // The raise made ahead for this bell is claimed by RingBell's write.
  if (armed_ && std::abs(armed_->second - second) < OneSecond / 2 && armed_->port == surface_.SelectedPortCode())
    armed_.reset();
  else
    Withdraw();
  RingBell();
  if (begins) pulseTold_ = true;
  if (begins && !listeners_.empty()) {
    const ScheduledBell bell{{sheet, row, edge, time}, surface_.SelectedPortCode()};
    line_->Then([this, bell] {
      beganLate_ = Seconds(line::LineClock::now() - raisedAt_);
      Tell([&](BellListener& l) { l.BellBegan(bell); });
    });
  }
}

const std::string& BellController::RowTimeText(int row, BellEdge edge, schedule::TDateTime rowTime) {
  RowText& cached = rowTexts_[row - 1][edge == BellEdge::Start ? 0 : 1];
  if (cached.time != rowTime) {
    cached.text = schedule::LongTimeText(rowTime);
    cached.time = rowTime;
  }
  return cached.text;
}

void BellController::RingBell() {
  WriteLine(lpt::LineHigh);
  surface_.SetShown(Element::Shape1, true);
  Timer& bellOff = surface_.Timer2();
  // Still the start-up countdown: it would cut this pulse short, so the pulse
  // gets a countdown of its own.
  if (!pulseUnderWay_ && bellOff.Enabled()) bellOff.SetEnabled(false);
  if (!pulseUnderWay_) {
    pulseUnderWay_ = true;
    // The countdown starts: the line lowers the pulse at its end by itself,
    // however late the window's thread comes to Timer2. Timer2 counts from the
    // raise's answer, so neither ends the pulse before it has rung ten seconds.
    const unsigned pulse = ++pulse_;
    line_->PlanEnd(PulseLength,
                   [this, pulse](const std::vector<line::LineWrite>& writes) { LoweredOnTime(pulse, writes); });
    line_->Then([this, pulse] {
      if (pulse == pulse_ && pulseUnderWay_) surface_.Timer2().SetEnabled(true);
    });
  }
}

void BellController::SwitchLineOff() {
  WriteLine(lpt::LineLow);
  pulseUnderWay_ = false;
  if (std::exchange(pulseTold_, false)) TellEnded();
  line_->Finish();
}

void BellController::Timer2Timer() {
  surface_.Timer2().SetEnabled(false);
  pulseUnderWay_ = false;
  WriteLine(lpt::LineLow);
  surface_.SetShown(Element::Shape1, false);
  // The start-up firing of the bell-off timer ends no pulse.
  if (std::exchange(pulseTold_, false)) TellEnded();
}

void BellController::LoweredOnTime(unsigned pulse, const std::vector<line::LineWrite>& writes) {
  for (const line::LineWrite& write : writes) {
    Took(write);
    highPorts_ &= static_cast<std::uint8_t>(~PortBit(write.port));
  }
  // Timer2, a 0 or a later pulse came first: the pulse has ended already.
  if (pulse != pulse_ || !pulseUnderWay_) return;
  surface_.Timer2().SetEnabled(false);
  pulseUnderWay_ = false;
  surface_.SetShown(Element::Shape1, false);
  // A raise asked for before this answer came (a match in the pulse's last
  // moment, run late by a busy window) reached the line after it was lowered.
  if (raisesInFlight_ > 0) WriteLine(lpt::LineLow);
  if (std::exchange(pulseTold_, false)) TellEnded();
}

void BellController::TellEnded() {
  if (listeners_.empty()) return;
  line_->Then([this] {
    const PulseEnd end{Seconds(line::LineClock::now() - loweredAt_.value_or(lastAt_)), beganLate_};
    Tell([&](BellListener& l) { l.BellEndedAt(end); });
  });
}

void BellController::WriteData(PortCode port, std::uint8_t value) {
  if (value != lpt::LineLow) ++raisesInFlight_;
  line_->Write(port, value, [this](const line::LineWrite& write) {
    if (write.value != lpt::LineLow) --raisesInFlight_;
    Took(write);
  });
}

void BellController::Took(const line::LineWrite& write) {
  lastAt_ = write.at;
  if (write.value != lpt::LineLow) raisedAt_ = write.at;
  // A raise the device did not take still leaves the line in no known state: a
  // relay board that comes back raises it for the rest of the pulse.
  if (write.value != lpt::LineLow)
    loweredAt_.reset();
  else if (write.ok && !loweredAt_)
    loweredAt_ = write.at;
  if (!write.ok) {
    ++failedWrites_;
    Tell([&](BellListener& l) { l.PortWriteFailed(write.port, write.value); });
  } else if (failedWrites_ > 0) {
    const int failed = std::exchange(failedWrites_, 0);
    Tell([&](BellListener& l) { l.PortWriteWorksAgain(write.port, failed); });
  }
}

void BellController::WriteLine(std::uint8_t value) {
  if (value == lpt::LineLow) Withdraw();
  const PortCode selected = surface_.SelectedPortCode();
  WriteData(selected, value);
  const std::uint8_t bit = PortBit(selected);
  if (value != lpt::LineLow) {
    highPorts_ |= bit;
    return;
  }
  // The port box may have been changed while the line was high. The port chosen
  // before would then ring until something wrote 0 to it, so every port this
  // controller left high goes low with the selected one.
  for (std::size_t i = 0; i < Ports.size(); ++i) {
    if ((highPorts_ & ~bit) & (1u << i)) WriteData(Ports[i], lpt::LineLow);
  }
  highPorts_ = 0;
}

void BellController::BitBtn1Click() {
  WriteLine(lpt::LineHigh);
  surface_.SetShown(Element::Shape1, true);
  surface_.SetCaptionRed(CaptionButton::BitBtn1, true);
  surface_.SetCaptionRed(CaptionButton::BitBtn2, false);
  TellInTurn([](BellListener& l) { l.ManualOn(); });
}

void BellController::BitBtn2Click() {
  WriteLine(lpt::LineLow);
  surface_.SetShown(Element::Shape1, false);
  surface_.SetCaptionRed(CaptionButton::BitBtn1, false);
  surface_.SetCaptionRed(CaptionButton::BitBtn2, true);
  TellInTurn([](BellListener& l) { l.ManualOff(); });
}

void BellController::BitBtn3Click() {
  surface_.SetCaptionRed(CaptionButton::BitBtn3, true);
  surface_.SetCaptionRed(CaptionButton::BitBtn6, false);
  TellInTurn([](BellListener& l) { l.ModeChanged(ModeChange::Daily); });
}

void BellController::BitBtn4Click() {
  surface_.SetCaptionRed(CaptionButton::BitBtn4, true);
  surface_.SetCaptionRed(CaptionButton::BitBtn5, false);
  surface_.SetShown(Element::GroupBox1, true);
  surface_.SetShown(Element::GroupBox2, false);
  // Seconds the tick left unread before this press were lost to it; from here
  // on the bells that pass are manual mode's, and the listeners watch them.
  if (surface_.Timer1().Enabled()) TellSkipped(clock_.Now());
  surface_.Timer1().SetEnabled(false);
  seenUntil_ = 0;
  surface_.SetShown(Element::GroupBox3, false);
  WriteLine(lpt::LineLow);
  surface_.SetShown(Element::Shape1, false);
  surface_.SetCaptionRed(CaptionButton::BitBtn1, false);
  surface_.SetCaptionRed(CaptionButton::BitBtn2, true);
  TellInTurn([](BellListener& l) { l.ModeChanged(ModeChange::Manual); });
}

void BellController::BitBtn5Click() {
  surface_.SetCaptionRed(CaptionButton::BitBtn4, false);
  surface_.SetCaptionRed(CaptionButton::BitBtn5, true);
  surface_.SetShown(Element::GroupBox1, false);
  surface_.SetShown(Element::GroupBox2, true);
  if (!surface_.Timer1().Enabled()) {
    // Back from manual mode: the listeners watched the seconds before this one.
    // Should the tick first read a later second, this one is told as skipped.
    schedule::LocalDateTime second = schedule::FromDateTime(clock_.Now());
    second.millisecond = 0;
    seenUntil_ = schedule::ToDateTime(second) - OneSecond / 1000;
  }
  surface_.Timer1().SetEnabled(true);
  surface_.SetShown(Element::GroupBox3, true);
  WriteLine(lpt::LineLow);
  surface_.SetShown(Element::Shape1, false);
  surface_.SetCaptionRed(CaptionButton::BitBtn1, false);
  surface_.SetCaptionRed(CaptionButton::BitBtn2, true);
  TellInTurn([](BellListener& l) { l.ModeChanged(ModeChange::Automatic); });
}

void BellController::BitBtn6Click() {
  surface_.SetCaptionRed(CaptionButton::BitBtn3, false);
  surface_.SetCaptionRed(CaptionButton::BitBtn6, true);
  TellInTurn([](BellListener& l) { l.ModeChanged(ModeChange::Custom); });
}

}  // namespace tilora::bell
