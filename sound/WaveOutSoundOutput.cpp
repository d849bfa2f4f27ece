#include "sound/WaveOutSoundOutput.h"

// clang-format off
#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>
// clang-format on

#include <string>
#include <utility>

#include "sound/SystemSoundOutput.h"

namespace tilora::sound {

struct WaveOutSoundOutput::Device {
  HWAVEOUT handle = nullptr;
  WAVEHDR header{};
  bool prepared = false;

  // Silences the device at once (a reset returns the buffer unplayed) and closes it.
  ~Device() {
    if (!handle) return;
    ::waveOutReset(handle);
    if (prepared) ::waveOutUnprepareHeader(handle, &header, sizeof header);
    ::waveOutClose(handle);
  }
};

namespace {

constexpr int RetryMs = 1000;
// The loop count of manual "ON": some four billion rounds, which no "OFF" waits for.
constexpr DWORD EndlessLoops = 0xFFFFFFFF;

std::string Utf8(const wchar_t* text) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(bytes) - 1);
  return out;
}

// `what`, with the system's own words for `result`.
std::string Why(const char* what, MMRESULT result) {
  wchar_t text[MAXERRORLENGTH] = {};
  std::string detail;
  if (::waveOutGetErrorTextW(result, text, MAXERRORLENGTH) == MMSYSERR_NOERROR) detail = Utf8(text);
  if (detail.empty()) detail = "код " + std::to_string(result);
  return std::string(what) + " (" + detail + ")";
}

// 16-bit PCM of the sound's rate and channels; past two channels in the
// extensible form, which the plain one cannot describe.
WAVEFORMATEXTENSIBLE Format(const Pcm& pcm) {
  WAVEFORMATEXTENSIBLE format{};
  const bool extensible = pcm.channels > 2;
  format.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  format.Format.nChannels = static_cast<WORD>(pcm.channels);
  format.Format.nSamplesPerSec = static_cast<DWORD>(pcm.rate);
  format.Format.wBitsPerSample = 16;
  format.Format.nBlockAlign = static_cast<WORD>(pcm.channels * 2);
  format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
  if (extensible) {
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = 0;  // no speaker positions named: the device lays them out
    // KSDATAFORMAT_SUBTYPE_PCM
    format.SubFormat = GUID{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  }
  return format;
}

std::string Refusal(const Pcm& pcm, MMRESULT result) {
  return Why(("устройство вывода не принимает звук " + std::to_string(pcm.rate) + " Гц, " +
              std::to_string(pcm.channels) + " кан.")
                 .c_str(),
             result);
}

}  // namespace

WaveOutSoundOutput::WaveOutSoundOutput(Pcm start, Pcm end, SoundReport report)
    : start_(std::move(start)), end_(std::move(end)), news_(std::move(report)) {
  retry_.setInterval(RetryMs);
  connect(&retry_, &QTimer::timeout, this, &WaveOutSoundOutput::Check);
  // Told from the event loop, as every other sound news is.
  QMetaObject::invokeMethod(this, &WaveOutSoundOutput::Check, Qt::QueuedConnection);
}

WaveOutSoundOutput::~WaveOutSoundOutput() = default;

void WaveOutSoundOutput::Check() {
  if (::waveOutGetNumDevs() == 0) {
    news_.Changed(false, "нет устройства вывода звука");
    retry_.start();
    return;
  }
  // Asks the wave mapper whether it would open for the sound, without opening it.
  const Pcm& pcm = HasClip(Clip::Start) ? start_ : end_;
  const WAVEFORMATEXTENSIBLE format = Format(pcm);
  const MMRESULT result = ::waveOutOpen(nullptr, WAVE_MAPPER, &format.Format, 0, 0, WAVE_FORMAT_QUERY);
  // A device that only dislikes this format is there: each bell tells its own refusal.
  if (result == MMSYSERR_NOERROR || result == WAVERR_BADFORMAT) {
    news_.Changed(true, {});
    retry_.stop();
  } else {
    news_.Changed(false, Why("нет устройства вывода звука", result));
    retry_.start();
  }
}

void WaveOutSoundOutput::Play(Clip clip, bool loop) {
  Stop();
  const Pcm& pcm = Sound(clip);
  if (pcm.samples.empty()) return;
  auto device = std::make_unique<Device>();
  const WAVEFORMATEXTENSIBLE format = Format(pcm);
  const MMRESULT opened = ::waveOutOpen(&device->handle, WAVE_MAPPER, &format.Format, 0, 0, CALLBACK_NULL);
  if (opened != MMSYSERR_NOERROR) {
    device->handle = nullptr;
    if (opened == WAVERR_BADFORMAT) {
      news_.Refused(Refusal(pcm, opened));
    } else {
      news_.NoDevice(Why("нет устройства вывода звука", opened));
      retry_.start();
    }
    return;
  }
  news_.Changed(true, {});
  retry_.stop();
  // The device only reads the buffer.
  device->header.lpData = const_cast<LPSTR>(reinterpret_cast<const char*>(pcm.samples.data()));
  device->header.dwBufferLength = static_cast<DWORD>(pcm.samples.size() * sizeof(std::int16_t));
  MMRESULT result = ::waveOutPrepareHeader(device->handle, &device->header, sizeof device->header);
  if (result == MMSYSERR_NOERROR) {
    device->prepared = true;
    if (loop) {
      device->header.dwFlags |= WHDR_BEGINLOOP | WHDR_ENDLOOP;
      device->header.dwLoops = EndlessLoops;
    }
    result = ::waveOutWrite(device->handle, &device->header, sizeof device->header);
  }
  if (result != MMSYSERR_NOERROR) {
    news_.Refused(Why("устройство вывода не приняло звук", result));
    return;  // the device closes with `device`
  }
  device_ = std::move(device);
}

void WaveOutSoundOutput::Stop() { device_.reset(); }

std::unique_ptr<SoundOutput> MakeSystemSoundOutput(Pcm start, Pcm end, SoundReport report) {
  return std::make_unique<WaveOutSoundOutput>(std::move(start), std::move(end), std::move(report));
}

}  // namespace tilora::sound
