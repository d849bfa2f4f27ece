#pragma once

#include <functional>
#include <memory>

#include <QTimer>

#include "bell/Timer.h"
#include "sound/BellSound.h"
#include "sound/SoundNews.h"
#include "sound/SoundOptions.h"
#include "sound/WaveFile.h"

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
// files of `options` (LoadSound), the system's output (MakeSystemSoundOutput), the
// delay and the listener to hand to the bell controller. Needs the application object.
class QtBellSound {
 public:
  // Throws SoundLoadError for a file that is missing or not a sound.
  QtBellSound(const SoundOptions& options, SoundReport report);
  bell::BellListener& Listener() { return sound_; }

 private:
  std::unique_ptr<SoundOutput> output_;
  QtDelayTimer delay_;
  BellSound sound_;
};

}  // namespace tilora::sound
