#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bell/BellSurface.h"
#include "bell/Timer.h"
#include "tests/fakes/MemoryBook.h"

namespace tilora::bell::test {

// A timer of the fake message loop. It counts in whole milliseconds of fake time
// read from `nowMs`: enabling it (from disabled) puts its event one period ahead;
// enabling an enabled timer changes nothing. The loop calls Fired() as it delivers
// an event, which puts the next one a period later while the timer stays enabled.
class FakeTimer final : public Timer {
 public:
  FakeTimer(const char* name, const std::int64_t& nowMs, std::int64_t periodMs, bool enabled)
      : name_(name), nowMs_(nowMs), periodMs_(periodMs), enabled_(enabled), dueMs_(nowMs + periodMs) {}

  void SetEnabled(bool enabled) override {
    if (onCall) onCall(std::string(name_) + (enabled ? " on" : " off"));
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled_) dueMs_ = nowMs_ + periodMs_;
  }
  bool Enabled() const override { return enabled_; }

  std::int64_t DueMs() const { return dueMs_; }
  void Fired() { dueMs_ += periodMs_; }
  // After the loop stood still: an event overdue fires once, at once.
  void Overdue() { dueMs_ = std::max(dueMs_, nowMs_); }
  // A new period from now on (the soak thins the tick out between bells).
  void SetPeriod(std::int64_t periodMs) {
    periodMs_ = periodMs;
    dueMs_ = nowMs_ + periodMs_;
  }

  // Sees every SetEnabled call, whether or not it changes the state.
  std::function<void(const std::string&)> onCall;

 private:
  const char* name_;
  const std::int64_t& nowMs_;
  std::int64_t periodMs_;
  bool enabled_;
  std::int64_t dueMs_;
};

// The main window as plain state. At creation Timer2 is already counting and
// Timer1 is off, as the window's design-time settings leave them.
class FakeBellSurface final : public BellSurface {
 public:
  static constexpr std::array<const char*, 6> ButtonNames{"BitBtn1", "BitBtn2", "BitBtn3",
                                                          "BitBtn4", "BitBtn5", "BitBtn6"};
  static constexpr std::array<const char*, 4> ElementNames{"Shape1", "GroupBox1", "GroupBox2", "GroupBox3"};

  explicit FakeBellSurface(const std::int64_t& nowMs)
      : timer1("Timer1", nowMs, 10, false), timer2("Timer2", nowMs, 10'000, true) {}

  bool IsCaptionRed(CaptionButton button) const override { return red[Index(button)]; }
  void SetCaptionRed(CaptionButton button, bool isRed) override {
    red[Index(button)] = isRed;
    if (onCall) onCall(std::string(ButtonNames[Index(button)]) + (isRed ? " red" : " black"));
  }

  void SetShown(Element element, bool isShown) override {
    shown[Index(element)] = isShown;
    if (onCall) onCall(std::string(ElementNames[Index(element)]) + (isShown ? " shown" : " hidden"));
  }
  bool IsShown(Element element) const override { return shown[Index(element)]; }

  void SetClockCaption(const std::string& text) override {
    clockCaption = text;
    if (onCall) onCall("clock " + text);
  }

  Timer& Timer1() override { return timer1; }
  Timer& Timer2() override { return timer2; }
  lpt::PortCode SelectedPortCode() const override { return port; }
  schedule::ScheduleBook& Book() override { return book; }

  template <typename E>
  static std::size_t Index(E value) {
    return static_cast<std::size_t>(value);
  }

  std::array<bool, 6> red{};
  std::array<bool, 4> shown{};
  std::string clockCaption = "00:00:00";
  lpt::PortCode port = lpt::PortCode378;
  fakes::MemoryBook book;
  FakeTimer timer1;
  FakeTimer timer2;
  // Sees every call that changes the window, in order; unset, nothing is recorded.
  std::function<void(const std::string&)> onCall;
};

}  // namespace tilora::bell::test
