#pragma once

#include <functional>

#include <QTimer>

#include "bell/Timer.h"
#include "sound/BellSound.h"
#include "sound/PulseSoundOutput.h"
#include "sound/SoundFile.h"
#include "sound/SoundOptions.h"

namespace tilora::sound {

// bell::Timer over a precise QTimer of a fixed length: every expiry calls
// `onTimeout`, and the timer runs until it is disabled.
class QtDelayTimer final : public bell::Timer {
 public:
  QtDelayTimer(int intervalMs, std::function<void()> onTimeout);
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

// The bell sound of the window program, assembled: the sounds loaded from the
// files of `options`, their output, the delay and the listener to hand to the bell
// controller. Needs the application object.
class QtBellSound {
 public:
  // Throws SoundLoadError for a file that is missing or not a sound.
  QtBellSound(const SoundOptions& options, SoundReport report);
  bell::BellListener& Listener() { return sound_; }

 private:
  PulseSoundOutput output_;
  QtDelayTimer delay_;
  BellSound sound_;
};

}  // namespace tilora::sound
