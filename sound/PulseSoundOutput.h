#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <QObject>

#include "sound/BellSound.h"
#include "sound/SoundNews.h"
#include "sound/WaveFile.h"

struct pa_context;
struct pa_mainloop_api;
struct pa_sink_info;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

namespace tilora::sound {

// The bell sound through the desktop's sound server (PulseAudio, or PipeWire's
// PulseAudio service), spoken to through libpulse on a thread of its own. Each play
// is a fresh stream to the default output of the sound held in memory, written as
// the server asks for it (round and round for a loop); stopping removes the stream,
// and what the server still held of it goes silent at once.
//
// The server may be missing at start-up, go away and come back, and its output
// devices may come and go: while there is no connection one is tried every second,
// and a connected server tells when a device appears or goes. Neither the bell nor
// the UI thread waits for any of it. The output is usable while it is connected
// and the server has at least one output device; a bell that comes while the first
// connection is still being made starts its sound when it is.
//
// What it tells (SoundNewsTeller): each change between usable and not once, and a
// bell that finds the output unusable, or whose stream the server refuses. Reports
// come on the thread that made the output, from its event loop or from Play.
//
// (Qt Multimedia's own PulseAudio engine cannot come back like this: it is made
// once per process, tries a lost server once three seconds later and never one
// that was missing when it started.)
class PulseSoundOutput final : public QObject, public SoundOutput {
 public:
  // `start` or `end` may be empty: no such sound.
  PulseSoundOutput(Pcm start, Pcm end, SoundReport report);
  ~PulseSoundOutput() override;

  PulseSoundOutput(const PulseSoundOutput&) = delete;
  PulseSoundOutput& operator=(const PulseSoundOutput&) = delete;

  void Play(Clip clip, bool loop) override;
  void Stop() override;
  bool HasClip(Clip clip) const override { return !Sound(clip).samples.empty(); }

 private:
  const Pcm& Sound(Clip clip) const { return clip == Clip::End ? end_ : start_; }

  // On the sound thread, or with its lock held.
  static void OnRetry(pa_mainloop_api* api, pa_time_event* event, const timeval* when, void* self);
  static void OnContextState(pa_context* context, void* self);
  static void OnSinkEvent(pa_context* context, int type, std::uint32_t index, void* self);
  static void OnSinkListed(pa_context* context, const pa_sink_info* sink, int last, void* self);
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnStreamWrite(pa_stream* stream, std::size_t bytes, void* self);
  void Connect();
  void Disconnect();
  void RetryLater();
  void QuerySinks();
  void SetUsable(bool usable, const std::string& reason);
  // Reports a refused stream on the owner's thread.
  void PostRefused(const std::string& why);
  std::string StartStream(const Pcm& pcm, bool loop);
  void Feed(std::size_t bytes);
  void DropStream();

  const Pcm start_;
  const Pcm end_;
  SoundNewsTeller news_;  // on the thread that made the output

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_time_event* retry_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool usable_ = false;
  std::string downReason_;            // why it is not usable
  int posted_ = -1;                   // the usability last posted to the owner's thread (-1: none yet)
  int sinksCounted_ = 0;              // sinks listed so far by the query under way
  const Pcm* pending_ = nullptr;      // to start once the first connection is made
  const Pcm* playing_ = nullptr;
  std::size_t position_ = 0;          // bytes of `playing_` written
  bool loop_ = false;
};

}  // namespace tilora::sound
