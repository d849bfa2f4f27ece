/*
 * Sorts the program's arguments in one pass into sound settings and the rest, stopping at the
 * first malformed sound option with its error text.
 */
#include "sound/SoundOptions.h"

#include <charconv>

namespace tilora::sound {
namespace {

constexpr char SoundOption[] = "--sound";
constexpr char SoundEndOption[] = "--sound-end";
constexpr char SoundDelayOption[] = "--sound-delay";
constexpr int MaxDelayMs = 5000;

}  // namespace

ParsedSoundOptions ParseSoundOptions(const std::vector<std::string>& arguments) {
  ParsedSoundOptions parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string name = argument;
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits, so "--sound=a=b.wav" names the file "a=b.wav".
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    if (name != SoundOption && name != SoundEndOption && name != SoundDelayOption) {
      parsed.others.push_back(argument);
      continue;
    }
    if (!hasValue) {
      if (i + 1 == arguments.size()) {
        parsed.error = name + (name == SoundDelayOption ? ": не указана задержка" : ": не указан файл");
        return parsed;
      }
      // The next argument is taken as the value whatever it looks like, and the increment keeps
      // the loop from reading it again as an option.
      value = arguments[++i];
    }
    if (name == SoundDelayOption) {
      int delay = -1;
      const auto [end, code] = std::from_chars(value.data(), value.data() + value.size(), delay);
      // The whole value must be digits: "250ms" stops the conversion at "m" and is refused, 5000
      // passes and 5001 does not.
      if (value.empty() || code != std::errc{} || end != value.data() + value.size() || delay < 0 ||
          delay > MaxDelayMs) {
        parsed.error = name + ": задержка «" + value + "» вне пределов 0–5000 мс";
        return parsed;
      }
      parsed.options.delayMs = delay;
      continue;
    }
    // An empty path stands for no sound in the options, so "--sound=" is an error here.
    if (value.empty()) {
      parsed.error = name + ": пустое имя файла";
      return parsed;
    }
    (name == SoundOption ? parsed.options.startFile : parsed.options.endFile) = value;
  }
  return parsed;
}

}  // namespace tilora::sound
