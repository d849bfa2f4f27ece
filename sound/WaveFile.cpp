/*
 * Walks a RIFF file chunk by chunk and converts its samples to 16 bits in the caller's Pcm.
 * ReadWave takes the sample layout from the format chunk, which must come before the data chunk
 * because the frame size is computed from it. The encoding tag and byte width found there tell
 * WaveSample how to decode each sample, with float values passing on through FloatSample. Reading
 * ends with the first data chunk, and chunks of other kinds are skipped.
 */
#include "sound/WaveFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

namespace tilora::sound {
namespace {

constexpr std::uint16_t WavePcm = 1;
constexpr std::uint16_t WaveFloat = 3;
constexpr std::uint16_t WaveExtensible = 0xFFFE;

// The data is read in pieces of about this many bytes, whatever length its chunk claims.
constexpr std::size_t ReadBlockBytes = 1 << 16;

// Joins little-endian bytes from the last down to the first, so 44 AC 00 00 gives 0xAC44, which is
// 44100.
std::uint32_t Little(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// One sample of `bytes` bytes in the WAV file's encoding, as 16 bits.
std::int16_t WaveSample(const unsigned char* p, std::uint16_t tag, int bytes) {
  if (tag == WaveFloat) {
    if (bytes == 4) {
      const std::uint32_t bits = Little(p, 4);
      float value;
      std::memcpy(&value, &bits, 4);
      return FloatSample(value);
    }
    const std::uint64_t bits = Little(p, 4) | static_cast<std::uint64_t>(Little(p + 4, 4)) << 32;
    double value;
    std::memcpy(&value, &bits, 8);
    return FloatSample(value);
  }
  // Integer PCM: 8-bit samples are unsigned, wider ones signed; the top 16 bits are kept.
  if (bytes == 1) return static_cast<std::int16_t>((p[0] - 128) * 256);
  // The last two bytes are the most significant: a 24-bit sample stored as 56 34 12 becomes
  // 0x1234, its low byte dropped.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[bytes - 1] << 8 | p[bytes - 2]));
}

}  // namespace

std::int16_t FloatSample(double value) {
  // Positive full scale needs the clamp: 1.0 scales to 32768, one more than fits, and becomes
  // 32767, while -1.0 gives exactly -32768.
  return static_cast<std::int16_t>(std::clamp(std::lround(value * 32768.0), -32768L, 32767L));
}

bool ReadWave(const std::string& path, int maxSeconds, Pcm& pcm) {
  std::ifstream file(path, std::ios::binary);
  std::array<unsigned char, 12> riff{};
  if (!file.read(reinterpret_cast<char*>(riff.data()), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return false;
  std::uint16_t tag = 0;
  int bytes = 0;
  bool haveFormat = false;
  for (;;) {
    std::array<unsigned char, 8> head{};
    // Running out of chunks before any data chunk ends the loop here.
    if (!file.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
    const std::uint32_t size = Little(head.data() + 4, 4);
    if (std::memcmp(head.data(), "fmt ", 4) == 0) {
      std::array<unsigned char, 40> fmt{};
      // At most 40 bytes are kept, enough to reach the sub-format; the seek after the checks
      // passes over the rest and the padding byte.
      const std::uint32_t taken = std::min<std::uint32_t>(size, fmt.size());
      if (size < 16 || !file.read(reinterpret_cast<char*>(fmt.data()), taken)) return false;
      tag = static_cast<std::uint16_t>(Little(fmt.data(), 2));
      if (tag == WaveExtensible) {
        if (size < 40) return false;
        tag = static_cast<std::uint16_t>(Little(fmt.data() + 24, 2));  // the sub-format's first two bytes
      }
      pcm.channels = static_cast<int>(Little(fmt.data() + 2, 2));
      const std::uint32_t rate = Little(fmt.data() + 4, 4);
      const std::uint32_t blockAlign = Little(fmt.data() + 12, 2);
      const std::uint32_t bits = Little(fmt.data() + 14, 2);
      const bool known = (tag == WavePcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                         (tag == WaveFloat && (bits == 32 || bits == 64));
      // The block size must match tightly packed samples, 4 bytes for 16-bit stereo, since the
      // data loop steps through samples by that width alone.
      if (!known || pcm.channels < 1 || pcm.channels > MaxSoundChannels || rate < 1 || rate > MaxSoundRate ||
          blockAlign != pcm.channels * bits / 8)
        return false;
      pcm.rate = static_cast<int>(rate);
      bytes = static_cast<int>(bits / 8);
      haveFormat = true;
      file.seekg(size - taken + (size & 1), std::ios::cur);
    } else if (std::memcmp(head.data(), "data", 4) == 0) {
      if (!haveFormat) return false;
      const std::size_t frameBytes = static_cast<std::size_t>(pcm.channels) * bytes;
      // The format checks leave a frame of at least one byte, so the division is defined. At 44100
      // Hz a limit of 60 seconds keeps at most 2646000 frames.
      std::size_t framesLeft =
          std::min<std::size_t>(size / frameBytes, static_cast<std::size_t>(maxSeconds) * pcm.rate);
      const std::size_t blockFrames = std::max<std::size_t>(1, ReadBlockBytes / frameBytes);
      std::vector<unsigned char> block(blockFrames * frameBytes);
      pcm.samples.clear();
      while (framesLeft > 0) {
        const std::size_t want = std::min(framesLeft, blockFrames);
        file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(want * frameBytes));
        // Dividing by the frame size drops a frame cut off by the end of the file, so the samples
        // stay whole across all channels.
        const std::size_t got = static_cast<std::size_t>(file.gcount()) / frameBytes;
        const std::size_t samples = got * pcm.channels;
        for (std::size_t i = 0; i < samples; ++i) pcm.samples.push_back(WaveSample(block.data() + i * bytes, tag, bytes));
        if (got < want) break;  // the file ends before its data chunk says
        framesLeft -= got;
      }
      // A data chunk without one full frame counts as a failure.
      return !pcm.samples.empty();
    } else {
      file.seekg(size + (size & 1), std::ios::cur);  // chunks are padded to even lengths
    }
  }
}

}  // namespace tilora::sound
