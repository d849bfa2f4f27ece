#include "sound/SoundFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

namespace tilora::sound {
namespace {

// Decoding the first minute of a compressed file takes well under a second.
constexpr int DecodeTimeoutMs = 10000;
// What the sound server takes (PulseAudio's own limits).
constexpr int MaxRate = 384000;
constexpr int MaxChannels = 32;

constexpr std::uint16_t WavePcm = 1;
constexpr std::uint16_t WaveFloat = 3;
constexpr std::uint16_t WaveExtensible = 0xFFFE;

std::uint32_t Little(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Full scale is ±1; beyond it is clipped.
std::int16_t ToSample(double value) {
  return static_cast<std::int16_t>(std::clamp(std::lround(value * 32768.0), -32768L, 32767L));
}

// One sample of `bytes` bytes in the WAV file's encoding, as 16 bits.
std::int16_t WaveSample(const unsigned char* p, std::uint16_t tag, int bytes) {
  if (tag == WaveFloat) {
    if (bytes == 4) {
      const std::uint32_t bits = Little(p, 4);
      float value;
      std::memcpy(&value, &bits, 4);
      return ToSample(value);
    }
    const std::uint64_t bits = Little(p, 4) | static_cast<std::uint64_t>(Little(p + 4, 4)) << 32;
    double value;
    std::memcpy(&value, &bits, 8);
    return ToSample(value);
  }
  // Integer PCM: 8-bit samples are unsigned, wider ones signed; the top 16 bits are kept.
  if (bytes == 1) return static_cast<std::int16_t>((p[0] - 128) * 256);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[bytes - 1] << 8 | p[bytes - 2]));
}

std::int16_t BufferSample(const QAudioBuffer& buffer, qsizetype i) {
  switch (buffer.format().sampleFormat()) {
    case QAudioFormat::UInt8: return static_cast<std::int16_t>((buffer.constData<std::uint8_t>()[i] - 128) * 256);
    case QAudioFormat::Int16: return buffer.constData<std::int16_t>()[i];
    case QAudioFormat::Int32: return static_cast<std::int16_t>(buffer.constData<std::int32_t>()[i] >> 16);
    case QAudioFormat::Float: return ToSample(buffer.constData<float>()[i]);
    default: return 0;
  }
}

// Decodes a file with the platform's decoder into `pcm`. Empty when it decoded; else the reason.
std::string Decode(const QUrl& url, Pcm& pcm) {
  PcmCollector collector(MaxSoundSeconds);
  std::string failure;
  bool finished = false;
  QAudioDecoder decoder;
  QEventLoop loop;
  QObject::connect(&decoder, &QAudioDecoder::bufferReady, &loop, [&] {
    if (collector.Complete()) return;
    if (collector.Add(decoder.read())) {
      decoder.stop();
      loop.quit();
    }
  });
  QObject::connect(&decoder, &QAudioDecoder::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &loop, [&] {
    if (collector.Complete()) return;  // stopping at the cap is no failure
    failure = decoder.errorString().toStdString();
    loop.quit();
  });
  QTimer::singleShot(DecodeTimeoutMs, &loop, &QEventLoop::quit);
  decoder.setSource(url);
  decoder.start();
  if (!finished && !collector.Complete() && failure.empty()) loop.exec();
  if (!failure.empty()) return failure;
  if (!finished && !collector.Complete()) return "не декодирован за " + std::to_string(DecodeTimeoutMs / 1000) + " с";
  pcm = collector.Take();
  if (pcm.samples.empty()) return "в нём нет звука";
  return {};
}

}  // namespace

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
    if (!file.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
    const std::uint32_t size = Little(head.data() + 4, 4);
    if (std::memcmp(head.data(), "fmt ", 4) == 0) {
      std::array<unsigned char, 40> fmt{};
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
      if (!known || pcm.channels < 1 || pcm.channels > MaxChannels || rate < 1 || rate > MaxRate ||
          blockAlign != pcm.channels * bits / 8)
        return false;
      pcm.rate = static_cast<int>(rate);
      bytes = static_cast<int>(bits / 8);
      haveFormat = true;
      file.seekg(size - taken + (size & 1), std::ios::cur);
    } else if (std::memcmp(head.data(), "data", 4) == 0) {
      if (!haveFormat) return false;
      // A file written as a stream may give a length past its end: what is there counts.
      const std::size_t frameBytes = static_cast<std::size_t>(pcm.channels) * bytes;
      const std::size_t frames =
          std::min<std::size_t>(size / frameBytes, static_cast<std::size_t>(maxSeconds) * pcm.rate);
      std::vector<unsigned char> data(frames * frameBytes);
      file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
      const std::size_t samples = static_cast<std::size_t>(file.gcount()) / frameBytes * pcm.channels;
      pcm.samples.resize(samples);
      for (std::size_t i = 0; i < samples; ++i) pcm.samples[i] = WaveSample(data.data() + i * bytes, tag, bytes);
      return samples > 0;
    } else {
      file.seekg(size + (size & 1), std::ios::cur);  // chunks are padded to even lengths
    }
  }
}

bool PcmCollector::Add(const QAudioBuffer& buffer) {
  if (complete_) return true;
  const QAudioFormat format = buffer.format();
  if (!buffer.isValid() || !format.isValid() || buffer.sampleCount() <= 0) return false;
  if (pcm_.rate == 0) {
    pcm_.rate = format.sampleRate();
    pcm_.channels = format.channelCount();
  } else if (format.sampleRate() != pcm_.rate || format.channelCount() != pcm_.channels) {
    complete_ = true;
    return true;
  }
  const std::size_t cap = static_cast<std::size_t>(maxSeconds_) * pcm_.rate * pcm_.channels;
  const auto count = static_cast<qsizetype>(std::min<std::size_t>(buffer.sampleCount(), cap - pcm_.samples.size()));
  for (qsizetype i = 0; i < count; ++i) pcm_.samples.push_back(BufferSample(buffer, i));
  complete_ = pcm_.samples.size() >= cap;
  return complete_;
}

Pcm LoadSound(const char* option, const std::string& path) {
  const std::string named = std::string(option) + ": «" + path + "»: ";
  const QFileInfo info(QString::fromStdString(path));
  if (!info.exists()) throw SoundLoadError(named + "файл не найден");
  if (!info.isFile() || !info.isReadable()) throw SoundLoadError(named + "файл не читается");
  Pcm pcm;
  if (ReadWave(path, MaxSoundSeconds, pcm)) return pcm;
  pcm = {};
  if (std::string reason = Decode(QUrl::fromLocalFile(info.absoluteFilePath()), pcm); !reason.empty())
    throw SoundLoadError(named + "не удаётся прочитать как звук (" + reason + ")");
  if (pcm.rate > MaxRate || pcm.channels > MaxChannels)
    throw SoundLoadError(named + "не удаётся прочитать как звук (" + std::to_string(pcm.channels) + " каналов, " +
                         std::to_string(pcm.rate) + " Гц)");
  return pcm;
}

}  // namespace tilora::sound
