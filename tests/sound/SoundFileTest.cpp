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
