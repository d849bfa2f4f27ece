#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class QAudioBuffer;

namespace tilora::sound {

// A sound file that is missing or cannot be decoded; the text names the option and the file.
class SoundLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A sound held in memory, ready to play: 16-bit PCM, frames of `channels`
// interleaved samples.
struct Pcm {
  std::vector<std::int16_t> samples;
  int rate = 0;
  int channels = 0;
};

// A bell never sounds longer than its ten-second pulse; a longer melody keeps its
// first minute, which is also what manual "ON" repeats. The cap also bounds the
// memory a long file takes.
constexpr int MaxSoundSeconds = 60;

// Loads the file given to `option` ("--sound", "--sound-end"): a WAV file of PCM or
// float samples is read as it is; anything else (OGG, MP3, WAV encodings such as
// ADPCM) goes through the platform's decoder (QAudioDecoder; needs the application
// object). At most MaxSoundSeconds of it are kept. Throws SoundLoadError.
Pcm LoadSound(const char* option, const std::string& path);

// Reads a RIFF WAVE file of integer PCM (8, 16, 24, 32 bits) or float samples (32,
// 64 bits), plain or in the extensible format, into `pcm`, at most `maxSeconds` of it.
// False for anything else, `pcm` then unspecified.
bool ReadWave(const std::string& path, int maxSeconds, Pcm& pcm);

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
