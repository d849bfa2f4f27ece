#pragma once

#include <functional>
#include <string>

namespace tilora::sound {

// What a sound output has to tell about its device.
enum class SoundNews {
  Lost,        // no server or no output device, also found at start-up: bells ring on the line only
  Back,        // an output device is there again
  SilentBell,  // a bell that could not play its sound
};
// One line of text (no newline) with its kind.
using SoundReport = std::function<void(SoundNews news, const std::string& text)>;

// What every output tells, and when: each change between usable and not once
// (Lost, Back; at start-up only Lost), and a bell that sounded nothing as
// SilentBell, unless the loss itself shows first at that bell.
class SoundNewsTeller {
 public:
  explicit SoundNewsTeller(SoundReport report) : report_(std::move(report)) {}

  // The output is usable or not now; `reason` says why not.
  void Changed(bool usable, const std::string& reason);
  // A bell found no device (`reason`): the loss's own line when it shows first
  // here, else a silent bell that waits for the device.
  void NoDevice(const std::string& reason);
  // A bell whose sound the device refused (`why`); the next bell tries again.
  void Refused(const std::string& why) { report_(SoundNews::SilentBell, RefusedText(why)); }

  static std::string RefusedText(const std::string& why);

 private:
  enum class State { Unknown, Usable, Unusable };

  SoundReport report_;
  State state_ = State::Unknown;
};

}  // namespace tilora::sound
