#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include "bell/Timer.h"
#include "sound/BellSound.h"
#include "sound/SoundOptions.h"

class QMediaDevices;

namespace tilora::sound {

// A sound file that is missing or cannot be decoded; the text names the option and the file.
class SoundLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One loaded sound, ready to play from its start.
class Voice {
 public:
  virtual ~Voice() = default;
  virtual void Play(bool loop) = 0;
  virtual void Stop() = 0;
  virtual bool IsPlaying() const = 0;
};

// The bell sound through Qt Multimedia and the desktop's sound server. Every sound
// plays through QSoundEffect, which holds it in memory and starts it with little
// delay: a WAV file it reads as it is; any other file (OGG, MP3, WAV encodings it
// does not read) is decoded once at start-up by the platform's decoder
// (QAudioDecoder) into a private temporary WAV copy. (QMediaPlayer of Qt 6.4 starts
// a sound some 300 ms late, may skip a repeated play and does not loop.)
//
// A missing sound server or output device never stops the bell: it is reported
// once through `report` (one line of text, no newline) and the sound is tried again
// at the next bell; when a sound plays again that is reported too, and the next
// loss is reported anew. A loss shows as no output device, or as a sound that has
// stopped by itself 100 ms after it started.
class QtSoundOutput final : public QObject, public SoundOutput {
 public:
  using Report = std::function<void(const std::string& text)>;

  // Loads and checks the files of `options` (needs the application object). Throws
  // SoundLoadError for a file that is missing or not a sound.
  QtSoundOutput(const SoundOptions& options, Report report);
  ~QtSoundOutput() override;

  void Play(Clip clip, bool loop) override;
  void Stop() override;
  bool HasClip(Clip clip) const override { return Slot(clip) != nullptr; }

 private:
  Voice* Slot(Clip clip) const { return (clip == Clip::End ? end_ : start_).get(); }
  void CheckOutputs();
  // A missing or lost output (empty `detail` for none), reported once until a sound plays again.
  void DeviceProblem(const std::string& detail);
  void DeviceBack();

  Report report_;
  QTemporaryDir decoded_;  // compressed sounds, decoded for QSoundEffect
  std::unique_ptr<Voice> start_;
  std::unique_ptr<Voice> end_;
  Voice* playing_ = nullptr;
  QMediaDevices* devices_ = nullptr;
  QTimer playCheck_;
  bool problemReported_ = false;
};

// bell::Timer over a precise QTimer of a fixed length: every expiry calls
// `onTimeout`, and the timer runs until it is disabled.
class QtDelayTimer final : public bell::Timer {
 public:
  QtDelayTimer(int intervalMs, std::function<void()> onTimeout);
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

// The bell sound of the window program, assembled: the loaded sounds, the delay and
// the listener to hand to the bell controller.
class QtBellSound {
 public:
  // Throws SoundLoadError as QtSoundOutput does.
  QtBellSound(const SoundOptions& options, QtSoundOutput::Report report);
  bell::BellListener& Listener() { return sound_; }

 private:
  QtSoundOutput output_;
  QtDelayTimer delay_;
  BellSound sound_;
};

}  // namespace tilora::sound
