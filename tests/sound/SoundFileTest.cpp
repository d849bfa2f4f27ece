#include "sound/SoundFile.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "tests/fakes/TempFolder.h"

namespace tilora::sound {
namespace {

QAudioFormat Format(QAudioFormat::SampleFormat sampleFormat, int rate, int channels) {
  QAudioFormat format;
  format.setSampleFormat(sampleFormat);
  format.setSampleRate(rate);
  format.setChannelCount(channels);
  return format;
}

QAudioBuffer Int16Buffer(int rate, int channels, const std::vector<std::int16_t>& samples) {
  return QAudioBuffer(QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2)),
                      Format(QAudioFormat::Int16, rate, channels));
}

// The decoder goes on delivering after it is told to stop at the cap, empty
// buffers without a format among them: none of it may change the sound.
TEST(PcmCollectorTest, WhatComesAfterTheCapChangesNothing) {
  PcmCollector collector(1);  // one second of 10 Hz stereo: 20 samples
  EXPECT_FALSE(collector.Add(QAudioBuffer()));  // nothing yet: ignored
  EXPECT_FALSE(collector.Add(Int16Buffer(10, 2, std::vector<std::int16_t>(12, 100))));
  EXPECT_TRUE(collector.Add(Int16Buffer(10, 2, std::vector<std::int16_t>(12, 200))));  // past the cap
  EXPECT_TRUE(collector.Add(QAudioBuffer()));
  EXPECT_TRUE(collector.Add(Int16Buffer(8000, 1, std::vector<std::int16_t>(4, 300))));
  const Pcm& pcm = collector.Sound();
  EXPECT_EQ(pcm.rate, 10);
  EXPECT_EQ(pcm.channels, 2);
  ASSERT_EQ(pcm.samples.size(), 20u);
  EXPECT_EQ(pcm.samples[11], 100);
  EXPECT_EQ(pcm.samples[12], 200);
  EXPECT_EQ(pcm.samples[19], 200);
}

TEST(PcmCollectorTest, AChangeOfFormatEndsTheSound) {
  PcmCollector collector(60);
  EXPECT_FALSE(collector.Add(Int16Buffer(10, 1, {1000, 2000})));
  EXPECT_TRUE(collector.Add(Int16Buffer(20, 1, {3000})));
  EXPECT_EQ(collector.Sound().rate, 10);
  EXPECT_EQ(collector.Sound().samples, (std::vector<std::int16_t>{1000, 2000}));
}

TEST(PcmCollectorTest, EverySampleFormatBecomesSixteenBits) {
  const std::uint8_t u8[] = {0, 128, 192};
  const std::int16_t s16[] = {-32768, 0, 16384};
  const std::int32_t s32[] = {INT32_MIN, 0, 1 << 30};
  const float f32[] = {-1.5f, 0.0f, 0.5f};  // beyond full scale is clipped
  const struct {
    QAudioFormat::SampleFormat format;
    const void* data;
    qsizetype bytes;
  } cases[] = {{QAudioFormat::UInt8, u8, sizeof u8},
               {QAudioFormat::Int16, s16, sizeof s16},
               {QAudioFormat::Int32, s32, sizeof s32},
               {QAudioFormat::Float, f32, sizeof f32}};
  for (const auto& c : cases) {
    PcmCollector collector(60);
    collector.Add(QAudioBuffer(QByteArray(static_cast<const char*>(c.data), c.bytes), Format(c.format, 8000, 1)));
    EXPECT_EQ(collector.Sound().samples, (std::vector<std::int16_t>{-32768, 0, 16384})) << c.format;
  }
}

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

TEST(ReadWaveTest, LeavesOtherFilesToTheDecoder) {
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
  };
  for (const auto& c : cases) {
    const auto path = (folder / "sound.wav").string();
    std::ofstream(path, std::ios::binary) << c.file;
    Pcm pcm;
    EXPECT_FALSE(ReadWave(path, 60, pcm)) << c.name;
  }
}

// The platform's decoder on a real file longer than the cap: it is kept to its
// first minute every time (it failed at random when the decoder's late buffers
// were taken in).
TEST(LoadSoundTest, ALongCompressedFileLoadsEveryTime) {
  if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) GTEST_SKIP() << "sox is not installed";
  fakes::TempFolder folder;
  const std::string path = (folder / "long.ogg").string();
  ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 '" + path + "' synth 90 sine 440 vol 0.5").c_str()), 0);
  for (int i = 0; i < 10; ++i) {
    const Pcm pcm = LoadSound("--sound", path);
    ASSERT_EQ(pcm.rate, 8000) << "load " << i + 1;
    ASSERT_EQ(pcm.channels, 1) << "load " << i + 1;
    ASSERT_EQ(pcm.samples.size(), std::size_t(MaxSoundSeconds) * 8000) << "load " << i + 1;
  }
}

}  // namespace
}  // namespace tilora::sound

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
