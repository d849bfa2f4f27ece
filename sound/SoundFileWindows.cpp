// The sound files on Windows: WAV files of PCM or float samples, read by our own
// reader. The Windows build has no decoder for compressed sound, so an OGG or MP3
// file (or a WAV file in a compressed encoding) is refused at start-up, naming
// the file and its kind.
#include <windows.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "sound/SoundFile.h"

namespace tilora::sound {
namespace {

// What the first bytes of a file that is not a WAV file of samples say it is.
std::string KindOf(const std::string& path) {
  std::array<unsigned char, 12> head{};
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto starts = [&head](const char* magic) { return std::memcmp(head.data(), magic, std::strlen(magic)) == 0; };
  if (starts("OggS")) return "сжатый звук OGG";
  if (starts("ID3") || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)) return "сжатый звук MP3";
  if (starts("fLaC")) return "сжатый звук FLAC";
  if (starts("RIFF") && std::memcmp(head.data() + 8, "WAVE", 4) == 0)
    return "WAV-файл в сжатой или неизвестной кодировке, или без звука";
  return "это не WAV-файл";
}

}  // namespace

// Paths come as the program's arguments do, in the system's ANSI code page, and
// are opened with the ANSI calls.
Pcm LoadSound(const char* option, const std::string& path) {
  const std::string named = std::string(option) + ": «" + path + "»: ";
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) throw SoundLoadError(named + "файл не найден");
    throw SoundLoadError(named + "файл не читается");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !std::ifstream(path, std::ios::binary))
    throw SoundLoadError(named + "файл не читается");
  Pcm pcm;
  if (ReadWave(path, MaxSoundSeconds, pcm)) return pcm;
  throw SoundLoadError(named + "не удаётся прочитать как звук (" + KindOf(path) +
                       "; версия для Windows играет только WAV-файлы без сжатия (PCM): сохраните звук в WAV)");
}

}  // namespace tilora::sound
