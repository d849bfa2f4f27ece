#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QTimer>

#include "sound/BellSound.h"
#include "sound/SoundNews.h"
#include "sound/WaveOutPlayback.h"
#include "sound/WaveFile.h"

namespace tilora::sound {

// The bell sound on Windows: each play a WaveOutPlayback of the sound held in
// memory (the default device opened for the sound's format, looped by the device
// itself for manual "ON"); stopping ends it, which silences the device at once.
// Everything runs on the thread that made the output: no callback thread.
//
// (PlaySound with SND_MEMORY | SND_ASYNC | SND_LOOP would start and stop as
// well, but it says nothing of a device that is missing or refuses the sound,
// and the loss must be told.)
//
// A device that will not open is the loss (SoundNewsTeller: told once, also at
// start-up when there is no output device); while it lasts the device is tried
// every second, and the next bell tries it again too; a device that opens again
// is told once as back. A device that refuses the sound's format is a silent
// bell: the next bell tries again.
class WaveOutSoundOutput final : public QObject, public SoundOutput {
 public:
  // `start` or `end` may be empty: no such sound.
  WaveOutSoundOutput(Pcm start, Pcm end, SoundReport report);
  ~WaveOutSoundOutput() override;

  WaveOutSoundOutput(const WaveOutSoundOutput&) = delete;
  WaveOutSoundOutput& operator=(const WaveOutSoundOutput&) = delete;

  void Play(Clip clip, bool loop) override;
  void Stop() override;
  bool HasClip(Clip clip) const override { return !Sound(clip).samples.empty(); }

 private:
  const Pcm& Sound(Clip clip) const { return clip == Clip::End ? end_ : start_; }
  // Whether the device would open for a sound: at start-up and while it is lost.
  void Check();

  const Pcm start_;
  const Pcm end_;
  SoundNewsTeller news_;
  QTimer retry_;
  std::unique_ptr<WaveOutPlayback> playback_;  // while a sound plays or has just played
};

}  // namespace tilora::sound
