#pragma once

#include <memory>

#include "sound/BellSound.h"
#include "sound/SoundNews.h"
#include "sound/WaveFile.h"

namespace tilora::sound {

// The desktop's own sound output for the two sounds (either may be empty: no
// such sound): PulseSoundOutput on Linux, WaveOutSoundOutput on Windows (the
// build picks the one). Made and used on the thread that runs the event loop;
// `report` is called there.
std::unique_ptr<SoundOutput> MakeSystemSoundOutput(Pcm start, Pcm end, SoundReport report);

}  // namespace tilora::sound
