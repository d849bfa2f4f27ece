#pragma once

#include <string>
#include <vector>

namespace tilora::sound {

// The bell sound options of the window program:
//   --sound FILE        played with every bell (and looped while manual "ON" is on)
//   --sound-end FILE    played instead for the lesson-end bells
//   --sound-delay MS    0..5000: the sound starts that long after the line goes high
// Each also takes the form --option=VALUE. An empty path means "no such sound".
struct SoundOptions {
  std::string startFile;
  std::string endFile;
  int delayMs = 0;

  bool Any() const { return !startFile.empty() || !endFile.empty(); }
};

struct ParsedSoundOptions {
  SoundOptions options;
  std::string error;                // empty when every sound option was well formed
  std::vector<std::string> others;  // the arguments that are not sound options, in order
};

// Picks the sound options out of `arguments`. Only the form is checked here; the
// files are checked when they are loaded.
ParsedSoundOptions ParseSoundOptions(const std::vector<std::string>& arguments);

}  // namespace tilora::sound
