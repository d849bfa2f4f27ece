/*
 * Plays the bell's sounds on request and watches for the device while it is lost. Check and Play
 * both pass what they find to the news teller, and both start or stop the retry timer to match.
 * The timer repeats Check until a probe or a bell finds the device.
 */
#include "sound/WaveOutSoundOutput.h"

#include <utility>

#include "sound/SystemSoundOutput.h"

namespace tilora::sound {
namespace {

constexpr int RetryMs = 1000;

}  // namespace

WaveOutSoundOutput::WaveOutSoundOutput(Pcm start, Pcm end, SoundReport report)
    : start_(std::move(start)), end_(std::move(end)), news_(std::move(report)) {
  retry_.setInterval(RetryMs);
  connect(&retry_, &QTimer::timeout, this, &WaveOutSoundOutput::Check);
  // Told from the event loop, as every other sound news is.
  QMetaObject::invokeMethod(this, &WaveOutSoundOutput::Check, Qt::QueuedConnection);
}

// Members go in reverse order, so playback_ ends before the sample buffers it plays from are
// freed.
WaveOutSoundOutput::~WaveOutSoundOutput() = default;

void WaveOutSoundOutput::Check() {
  std::string why;
  const bool there = WaveOutPlayback::Probe(HasClip(Clip::Start) ? start_ : end_, why) == WaveOutPlayback::Failure::None;
  news_.Changed(there, why);
  if (there)
    retry_.stop();
  else
    retry_.start();
}

void WaveOutSoundOutput::Play(Clip clip, bool loop) {
  // Comes before the empty check, so a bell without a sound still ends the previous one.
  Stop();
  const Pcm& pcm = Sound(clip);
  if (pcm.samples.empty()) return;
  WaveOutPlayback::Failure failure = WaveOutPlayback::Failure::None;
  std::string why;
  playback_ = WaveOutPlayback::Start(pcm, loop, failure, why);
  switch (failure) {
    case WaveOutPlayback::Failure::None:
      news_.Changed(true, {});
      retry_.stop();
      break;
    case WaveOutPlayback::Failure::NoDevice:
      news_.NoDevice(why);
      retry_.start();
      break;
    // The device is there, so the retry timer is left as it was.
    case WaveOutPlayback::Failure::Refused:
      news_.Refused(why);
      break;
  }
}

void WaveOutSoundOutput::Stop() { playback_.reset(); }

std::unique_ptr<SoundOutput> MakeSystemSoundOutput(Pcm start, Pcm end, SoundReport report) {
  return std::make_unique<WaveOutSoundOutput>(std::move(start), std::move(end), std::move(report));
}

}  // namespace tilora::sound
