#include "sound/PulseSoundOutput.h"

#include "sound/SystemSoundOutput.h"

#include <algorithm>
#include <utility>

#include <pulse/pulseaudio.h>

namespace tilora::sound {
namespace {

constexpr pa_usec_t RetryUsec = 1000 * 1000;
// What the server holds of a stream ahead of the speaker. Enough to ride out a
// busy moment of this process; stopping drops it at once, so it delays nothing.
constexpr pa_usec_t BufferUsec = 200 * 1000;

// The sound server's common errors in the caretaker's words; null for the rest.
const char* RussianWords(int error) {
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED: return "в соединении отказано";
    case PA_ERR_NOENTITY: return "нет такого устройства или потока";
    case PA_ERR_TIMEOUT: return "время ожидания истекло";
    case PA_ERR_ACCESS: return "нет доступа";
    case PA_ERR_CONNECTIONTERMINATED: return "соединение разорвано";
    default: return nullptr;
  }
}

// "нет сервера звука: в соединении отказано (Connection refused)": the Russian
// words where there are some, the server's own text in brackets.
std::string Why(const char* what, pa_context* context) {
  const int error = pa_context_errno(context);
  const char* words = RussianWords(error);
  return std::string(what) + (words ? std::string(": ") + words : std::string()) + " (" + pa_strerror(error) + ")";
}

}  // namespace

PulseSoundOutput::PulseSoundOutput(Pcm start, Pcm end, SoundReport report)
    : start_(std::move(start)), end_(std::move(end)), news_(std::move(report)) {
  downReason_ = "сервер звука ещё не ответил";
  mainloop_ = pa_threaded_mainloop_new();
  if (!mainloop_) {
    // Only when memory runs out; the bell rings on the line without it.
    QMetaObject::invokeMethod(
        this, [this] { news_.Changed(false, "не удалось запустить поток звука"); }, Qt::QueuedConnection);
    return;
  }
  pa_threaded_mainloop_set_name(mainloop_, "tilora-sound");
  pa_threaded_mainloop_lock(mainloop_);
  // The first connection is made on the sound thread too: even that may wait.
  timeval now{};
  retry_ = pa_threaded_mainloop_get_api(mainloop_)->time_new(pa_threaded_mainloop_get_api(mainloop_),
                                                             pa_gettimeofday(&now), &OnRetry, this);
  const bool running = pa_threaded_mainloop_start(mainloop_) >= 0;
  pa_threaded_mainloop_unlock(mainloop_);
  if (!running) {
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    QMetaObject::invokeMethod(
        this, [this] { news_.Changed(false, "не удалось запустить поток звука"); }, Qt::QueuedConnection);
  }
}

PulseSoundOutput::~PulseSoundOutput() {
  if (!mainloop_) return;
  pa_threaded_mainloop_lock(mainloop_);
  DropStream();
  Disconnect();
  pa_threaded_mainloop_unlock(mainloop_);
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);  // with the retry timer
}

void PulseSoundOutput::Play(Clip clip, bool loop) {
  Stop();
  const Pcm& pcm = Sound(clip);
  if (pcm.samples.empty() || !mainloop_) return;
  std::string refused;
  std::string reason;
  bool started = false;
  pa_threaded_mainloop_lock(mainloop_);
  if (usable_) {
    refused = StartStream(pcm, loop);
    started = refused.empty();
  } else if (posted_ < 0) {
    // The first connection is still being made (the program has just started):
    // the sound starts as soon as it is there.
    pending_ = &pcm;
    loop_ = loop;
    started = true;
  }
  reason = downReason_;
  pa_threaded_mainloop_unlock(mainloop_);
  if (started) return;
  if (!refused.empty())
    news_.Refused(refused);
  else
    news_.NoDevice(reason);
}

void PulseSoundOutput::Stop() {
  if (!mainloop_) return;
  pa_threaded_mainloop_lock(mainloop_);
  DropStream();
  pa_threaded_mainloop_unlock(mainloop_);
}

// --- The sound thread ---

void PulseSoundOutput::OnRetry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
  static_cast<PulseSoundOutput*>(self)->Connect();
}

void PulseSoundOutput::Connect() {
  Disconnect();
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Тилора");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "tilora");
  context_ = pa_context_new_with_proplist(api, nullptr, properties);
  pa_proplist_free(properties);
  if (!context_) {
    SetUsable(false, "нет сервера звука");
    RetryLater();
    return;
  }
  pa_context_set_state_callback(context_, &OnContextState, this);
  // Never starts a server of its own: the desktop's is the one that is heard.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    SetUsable(false, Why("нет сервера звука", context_));
    RetryLater();
  }
}

void PulseSoundOutput::Disconnect() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

void PulseSoundOutput::RetryLater() {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
  timeval when{};
  pa_timeval_add(pa_gettimeofday(&when), RetryUsec);
  api->time_restart(retry_, &when);
}

void PulseSoundOutput::OnContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseSoundOutput*>(userdata);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
      pa_context_set_subscribe_callback(context, [](pa_context* c, pa_subscription_event_type_t type,
                                                    std::uint32_t index, void* s) { OnSinkEvent(c, type, index, s); },
                                        self);
      if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
        pa_operation_unref(op);
      self->QuerySinks();
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      // The context is let go at the next try, outside its own callback.
      self->SetUsable(false, Why(self->posted_ == 1 ? "сервер звука пропал" : "нет сервера звука", context));
      self->DropStream();
      self->RetryLater();
      break;
    default:
      break;
  }
}

void PulseSoundOutput::OnSinkEvent(pa_context*, int type, std::uint32_t, void* self) {
  const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)
    static_cast<PulseSoundOutput*>(self)->QuerySinks();
}

void PulseSoundOutput::QuerySinks() {
  if (pa_operation* op = pa_context_get_sink_info_list(context_, &OnSinkListed, this)) pa_operation_unref(op);
}

// A list's entries and its end come in one reply, so queries never interleave.
void PulseSoundOutput::OnSinkListed(pa_context*, const pa_sink_info*, int last, void* userdata) {
  auto* self = static_cast<PulseSoundOutput*>(userdata);
  if (last == 0) {
    ++self->sinksCounted_;
    return;
  }
  const int sinks = std::exchange(self->sinksCounted_, 0);
  if (last > 0) self->SetUsable(sinks > 0, "нет устройства вывода звука");
}

void PulseSoundOutput::SetUsable(bool usable, const std::string& reason) {
  usable_ = usable;
  if (!usable) downReason_ = reason;
  if (const Pcm* pending = std::exchange(pending_, nullptr); pending && usable) {
    if (std::string refused = StartStream(*pending, loop_); !refused.empty())
      PostRefused(refused);
  }
  if (std::exchange(posted_, usable ? 1 : 0) == (usable ? 1 : 0)) return;
  QMetaObject::invokeMethod(this, [this, usable, reason] { news_.Changed(usable, reason); }, Qt::QueuedConnection);
}

void PulseSoundOutput::PostRefused(const std::string& why) {
  QMetaObject::invokeMethod(this, [this, why] { news_.Refused(why); }, Qt::QueuedConnection);
}

std::string PulseSoundOutput::StartStream(const Pcm& pcm, bool loop) {
  const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(pcm.rate),
                            static_cast<std::uint8_t>(pcm.channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
  stream_ = pa_stream_new(context_, "Звонок", &format, &map);
  if (!stream_) return Why("сервер звука не принял звук", context_);
  playing_ = &pcm;
  position_ = 0;
  loop_ = loop;
  pa_stream_set_state_callback(stream_, &OnStreamState, this);
  pa_stream_set_write_callback(stream_, &OnStreamWrite, this);
  const auto target = static_cast<std::uint32_t>(pa_usec_to_bytes(BufferUsec, &format));
  const pa_buffer_attr buffer{static_cast<std::uint32_t>(-1), target, static_cast<std::uint32_t>(-1),
                              static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
    std::string why = Why("сервер звука не принял звук", context_);
    DropStream();
    return why;
  }
  return {};
}

void PulseSoundOutput::OnStreamState(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseSoundOutput*>(userdata);
  // A stream that fails with its connection is the connection's loss, told there.
  if (stream != self->stream_ || pa_stream_get_state(stream) != PA_STREAM_FAILED ||
      pa_context_get_state(self->context_) != PA_CONTEXT_READY)
    return;
  self->PostRefused(Why("сервер звука прервал звук", self->context_));
}

void PulseSoundOutput::OnStreamWrite(pa_stream* stream, std::size_t bytes, void* self) {
  if (stream == static_cast<PulseSoundOutput*>(self)->stream_) static_cast<PulseSoundOutput*>(self)->Feed(bytes);
}

void PulseSoundOutput::Feed(std::size_t bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(playing_->samples.data());
  const std::size_t total = playing_->samples.size() * sizeof(std::int16_t);
  while (bytes > 0 && (loop_ || position_ < total)) {
    if (position_ == total) position_ = 0;
    const std::size_t count = std::min(bytes, total - position_);
    if (pa_stream_write(stream_, data + position_, count, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    position_ += count;
    bytes -= count;
  }
  // All written: the server plays out the rest (a sound shorter than the buffer
  // would otherwise wait for more) and asks for no more.
  if (!loop_ && position_ == total) {
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    if (pa_operation* op = pa_stream_drain(stream_, nullptr, nullptr)) pa_operation_unref(op);
  }
}

void PulseSoundOutput::DropStream() {
  pending_ = nullptr;
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  const pa_stream_state_t state = pa_stream_get_state(stream_);
  if (pa_context_get_state(context_) == PA_CONTEXT_READY && (state == PA_STREAM_READY || state == PA_STREAM_CREATING))
    pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  playing_ = nullptr;
}

std::unique_ptr<SoundOutput> MakeSystemSoundOutput(Pcm start, Pcm end, SoundReport report) {
  return std::make_unique<PulseSoundOutput>(std::move(start), std::move(end), std::move(report));
}

}  // namespace tilora::sound
