#include "sound/QtSoundOutput.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <utility>
#include <vector>

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioDevice>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace tilora::sound {
namespace {

// How long a file may take to load before it counts as unreadable. Loading a WAV
// or decoding a short compressed file takes milliseconds; QSoundEffect never leaves
// "loading" for some malformed WAV files.
constexpr int EffectLoadTimeoutMs = 3000;
constexpr int DecodeTimeoutMs = 10000;
// A bell never sounds longer than its ten-second pulse; a longer melody keeps its
// first minute, which is also what manual "ON" repeats.
constexpr int MaxDecodedSeconds = 60;

// Runs the event loop until `done` holds after `signal` or `timeoutMs` have passed.
template <class Object, class Signal, class Done>
void WaitFor(Object* object, Signal signal, Done done, int timeoutMs) {
  if (done()) return;
  QEventLoop loop;
  QObject::connect(object, signal, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
}

// Whether the file starts like a RIFF WAVE file (what QSoundEffect reads).
bool LooksLikeWave(const std::string& path) {
  char head[12] = {};
  std::ifstream file(path, std::ios::binary);
  return file.read(head, sizeof head) && std::string(head, 4) == "RIFF" && std::string(head + 8, 4) == "WAVE";
}

class EffectVoice final : public Voice {
 public:
  explicit EffectVoice(const QUrl& url) : url_(url) { Renew(); }

  // Whether the file decoded (false also for a file still loading after the timeout).
  bool Load() {
    WaitFor(effect_.get(), &QSoundEffect::statusChanged, [this] {
      return effect_->status() == QSoundEffect::Ready || effect_->status() == QSoundEffect::Error;
    }, EffectLoadTimeoutMs);
    return effect_->status() == QSoundEffect::Ready;
  }

  void Play(bool loop) override {
    // Every play on a fresh effect over the decoded sample that the first one
    // cached: one effect replayed again and again falls silent after a few dozen
    // plays (Qt 6.4), and a fresh one also opens a fresh stream to the server.
    Renew();
    effect_->setLoopCount(loop ? QSoundEffect::Infinite : 1);
    effect_->play();
  }
  void Stop() override { effect_->stop(); }
  bool IsPlaying() const override { return effect_->isPlaying(); }

 private:
  void Renew() {
    effect_ = std::make_unique<QSoundEffect>();
    effect_->setSource(url_);
  }

  QUrl url_;
  std::unique_ptr<QSoundEffect> effect_;
};

// 16-bit PCM, interleaved.
struct Pcm {
  std::vector<std::int16_t> samples;
  int rate = 0;
  int channels = 0;
};

// Writes `pcm` to `path` as a 16-bit PCM WAV file.
bool WriteWave(const QString& path, const Pcm& pcm) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const auto dataBytes = static_cast<std::uint32_t>(pcm.samples.size() * 2);
  QByteArray header;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header.append(static_cast<char>(value >> (8 * i)));
  };
  header.append("RIFF");
  put(36 + dataBytes, 4);
  header.append("WAVEfmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(pcm.channels, 2);
  put(pcm.rate, 4);
  put(pcm.rate * pcm.channels * 2, 4);
  put(pcm.channels * 2, 2);
  put(16, 2);
  header.append("data");
  put(dataBytes, 4);
  return file.write(header) == header.size() &&
         file.write(reinterpret_cast<const char*>(pcm.samples.data()), dataBytes) == dataBytes;
}

float SampleValue(const QAudioBuffer& buffer, qsizetype i) {
  switch (buffer.format().sampleFormat()) {
    case QAudioFormat::UInt8: return (buffer.constData<std::uint8_t>()[i] - 128) / 128.0f;
    case QAudioFormat::Int16: return buffer.constData<std::int16_t>()[i] / 32768.0f;
    case QAudioFormat::Int32: return static_cast<float>(buffer.constData<std::int32_t>()[i] / 2147483648.0);
    case QAudioFormat::Float: return buffer.constData<float>()[i];
    default: return 0;
  }
}

// Decodes a file with the platform's decoder into `pcm`, at most MaxDecodedSeconds
// of it. Empty when it decoded; else the reason.
std::string Decode(const QUrl& url, Pcm& pcm) {
  QAudioDecoder decoder;
  QEventLoop loop;
  std::string failure;
  bool finished = false;
  QObject::connect(&decoder, &QAudioDecoder::bufferReady, &loop, [&] {
    const QAudioBuffer buffer = decoder.read();
    pcm.rate = buffer.format().sampleRate();
    pcm.channels = buffer.format().channelCount();
    const qsizetype count = buffer.sampleCount();
    for (qsizetype i = 0; i < count; ++i)
      pcm.samples.push_back(static_cast<std::int16_t>(std::clamp(SampleValue(buffer, i), -1.0f, 1.0f) * 32767.0f));
    if (pcm.samples.size() >= static_cast<std::size_t>(MaxDecodedSeconds) * pcm.rate * pcm.channels) {
      finished = true;
      decoder.stop();
      loop.quit();
    }
  });
  QObject::connect(&decoder, &QAudioDecoder::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &loop, [&] {
    failure = decoder.errorString().toStdString();
    loop.quit();
  });
  QTimer::singleShot(DecodeTimeoutMs, &loop, &QEventLoop::quit);
  decoder.setSource(url);
  decoder.start();
  if (!finished && failure.empty()) loop.exec();
  if (!failure.empty()) return failure;
  if (!finished) return "не декодирован за " + std::to_string(DecodeTimeoutMs / 1000) + " с";
  if (pcm.samples.empty() || pcm.rate <= 0 || pcm.channels <= 0) return "в нём нет звука";
  return {};
}

std::unique_ptr<Voice> LoadVoice(const char* option, const std::string& path, const QTemporaryDir& decoded) {
  if (path.empty()) return nullptr;
  const std::string named = std::string(option) + ": «" + path + "»: ";
  const QFileInfo info(QString::fromStdString(path));
  if (!info.exists()) throw SoundLoadError(named + "файл не найден");
  if (!info.isFile() || !info.isReadable()) throw SoundLoadError(named + "файл не читается");
  const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
  if (LooksLikeWave(path)) {
    auto effect = std::make_unique<EffectVoice>(url);
    if (effect->Load()) return effect;
  }
  Pcm pcm;
  if (std::string reason = Decode(url, pcm); !reason.empty())
    throw SoundLoadError(named + "не удаётся прочитать как звук (" + reason + ")");
  const QString copy = decoded.filePath(QString::fromLatin1(option + 2) + QStringLiteral(".wav"));
  if (!decoded.isValid() || !WriteWave(copy, pcm))
    throw SoundLoadError(named + "не удаётся записать декодированный звук во временный каталог");
  auto effect = std::make_unique<EffectVoice>(QUrl::fromLocalFile(copy));
  if (!effect->Load()) throw SoundLoadError(named + "декодированный звук не загрузился");
  return effect;
}

}  // namespace

QtSoundOutput::QtSoundOutput(const SoundOptions& options, Report report) : report_(std::move(report)) {
  // The program reports a missing sound output itself, once; the backends' own
  // warnings would repeat it at every bell.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia.*.warning=false"));
  start_ = LoadVoice("--sound", options.startFile, decoded_);
  end_ = LoadVoice("--sound-end", options.endFile, decoded_);
  devices_ = new QMediaDevices(this);
  connect(devices_, &QMediaDevices::audioOutputsChanged, this, [this] { CheckOutputs(); });
  CheckOutputs();
  // A sound that stopped by itself this soon after it started found no output.
  playCheck_.setSingleShot(true);
  playCheck_.setInterval(100);
  connect(&playCheck_, &QTimer::timeout, this, [this] {
    if (!playing_) return;
    if (!playing_->IsPlaying())
      DeviceProblem("звук не воспроизводится");
    else if (!QMediaDevices::audioOutputs().isEmpty())
      DeviceBack();
  });
}

QtSoundOutput::~QtSoundOutput() = default;

void QtSoundOutput::Play(Clip clip, bool loop) {
  Stop();
  // Tried even without an output: the server may be back before Qt notices.
  if (QMediaDevices::audioOutputs().isEmpty()) DeviceProblem({});
  playing_ = Slot(clip);
  if (!playing_) return;
  playing_->Play(loop);
  playCheck_.start();
}

void QtSoundOutput::Stop() {
  if (playing_) std::exchange(playing_, nullptr)->Stop();
}

void QtSoundOutput::CheckOutputs() {
  if (QMediaDevices::audioOutputs().isEmpty()) {
    DeviceProblem({});
  } else {
    DeviceBack();
  }
}

void QtSoundOutput::DeviceBack() {
  if (std::exchange(problemReported_, false)) report_("звук: устройство вывода снова доступно");
}

void QtSoundOutput::DeviceProblem(const std::string& detail) {
  if (std::exchange(problemReported_, true)) return;
  report_("звук: нет сервера или устройства вывода звука" + (detail.empty() ? "" : " (" + detail + ")") +
          "; звонок подаётся только по линии");
}

QtBellSound::QtBellSound(const SoundOptions& options, QtSoundOutput::Report report)
    : output_(options, std::move(report)),
      delay_(options.delayMs, [this] { sound_.DelayElapsed(); }),
      sound_(output_, options.delayMs > 0 ? &delay_ : nullptr) {}

QtDelayTimer::QtDelayTimer(int intervalMs, std::function<void()> onTimeout) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(intervalMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTimeout));
}

void QtDelayTimer::SetEnabled(bool enabled) {
  if (enabled && !timer_.isActive())
    timer_.start();
  else if (!enabled)
    timer_.stop();
}

}  // namespace tilora::sound
