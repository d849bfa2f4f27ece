#pragma once

#include <string>
#include <utility>

#include "sound/WaveFile.h"

class QAudioBuffer;

namespace tilora::sound {

// Loads the file given to `option` ("--sound", "--sound-end"): a WAV file of PCM or
// float samples is read as it is (ReadWave); anything else (OGG, MP3, WAV encodings
// such as ADPCM) goes through the platform's decoder (Linux: QAudioDecoder, which
// needs the application object; Windows has none here and refuses such a file,
// naming its kind). At most MaxSoundSeconds of it are kept. Throws SoundLoadError.
Pcm LoadSound(const char* option, const std::string& path);

// Gathers the decoder's buffers, in the order they come, into 16-bit PCM of the
// first buffer's format, and stops taking them at `maxSeconds`. The decoder goes on
// delivering after it was told to stop (empty buffers without a format among them):
// nothing after the cap, and no buffer without a format, changes what was gathered.
// A change of format mid-file (a chained stream) ends the sound there.
class PcmCollector {
 public:
  explicit PcmCollector(int maxSeconds) : maxSeconds_(maxSeconds) {}

  // Takes one buffer; true once the sound is complete (the cap or a change of format).
  bool Add(const QAudioBuffer& buffer);
  bool Complete() const { return complete_; }
  const Pcm& Sound() const { return pcm_; }
  Pcm Take() { return std::move(pcm_); }

 private:
  int maxSeconds_;
  Pcm pcm_;
  bool complete_ = false;
};

}  // namespace tilora::sound
