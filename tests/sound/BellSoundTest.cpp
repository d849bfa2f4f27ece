#include "sound/BellSound.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tilora::sound {
namespace {

using bell::BellEdge;
using bell::ModeChange;
using bell::ScheduledBell;

// Records what reached the output as "start", "end", "start loop", "stop".
class RecordingOutput final : public SoundOutput {
 public:
  explicit RecordingOutput(bool hasEnd) : hasEnd_(hasEnd) {}
  void Play(Clip clip, bool loop) override {
    calls.push_back(std::string(clip == Clip::End ? "end" : "start") + (loop ? " loop" : ""));
  }
  void Stop() override { calls.push_back("stop"); }
  // The start clip is present in every case; with hasEnd false an End bell is expected to record
  // "start" instead.
  bool HasClip(Clip clip) const override { return clip == Clip::Start || hasEnd_; }
  std::vector<std::string> calls;

 private:
  bool hasEnd_;
};

class FakeTimer final : public bell::Timer {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }

 private:
  bool enabled_ = false;
};

ScheduledBell Bell(BellEdge edge) { return ScheduledBell{0, 1, edge, 0, lpt::PortCode378}; }

using Calls = std::vector<std::string>;

TEST(BellSoundTest, EachEdgePlaysItsClipOnceAndThePulseEndCutsIt) {
  struct Case {
    const char* name;
    bool hasEnd;
    BellEdge edge;
    Calls expected;
  };
  const Case cases[] = {
      {"start bell", true, BellEdge::Start, {"start", "stop"}},
      {"end bell with an end sound", true, BellEdge::End, {"end", "stop"}},
      {"end bell without one plays the start sound", false, BellEdge::End, {"start", "stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOutput output(c.hasEnd);
    BellSound sound(output, nullptr);
    sound.BellBegan(Bell(c.edge));
    sound.BellEnded();
    EXPECT_EQ(output.calls, c.expected);
  }
}

TEST(BellSoundTest, ManualOnLoopsUntilOffOrAModeButtonLowersTheLine) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must stay without captures.
    void (*end)(BellSound&);
  };
  const Case cases[] = {
      {"OFF", [](BellSound& s) { s.ManualOff(); }},
      {"Ручной режим", [](BellSound& s) { s.ModeChanged(ModeChange::Manual); }},
      {"Автоматический режим", [](BellSound& s) { s.ModeChanged(ModeChange::Automatic); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOutput output(true);
    BellSound sound(output, nullptr);
    sound.ManualOn();
    sound.ManualOn();  // a second "ON" keeps the loop going
    sound.ModeChanged(ModeChange::Custom);  // the sub-mode leaves the line alone
    c.end(sound);
    // The whole list is compared, so a loop restarted by the second ManualOn, or a stop caused by
    // Custom, would show as an extra entry.
    EXPECT_EQ(output.calls, (Calls{"start loop", "stop"}));
  }
}

TEST(BellSoundTest, DelayedSoundStartsWhenTheDelayElapsesUnlessTheLineWentLowFirst) {
  RecordingOutput output(true);
  FakeTimer delay;
  BellSound sound(output, &delay);

  sound.BellBegan(Bell(BellEdge::End));
  EXPECT_TRUE(delay.Enabled());
  // With a timer the bell's beginning records only "stop"; "end" follows once DelayElapsed is
  // called.
  EXPECT_EQ(output.calls, (Calls{"stop"}));
  sound.DelayElapsed();
  EXPECT_FALSE(delay.Enabled());
  sound.DelayElapsed();  // a stray expiry plays nothing more
  sound.BellEnded();
  EXPECT_EQ(output.calls, (Calls{"stop", "end", "stop"}));

  // The same BellSound goes on, so the delay must work again after a finished bell.
  output.calls.clear();
  sound.ManualOn();
  sound.ManualOff();  // before the delay elapsed: nothing plays
  sound.DelayElapsed();
  EXPECT_FALSE(delay.Enabled());
  EXPECT_EQ(output.calls, (Calls{"stop", "stop"}));
}

}  // namespace
}  // namespace tilora::sound
