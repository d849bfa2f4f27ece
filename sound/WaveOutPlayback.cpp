/*
 * Plays one in-memory sound through waveOut as a single buffer, with the device and its buffer
 * header kept together in a Handle. Start builds the format, opens the device, prepares the header
 * and writes it, in that order, and any failed step lets the Handle undo what was done so far.
 * Probe asks about the same format without opening anything. Destroying the playback destroys the
 * Handle, which ends the sound.
 */
#include "sound/WaveOutPlayback.h"

// clang-format off
#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>
// clang-format on

#include <cstdint>
#include <utility>

namespace tilora::sound {

// Stays at one heap address for the whole playback, because waveOut keeps using the header's
// address after the write returns.
struct WaveOutPlayback::Handle {
  HWAVEOUT device = nullptr;
  WAVEHDR header{};
  bool prepared = false;

  // The reset must come first: a buffer still queued can be neither unprepared nor have its device
  // closed under it.
  ~Handle() {
    if (!device) return;
    ::waveOutReset(device);
    if (prepared) ::waveOutUnprepareHeader(device, &header, sizeof header);
    ::waveOutClose(device);
  }
};

namespace {

constexpr DWORD EndlessLoops = 0xFFFFFFFF;

std::string Utf8(const wchar_t* text) {
  // With length -1 the count includes the terminating zero, so 1 means an empty text and 0 a
  // failed conversion; both give an empty string.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(bytes) - 1);
  return out;
}

// `what`, with the system's own words for `result`.
std::string Why(const std::string& what, MMRESULT result) {
  wchar_t text[MAXERRORLENGTH] = {};
  std::string detail;
  if (::waveOutGetErrorTextW(result, text, MAXERRORLENGTH) == MMSYSERR_NOERROR) detail = Utf8(text);
  // An error the system has no text for is still told by its number.
  if (detail.empty()) detail = "код " + std::to_string(result);
  return what + " (" + detail + ")";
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
  // For 44100 Hz stereo a frame is 4 bytes and a second 176400 bytes.
  format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
  if (extensible) {
    // Counts only the bytes that follow the plain WAVEFORMATEX part.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = 0;  // no speaker positions named: the device lays them out
    // KSDATAFORMAT_SUBTYPE_PCM
    format.SubFormat = GUID{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  }
  return format;
}

const char NoDeviceText[] = "нет устройства вывода звука";

}  // namespace

WaveOutPlayback::WaveOutPlayback(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

// Defined here because Handle is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
WaveOutPlayback::~WaveOutPlayback() = default;

WaveOutPlayback::Failure WaveOutPlayback::Probe(const Pcm& pcm, std::string& why) {
  if (::waveOutGetNumDevs() == 0) {
    why = NoDeviceText;
    return Failure::NoDevice;
  }
  const WAVEFORMATEXTENSIBLE format = Format(pcm);
  const MMRESULT result = ::waveOutOpen(nullptr, WAVE_MAPPER, &format.Format, 0, 0, WAVE_FORMAT_QUERY);
  if (result == MMSYSERR_NOERROR || result == WAVERR_BADFORMAT) return Failure::None;
  why = Why(NoDeviceText, result);
  return Failure::NoDevice;
}

std::unique_ptr<WaveOutPlayback> WaveOutPlayback::Start(const Pcm& pcm, bool loop, Failure& failure,
                                                        std::string& why) {
  auto handle = std::make_unique<Handle>();
  const WAVEFORMATEXTENSIBLE format = Format(pcm);
  const MMRESULT opened = ::waveOutOpen(&handle->device, WAVE_MAPPER, &format.Format, 0, 0, CALLBACK_NULL);
  if (opened != MMSYSERR_NOERROR) {
    // A null device tells the Handle's destructor that there is nothing to reset or close.
    handle->device = nullptr;
    if (opened == WAVERR_BADFORMAT) {
      failure = Failure::Refused;
      why = Why("устройство вывода не принимает звук " + std::to_string(pcm.rate) + " Гц, " +
                    std::to_string(pcm.channels) + " кан.",
                opened);
    } else {
      failure = Failure::NoDevice;
      why = Why(NoDeviceText, opened);
    }
    return nullptr;
  }
  // The device only reads the buffer.
  handle->header.lpData = const_cast<LPSTR>(reinterpret_cast<const char*>(pcm.samples.data()));
  // The length is in bytes. Even 60 seconds at the highest rate and channel count the reader
  // accepts, 60 * 384000 * 32 * 2, is about 1.47 billion and fits a DWORD.
  handle->header.dwBufferLength = static_cast<DWORD>(pcm.samples.size() * sizeof(std::int16_t));
  MMRESULT result = ::waveOutPrepareHeader(handle->device, &handle->header, sizeof handle->header);
  if (result == MMSYSERR_NOERROR) {
    // Set before the write, so that a refused write still gets its header unprepared.
    handle->prepared = true;
    if (loop) {
      // Both flags on one header make this buffer the whole loop; they are added with OR to keep
      // the prepared flag that waveOut has just set.
      handle->header.dwFlags |= WHDR_BEGINLOOP | WHDR_ENDLOOP;
      handle->header.dwLoops = EndlessLoops;
    }
    result = ::waveOutWrite(handle->device, &handle->header, sizeof handle->header);
  }
  if (result != MMSYSERR_NOERROR) {
    failure = Failure::Refused;
    why = Why("устройство вывода не приняло звук", result);
    return nullptr;  // the device closes with `handle`
  }
  failure = Failure::None;
  return std::unique_ptr<WaveOutPlayback>(new WaveOutPlayback(std::move(handle)));
}

}  // namespace tilora::sound
