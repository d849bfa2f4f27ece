#include "sound/QtSoundOutput.h"

#include <fstream>
#include <utility>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QUrl>

namespace tilora::sound {
namespace {

// How long a file may take to load before it counts as unreadable. Decoding a WAV
// into memory or prerolling a compressed file takes milliseconds; QSoundEffect
// never leaves "loading" for some malformed WAV files.
constexpr int EffectLoadTimeoutMs = 3000;
constexpr int PlayerLoadTimeoutMs = 10000;

// Runs the event loop until `done` holds or `timeoutMs` have passed.
template <class Object, class Signal, class Done>
bool WaitFor(Object* object, Signal signal, Done done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QObject::connect(object, signal, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

// Whether the file starts like a RIFF WAVE file (what QSoundEffect reads).
bool LooksLikeWave(const std::string& path) {
  char head[12] = {};
  std::ifstream file(path, std::ios::binary);
  return file.read(head, sizeof head) && std::string(head, 4) == "RIFF" && std::string(head + 8, 4) == "WAVE";
}

class EffectVoice final : public Voice {
 public:
  explicit EffectVoice(const QUrl& url) { effect_.setSource(url); }

  // Whether the file decoded (false also for a file still loading after the timeout).
  bool Load() {
    return WaitFor(&effect_, &QSoundEffect::statusChanged,
                   [this] { return effect_.status() == QSoundEffect::Ready; }, EffectLoadTimeoutMs);
  }

  void Play(bool loop) override {
    effect_.stop();
    effect_.setLoopCount(loop ? QSoundEffect::Infinite : 1);
    effect_.play();
  }
  void Stop() override { effect_.stop(); }

 private:
  QSoundEffect effect_;
};

class PlayerVoice final : public Voice {
 public:
  PlayerVoice(const QUrl& url, QtSoundOutput& owner) : url_(url) {
    player_.setAudioOutput(&audio_);
    QObject::connect(&player_, &QMediaPlayer::errorOccurred, &player_,
                     [this, &owner](QMediaPlayer::Error, const QString& text) {
                       if (loaded_) owner.DeviceProblem(text.toStdString());
                     });
    QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_, [this](QMediaPlayer::MediaStatus status) {
      if (status == QMediaPlayer::EndOfMedia && loop_) Restart();
    });
    player_.setSource(url);
  }

  // Empty when the file loaded; else the decoder's reason.
  std::string Load() {
    const bool settled = WaitFor(&player_, &QMediaPlayer::mediaStatusChanged, [this] {
      const auto status = player_.mediaStatus();
      return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::InvalidMedia ||
             player_.error() != QMediaPlayer::NoError;
    }, PlayerLoadTimeoutMs);
    if (!settled) return "не загрузился за " + std::to_string(PlayerLoadTimeoutMs / 1000) + " с";
    if (player_.error() != QMediaPlayer::NoError || player_.mediaStatus() != QMediaPlayer::LoadedMedia)
      return player_.errorString().isEmpty() ? "не звуковой файл" : player_.errorString().toStdString();
    loaded_ = true;
    return {};
  }

  void Play(bool loop) override {
    loop_ = loop;
    Restart();
  }
  void Stop() override {
    loop_ = false;
    player_.stop();
  }

 private:
  // A pipeline that has played, or has waited prerolled for a while, does not
  // reliably play again from its start (it may go straight to its end); nor does
  // it loop. Every play therefore starts from the source anew, and a loop is a
  // new play at each end.
  void Restart() {
    player_.setSource(QUrl());
    player_.setSource(url_);
    player_.play();
  }

  QUrl url_;
  bool loop_ = false;
  QAudioOutput audio_;
  QMediaPlayer player_;
  bool loaded_ = false;
};

std::unique_ptr<Voice> LoadVoice(const char* option, const std::string& path, QtSoundOutput& owner) {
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
  auto player = std::make_unique<PlayerVoice>(url, owner);
  if (std::string reason = player->Load(); !reason.empty())
    throw SoundLoadError(named + "не удаётся прочитать как звук (" + reason + ")");
  return player;
}

}  // namespace

QtSoundOutput::QtSoundOutput(const SoundOptions& options, Report report) : report_(std::move(report)) {
  // The program reports a missing sound output itself, once; the backends' own
  // warnings would repeat it at every bell.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia.*.warning=false"));
  start_ = LoadVoice("--sound", options.startFile, *this);
  end_ = LoadVoice("--sound-end", options.endFile, *this);
  devices_ = new QMediaDevices(this);
  connect(devices_, &QMediaDevices::audioOutputsChanged, this, [this] { CheckOutputs(); });
  CheckOutputs();
}

QtSoundOutput::~QtSoundOutput() = default;

void QtSoundOutput::Play(Clip clip, bool loop) {
  Stop();
  // Tried even without an output: the server may be back before Qt notices.
  if (QMediaDevices::audioOutputs().isEmpty()) DeviceProblem({});
  playing_ = Slot(clip);
  if (playing_) playing_->Play(loop);
}

void QtSoundOutput::Stop() {
  if (playing_) std::exchange(playing_, nullptr)->Stop();
}

void QtSoundOutput::CheckOutputs() {
  if (QMediaDevices::audioOutputs().isEmpty()) {
    DeviceProblem({});
  } else if (problemReported_) {
    problemReported_ = false;
    report_("звук: устройство вывода снова доступно");
  }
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
