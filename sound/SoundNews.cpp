/*
 * Turns device changes and soundless bells into report lines, with the last state passed to
 * Changed deciding whether a change is worth telling.
 */
#include "sound/SoundNews.h"

namespace tilora::sound {
namespace {

constexpr char ComesBack[] = "звук вернётся сам, когда появится устройство вывода";

}  // namespace

void SoundNewsTeller::Changed(bool usable, const std::string& reason) {
  if (usable) {
    // Only a loss told before can be followed by a return, so a device found usable from Unknown
    // passes without a line.
    if (state_ == State::Unusable)
      report_(SoundNews::Back, "звук: устройство вывода снова доступно, звонки снова со звуком");
    state_ = State::Usable;
  } else {
    if (state_ != State::Unusable)
      report_(SoundNews::Lost, "звук: " + reason + "; звонки подаются только по линии, " + ComesBack);
    state_ = State::Unusable;
  }
}

void SoundNewsTeller::NoDevice(const std::string& reason) {
  if (state_ != State::Unusable)
    Changed(false, reason);
  else
    report_(SoundNews::SilentBell, "звук: звонок без звука: " + reason + "; " + ComesBack);
}

std::string SoundNewsTeller::RefusedText(const std::string& why) {
  return "звук: звонок без звука: " + why + "; следующий звонок попробует снова";
}

}  // namespace tilora::sound
