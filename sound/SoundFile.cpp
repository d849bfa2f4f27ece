/*
 * Turns a sound file into 16-bit PCM in memory. LoadSound checks the path, tries ReadWave, and
 * falls back to Decode, which runs a local event loop while QAudioDecoder hands its buffers to a
 * PcmCollector. Decode returns failures as text, and LoadSound throws them with the option and
 * path in front.
 */
#include "sound/SoundFile.h"

#include <algorithm>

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

// `i` counts single samples across the interleaved channels, not frames. Wider or narrower formats
// are scaled to the 16-bit range: unsigned 8-bit rests at 128, so 0 gives -32768 and 255 gives
// 32512.
std::int16_t BufferSample(const QAudioBuffer& buffer, qsizetype i) {
  switch (buffer.format().sampleFormat()) {
    case QAudioFormat::UInt8: return static_cast<std::int16_t>((buffer.constData<std::uint8_t>()[i] - 128) * 256);
    case QAudioFormat::Int16: return buffer.constData<std::int16_t>()[i];
    case QAudioFormat::Int32: return static_cast<std::int16_t>(buffer.constData<std::int32_t>()[i] >> 16);
    case QAudioFormat::Float: return FloatSample(buffer.constData<float>()[i]);
    default: return 0;
  }
}

// Decodes a file with the platform's decoder into `pcm`. Empty when it decoded; else the reason.
std::string Decode(const QUrl& url, Pcm& pcm) {
  PcmCollector collector(MaxSoundSeconds);
  std::string failure;
  bool finished = false;
  QAudioDecoder decoder;
  // Declared after the decoder and used as the context of the connections, so it goes first and no
  // lambda runs while the decoder is destroyed.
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
  // A signal may already have come during start(); a quit() before exec() is lost, and the loop
  // would then wait for the timeout.
  if (!finished && !collector.Complete() && failure.empty()) loop.exec();
  if (!failure.empty()) return failure;
  if (!finished && !collector.Complete()) return "не декодирован за " + std::to_string(DecodeTimeoutMs / 1000) + " с";
  pcm = collector.Take();
  if (pcm.samples.empty()) return "в нём нет звука";
  return {};
}

}  // namespace

bool PcmCollector::Add(const QAudioBuffer& buffer) {
  if (complete_) return true;
  const QAudioFormat format = buffer.format();
  if (!buffer.isValid() || !format.isValid() || buffer.sampleCount() <= 0) return false;
  // A rate of 0 means that no buffer has been taken yet.
  if (pcm_.rate == 0) {
    pcm_.rate = format.sampleRate();
    pcm_.channels = format.channelCount();
  } else if (format.sampleRate() != pcm_.rate || format.channelCount() != pcm_.channels) {
    complete_ = true;
    return true;
  }
  // Counted in samples over all channels: 2 seconds of 44100 Hz stereo make 176400. With 176000
  // held, a buffer of 1024 adds only 400. The subtraction cannot wrap, since reaching the cap sets
  // complete_ and later calls return early.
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
  // The collector takes whatever format the decoder delivers, so the limits are checked here.
  if (pcm.rate > MaxSoundRate || pcm.channels > MaxSoundChannels)
    throw SoundLoadError(named + "не удаётся прочитать как звук (" + std::to_string(pcm.channels) + " каналов, " +
                         std::to_string(pcm.rate) + " Гц)");
  return pcm;
}

}  // namespace tilora::sound
