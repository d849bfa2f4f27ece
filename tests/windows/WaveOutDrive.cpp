// The bell sound's Windows pieces without the window, for the checks under Wine.
// One line a step on standard output.
//
//   tilora-waveout-drive FILE ONCE_MS LOOP_MS
//       plays FILE through WaveOutPlayback as the bell does: once, cut after
//       ONCE_MS; then looped as manual "ON", cut after LOOP_MS
//   tilora-waveout-drive --load FILE
//       loads FILE as the program does at start-up: "loaded RATE CHANNELS" or
//       the start-up's message
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sound/SoundFile.h"
#include "sound/WaveFile.h"
#include "sound/WaveOutPlayback.h"

using tilora::sound::Pcm;
using tilora::sound::WaveOutPlayback;

namespace {

bool PlayFor(const Pcm& pcm, bool loop, DWORD ms) {
  WaveOutPlayback::Failure failure = WaveOutPlayback::Failure::None;
  std::string why;
  std::unique_ptr<WaveOutPlayback> playback = WaveOutPlayback::Start(pcm, loop, failure, why);
  if (!playback) {
    std::printf("%s: failed %d: %s\n", loop ? "loop" : "once", static_cast<int>(failure), why.c_str());
    return false;
  }
  std::printf("%s: playing\n", loop ? "loop" : "once");
  std::fflush(stdout);
  ::Sleep(ms);
  playback.reset();
  std::printf("%s: stopped\n", loop ? "loop" : "once");
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") {
    try {
      const Pcm pcm = tilora::sound::LoadSound("--sound", argv[2]);
      std::printf("loaded %d %d\n", pcm.rate, pcm.channels);
      return 0;
    } catch (const tilora::sound::SoundLoadError& error) {
      std::printf("%s\n", error.what());
      return 2;
    }
  }
  if (argc != 4) {
    std::fputs("usage: tilora-waveout-drive FILE ONCE_MS LOOP_MS\n", stderr);
    return 2;
  }
  Pcm pcm;
  if (!tilora::sound::ReadWave(argv[1], tilora::sound::MaxSoundSeconds, pcm)) {
    std::printf("unreadable\n");
    return 2;
  }
  std::string why;
  std::printf("probe: %s\n", WaveOutPlayback::Probe(pcm, why) == WaveOutPlayback::Failure::None ? "ok" : why.c_str());
  if (!PlayFor(pcm, false, static_cast<DWORD>(std::atoi(argv[2])))) return 1;
  ::Sleep(700);
  return PlayFor(pcm, true, static_cast<DWORD>(std::atoi(argv[3]))) ? 0 : 1;
}
