/*
 * Loads the sound files first and only then makes the output, so a bad file throws before any
 * output exists, and wires timer expiry back to the bell listener.
 */
#include "sound/QtBellSound.h"

#include <string>
#include <utility>

#include "sound/SoundFile.h"
#include "sound/SystemSoundOutput.h"

namespace tilora::sound {
namespace {

// An option that was not given yields an empty Pcm, which the output takes as no such sound.
Pcm LoadGiven(const char* option, const std::string& path) { return path.empty() ? Pcm{} : LoadSound(option, path); }

}  // namespace

// Members are built in their declared order: sound_ comes last because it is handed the output and
// the timer. The delay callback names sound_ earlier, but runs only once the timer is started.
// Without a positive delay sound_ gets no timer.
QtBellSound::QtBellSound(const SoundOptions& options, SoundReport report)
    : output_(MakeSystemSoundOutput(LoadGiven("--sound", options.startFile),
                                    LoadGiven("--sound-end", options.endFile), std::move(report))),
      delay_(options.delayMs, [this] { sound_.DelayElapsed(); }),
      sound_(*output_, options.delayMs > 0 ? &delay_ : nullptr) {}

QtDelayTimer::QtDelayTimer(int intervalMs, std::function<void()> onTimeout) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(intervalMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTimeout));
}

void QtDelayTimer::SetEnabled(bool enabled) {
  // QTimer::start on a running timer would begin its interval again, so repeated enabling leaves
  // the current one alone.
  if (enabled && !timer_.isActive())
    timer_.start();
  else if (!enabled)
    timer_.stop();
}

}  // namespace tilora::sound
