#pragma once

#include <memory>
#include <string>

#include "sound/WaveFile.h"

namespace tilora::sound {

// One sound playing on Windows through the waveOut calls (winmm) to the default
// output device (the wave mapper): the device opened for the sound's format, the
// sound held in memory written as one buffer, looped by the device itself when
// asked. No Qt and no callback thread: made and ended on one thread.
class WaveOutPlayback {
 public:
  enum class Failure {
    None,
    NoDevice,  // no output device, or none that would open
    Refused,   // the device will not take this sound (its format)
  };

  // Starts `pcm`, which must outlive the playback, from its beginning, once or
  // looped (some four billion rounds). Null on failure, with `failure` and the
  // reason in `why` (the system's own words in parentheses).
  static std::unique_ptr<WaveOutPlayback> Start(const Pcm& pcm, bool loop, Failure& failure, std::string& why);

  // Whether the device would open for `pcm`, asked without opening it. A device
  // that only refuses this format is there (None).
  static Failure Probe(const Pcm& pcm, std::string& why);

  // Silences the device at once (a reset returns the buffer unplayed) and closes it.
  ~WaveOutPlayback();

  WaveOutPlayback(const WaveOutPlayback&) = delete;
  WaveOutPlayback& operator=(const WaveOutPlayback&) = delete;

 private:
  struct Handle;
  explicit WaveOutPlayback(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace tilora::sound
