// The WAV reader that every platform shares: a table of good files in every
// encoding and layout it takes, and one of broken or foreign headers it refuses.
#include "sound/WaveFile.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/TempFolder.h"

namespace tilora::sound {
namespace {

// A RIFF WAVE file: a "fmt " chunk of `fmt`, then the chunks `before` (whole,
// headers included), then a "data" chunk that says `dataSize` bytes and holds `data`.
std::string Wave(const std::vector<std::uint8_t>& fmt, const std::vector<std::uint8_t>& data,
                 std::uint32_t dataSize, const std::string& before = {}) {
  const auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  std::string body = "WAVEfmt " + le(std::uint32_t(fmt.size()), 4) + std::string(fmt.begin(), fmt.end()) + before +
                     "data" + le(dataSize, 4) + std::string(data.begin(), data.end());
  return "RIFF" + le(std::uint32_t(body.size()), 4) + body;
}

// fmt fields: tag, channels, rate, bits (block align and byte rate follow).
std::vector<std::uint8_t> Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                              std::uint16_t subTag = 0) {
  std::vector<std::uint8_t> f;
  const auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(std::uint8_t(v >> (8 * i)));
  };
  const std::uint16_t align = std::uint16_t(channels * bits / 8);
  put(tag, 2), put(channels, 2), put(rate, 4), put(rate * align, 4), put(align, 2), put(bits, 2);
  if (tag == 0xFFFE) {
    put(22, 2), put(bits, 2), put(0, 4), put(subTag, 2);
    const std::uint8_t guidRest[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), std::begin(guidRest), std::end(guidRest));
  }
  return f;
}

TEST(ReadWaveTest, EncodingsAndLayouts) {
  fakes::TempFolder folder;
  // Each case holds -1/2, 0 and +1/2 of full scale (or a part of it); a mono file
  // at 4 Hz whose cap (one second) is 4 frames.
  const std::vector<std::int16_t> thirds = {-16384, 0, 16384};
  const struct {
    const char* name;
    std::string file;
    std::vector<std::int16_t> expected;
  } cases[] = {
      {"8-bit", Wave(Fmt(1, 1, 4, 8), {64, 128, 192}, 3), thirds},
      {"16-bit", Wave(Fmt(1, 1, 4, 16), {0x00, 0xC0, 0, 0, 0x00, 0x40}, 6), thirds},
      {"24-bit", Wave(Fmt(1, 1, 4, 24), {0xFF, 0x00, 0xC0, 0, 0, 0, 0xFF, 0x00, 0x40}, 9), thirds},
      {"32-bit", Wave(Fmt(1, 1, 4, 32), {0, 0xFF, 0x00, 0xC0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0x40}, 12), thirds},
      {"float", Wave(Fmt(3, 1, 4, 32), {0, 0, 0, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0x3F}, 12), thirds},
      {"double", Wave(Fmt(3, 1, 4, 64), {0, 0, 0, 0, 0, 0, 0xE0, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0}, 16), {-16384, 0}},
      {"extensible", Wave(Fmt(0xFFFE, 1, 4, 16, 1), {0x00, 0xC0, 0, 0, 0x00, 0x40}, 6), thirds},
      {"chunk of odd length before the data",
       Wave(Fmt(1, 1, 4, 16), {0x00, 0xC0}, 2, std::string("LIST\x03\0\0\0abc\0", 12)), {-16384}},
      {"data length past the end (a stream)", Wave(Fmt(1, 1, 4, 16), {0x00, 0xC0, 0, 0}, 0xFFFFFFFF), {-16384, 0}},
      {"longer than the cap", Wave(Fmt(1, 1, 4, 8), {64, 128, 192, 64, 128, 192}, 6), {-16384, 0, 16384, -16384}},
      {"a partial frame at the end", Wave(Fmt(1, 1, 4, 16), {0x00, 0xC0, 0x00}, 3), {-16384}},
  };
  for (const auto& c : cases) {
    const auto path = (folder / "sound.wav").string();
    std::ofstream(path, std::ios::binary) << c.file;
    Pcm pcm;
    ASSERT_TRUE(ReadWave(path, 1, pcm)) << c.name;
    EXPECT_EQ(pcm.rate, 4) << c.name;
    EXPECT_EQ(pcm.channels, 1) << c.name;
    EXPECT_EQ(pcm.samples, c.expected) << c.name;
  }
}

// Stereo frames stay interleaved, left first.
TEST(ReadWaveTest, StereoKeepsItsChannels) {
  fakes::TempFolder folder;
  const auto path = (folder / "stereo.wav").string();
  std::ofstream(path, std::ios::binary) << Wave(Fmt(1, 2, 22050, 8), {64, 192, 128, 255}, 4);
  Pcm pcm;
  ASSERT_TRUE(ReadWave(path, 60, pcm));
  EXPECT_EQ(pcm.rate, 22050);
  EXPECT_EQ(pcm.channels, 2);
  EXPECT_EQ(pcm.samples, (std::vector<std::int16_t>{-16384, 16384, 0, 32512}));
}

// A stream's length in the widest format the reader takes: what the file holds
// is read, and memory follows it rather than the length the chunk claims (some
// four gigabytes here).
TEST(ReadWaveTest, AClaimedLengthBeyondTheFileTakesNoMore) {
  fakes::TempFolder folder;
  const auto path = (folder / "stream.wav").string();
  std::vector<std::uint8_t> frame(32 * 8, 0);
  std::ofstream(path, std::ios::binary) << Wave(Fmt(3, 32, 384000, 64), frame, 0xFFFFFFFF);
  Pcm pcm;
  ASSERT_TRUE(ReadWave(path, 60, pcm));
  EXPECT_EQ(pcm.samples.size(), 32u);
  EXPECT_LT(pcm.samples.capacity(), std::size_t{1} << 20);
}

TEST(ReadWaveTest, RefusesWhatIsNotAWaveOfSamples) {
  fakes::TempFolder folder;
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"ADPCM", Wave(Fmt(2, 1, 8000, 4), {1, 2}, 2)},
      {"12-bit", Wave(Fmt(1, 1, 8000, 12), {1, 2}, 2)},
      {"no channels", Wave(Fmt(1, 0, 8000, 16), {1, 2}, 2)},
      {"rate beyond the server's", Wave(Fmt(1, 1, 400000, 16), {1, 2}, 2)},
      {"no samples", Wave(Fmt(1, 1, 8000, 16), {}, 0)},
      {"cut in the format", Wave(Fmt(1, 1, 8000, 16), {}, 0).substr(0, 24)},
      {"not RIFF", "OggS and more"},
      {"RIFF but not WAVE", "RIFF\x04\0\0\0AVI "},
      {"cut in the RIFF header", "RIFF\x04\0\0"},
      {"format chunk shorter than its fields", Wave(std::vector<std::uint8_t>(14, 1), {1, 2}, 2)},
      {"block size that does not match", [] {
         std::vector<std::uint8_t> f = Fmt(1, 2, 8000, 16);
         f[12] = 2;  // one channel's worth for two channels
         return Wave(f, {1, 2, 3, 4}, 4);
       }()},
      {"extensible format cut short", [] {
         std::vector<std::uint8_t> f = Fmt(0xFFFE, 1, 8000, 16, 1);
         f.resize(30);
         return Wave(f, {1, 2}, 2);
       }()},
      {"extensible of a compressed kind", Wave(Fmt(0xFFFE, 1, 8000, 16, 2), {1, 2}, 2)},
      {"data before the format", std::string("RIFF\x12\0\0\0WAVEdata\x02\0\0\0\x01\x02", 22)},
      {"no data chunk", Wave(Fmt(1, 1, 8000, 16), {}, 0).substr(0, 36)},
      {"only part of a frame", Wave(Fmt(1, 2, 8000, 16), {1, 2}, 2)},
      {"a chunk that runs past the end", Wave(Fmt(1, 1, 8000, 16), {1, 2}, 2, std::string("LIST\xF0\xFF\xFF\xFF", 8))},
  };
  for (const auto& c : cases) {
    const auto path = (folder / "sound.wav").string();
    std::ofstream(path, std::ios::binary) << c.file;
    Pcm pcm;
    EXPECT_FALSE(ReadWave(path, 60, pcm)) << c.name;
  }
}

}  // namespace
}  // namespace tilora::sound
