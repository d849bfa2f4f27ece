#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The bell's sounds in memory and the reader of WAV files: no Qt, so every
// platform's loader shares it and it is tested without an application object.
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

// What a sound output takes (PulseAudio's own limits; waveOut takes as much).
constexpr int MaxSoundRate = 384000;
constexpr int MaxSoundChannels = 32;

// A float sample (full scale is ±1; beyond it is clipped) as 16 bits.
std::int16_t FloatSample(double value);

// Reads a RIFF WAVE file of integer PCM (8, 16, 24, 32 bits) or float samples (32,
// 64 bits), plain or in the extensible format, into `pcm`, at most `maxSeconds` of it.
// A data chunk that says it is longer than the file holds what the file holds
// (a file written as a stream), and memory grows only with what is read.
// False for anything else, `pcm` then unspecified.
bool ReadWave(const std::string& path, int maxSeconds, Pcm& pcm);

}  // namespace tilora::sound
