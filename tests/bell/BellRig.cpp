/*
 * Plays a message loop for the bell controller in fake time. RunTo picks the next due timer, moves
 * the clock to it and passes the handler to Deliver; Click takes the same road for a button.
 * Deliver runs the handler, gathers the port writes from the platform's record, hands them to
 * onEvent and turns them, with the controls that changed, into timeline text. The platform's
 * record is shared by the events and the call list, so it is cleared only after both have read it.
 */
#include "tests/bell/BellRig.h"

#include <cassert>
#include <cstdio>
#include <utility>

namespace tilora::bell::test {
namespace {

std::string PortLabel(std::uint16_t base) {
  char text[16];
  std::snprintf(text, sizeof text, "$%X", static_cast<unsigned>(base));
  return text;
}

}  // namespace

std::string ClockText(Ms ms) {
  // The second modulo keeps times before the epoch in range: -1 gives 86,399,999, shown as
  // 23:59:59.999.
  const Ms t = (ms % MsPerDay + MsPerDay) % MsPerDay;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(t / 3'600'000),
                static_cast<long long>(t / 60'000 % 60), static_cast<long long>(t / 1'000 % 60),
                static_cast<long long>(t % 1'000));
  return text;
}

BellRig::BellRig(Ms startMs, bool portReady, const schedule::DayRule* dayRule)
    : nowMs_(startMs), surface_(nowMs_) {
  clock_.AdvanceMilliseconds(startMs);
  if (portReady) {
    platform_.deviceOpens = {{true}};
  } else {
    platform_.libraryLoads = false;  // no device and no way to start the driver
  }
  platform_.AddPresentPort(0x378);
  platform_.AddPresentPort(0x3BC);
  port_ = std::make_unique<lpt::TLptPortConnection>(platform_);
  bell_ = std::make_unique<BellController>(surface_, *port_, clock_, dayRule);

  surface_.onCall = [this](const std::string& call) {
    if (!recordCalls_) return;
    // Writes made since the last call go in ahead of this one, so the list keeps the true order of
    // writes and window calls.
    FlushWrites();
    calls_.push_back(call);
  };
  surface_.timer1.onCall = surface_.onCall;
  surface_.timer2.onCall = surface_.onCall;

  bell_->BitBtn5Click();
  bell_->BitBtn3Click();
  // Drops the start-up writes, which would otherwise be counted to the first delivered event.
  platform_.ClearRecord();
}

void BellRig::RunTo(Ms untilMs) {
  FakeTimer& timer1 = surface_.timer1;
  FakeTimer& timer2 = surface_.timer2;
  // Both timers are read afresh each round, since a handler may switch either on or off.
  for (;;) {
    const bool tick = timer1.Enabled() && timer1.DueMs() <= untilMs;
    const bool bellOff = timer2.Enabled() && timer2.DueMs() <= untilMs;
    if (tick && (!bellOff || timer1.DueMs() <= timer2.DueMs())) {
      AdvanceTo(timer1.DueMs());
      // Comes before the handler, so what the handler does to the timer is the last word.
      timer1.Fired();
      Deliver("Timer1", [this] { bell_->Timer1Timer(); }, true);
    } else if (bellOff) {
      AdvanceTo(timer2.DueMs());
      timer2.Fired();
      Deliver("Timer2", [this] { bell_->Timer2Timer(); }, false);
    } else {
      break;
    }
  }
  AdvanceTo(untilMs);
}

void BellRig::Stall(Ms ms) {
  AdvanceTo(nowMs_ + ms);
  surface_.timer1.Overdue();
  surface_.timer2.Overdue();
}

void BellRig::Click(int button) {
  assert(button >= 1 && button <= 6);
  static constexpr void (BellController::*Handlers[])() = {
      &BellController::BitBtn1Click, &BellController::BitBtn2Click, &BellController::BitBtn3Click,
      &BellController::BitBtn4Click, &BellController::BitBtn5Click, &BellController::BitBtn6Click};
  Deliver(FakeBellSurface::ButtonNames[button - 1], [&] { (bell_.get()->*Handlers[button - 1])(); }, false);
}

void BellRig::SelectPort(lpt::PortCode port) {
  surface_.port = port;
  if (keepTimeline) {
    timeline_.push_back(ClockText(nowMs_) + " ComboBox1: " +
                        PortLabel(lpt::BaseAddress(static_cast<std::uint8_t>(port))));
  }
  // Ends the tick run; otherwise the next equal tick would overwrite the line just added.
  lastTickCount_ = 0;
}

std::vector<std::string> BellRig::TakeCalls() {
  FlushWrites();
  return std::exchange(calls_, {});
}

BellRig::Snapshot BellRig::Take() const {
  return {surface_.red, surface_.shown, surface_.timer1.Enabled(), surface_.timer2.Enabled()};
}

void BellRig::AdvanceTo(Ms ms) {
  // Fake time never runs back. The wall clock moves by the same difference, so an offset set by
  // StepWallClock stays.
  assert(ms >= nowMs_);
  clock_.AdvanceMilliseconds(ms - nowMs_);
  nowMs_ = ms;
}

void BellRig::FlushWrites() {
  const auto& accesses = platform_.Accesses();
  for (; accessesSeen_ < accesses.size(); ++accessesSeen_) {
    const auto& access = accesses[accessesSeen_];
    if (!access.write) continue;
    calls_.push_back("write " + PortLabel(access.address) + " " + std::to_string(access.value));
  }
}

void BellRig::Deliver(const std::string& name, const std::function<void()>& handler, bool isTick) {
  const Snapshot before = keepTimeline ? Take() : Snapshot{};
  handler();
  // Picks up writes made after the handler's last window call, before the record is cleared below.
  if (recordCalls_) FlushWrites();

  BellEvent event{nowMs_, name, {}};
  for (const auto& access : platform_.Accesses()) {
    // The bell logic writes only data registers; the base is the address itself.
    if (access.write) event.writes.push_back({access.address, access.value});
  }
  platform_.ClearRecord();
  // An index into the record just cleared; left as it was, it would skip the next event's writes.
  accessesSeen_ = 0;
  if (onEvent) onEvent(event);
  if (!keepTimeline) return;

  std::string effects;
  auto add = [&effects](const std::string& item) { effects += (effects.empty() ? "" : " ") + item; };
  for (const auto& write : event.writes) add(PortLabel(write.base) + "=" + std::to_string(write.value));
  // Compares only the states before and after: a control shown and hidden again within one handler
  // leaves no trace.
  const Snapshot after = Take();
  for (std::size_t i = 0; i < after.shown.size(); ++i) {
    if (after.shown[i] != before.shown[i])
      add(std::string(FakeBellSurface::ElementNames[i]) + (after.shown[i] ? " shown" : " hidden"));
  }
  for (std::size_t i = 0; i < after.red.size(); ++i) {
    if (after.red[i] != before.red[i])
      add(std::string(FakeBellSurface::ButtonNames[i]) + (after.red[i] ? " red" : " black"));
  }
  if (after.timer1 != before.timer1) add(after.timer1 ? "Timer1 on" : "Timer1 off");
  if (after.timer2 != before.timer2) add(after.timer2 ? "Timer2 on" : "Timer2 off");

  if (!isTick) {
    timeline_.push_back(ClockText(nowMs_) + " " + name + ": " + effects);
    lastTickCount_ = 0;
    return;
  }
  if (effects.empty()) {  // a quiet tick ends a run
    lastTickCount_ = 0;
    return;
  }
  if (lastTickCount_ > 0 && effects == lastTickText_) {
    ++lastTickCount_;
    // The last line is this run's own, as whatever else adds a line sets the count to 0. A second
    // equal tick turns "08:00:00.003 Timer1: $378=255" into "08:00:00.003 Timer1 x2: $378=255",
    // keeping the first tick's time.
    timeline_.back() = ClockText(lastRunStart_) + " Timer1 x" + std::to_string(lastTickCount_) + ": " + effects;
    return;
  }
  timeline_.push_back(ClockText(nowMs_) + " Timer1: " + effects);
  lastTickText_ = effects;
  lastTickCount_ = 1;
  lastRunStart_ = nowMs_;
}

}  // namespace tilora::bell::test
