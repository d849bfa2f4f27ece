#pragma once

#include "bell/BellListener.h"
#include "bell/Timer.h"

namespace tilora::sound {

// The two sounds a bell can have.
enum class Clip { Start, End };

// Where the bell sound is heard. Play starts `clip` from its beginning (stopping
// whatever played), once or looped; a clip that was not given plays nothing. Stop
// silences it; stopping a silent output does nothing.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  virtual void Play(Clip clip, bool loop) = 0;
  virtual void Stop() = 0;
  virtual bool HasClip(Clip clip) const = 0;
};

// The sound that goes with the bell line. A pulse of the timetable plays its clip
// once from the pulse's first write (the end clip for a lesson end, when there is
// one; else the start clip) and the pulse's end cuts it. Manual "ON" loops the start
// clip until "OFF". The mode buttons lower the line, and with it the sound.
//
// With a delay, every sound starts `delay` after the write that raised the line;
// a line lowered before then starts nothing. The owner of `delay` (a one-shot
// interval of the delay's length) calls DelayElapsed when it expires.
class BellSound final : public bell::BellListener {
 public:
  // Both must outlive this object. `delay` is null for no delay.
  BellSound(SoundOutput& output, bell::Timer* delay) : output_(output), delay_(delay) {}

  void BellBegan(const bell::ScheduledBell& bell) override;
  void BellEnded() override { Silence(); }
  void ManualOn() override;
  void ManualOff() override { Silence(); }
  void ModeChanged(bell::ModeChange change) override;

  void DelayElapsed();

 private:
  void Start(Clip clip, bool loop);
  void Silence();

  SoundOutput& output_;
  bell::Timer* delay_;
  Clip pendingClip_ = Clip::Start;
  bool pendingLoop_ = false;
  bool looping_ = false;  // manual "ON" is sounding (or about to)
};

}  // namespace tilora::sound
