// Drives the bell sound the way the manual buttons do, without a window, for the
// sound test: `tilora_sound_drive SOUND-OPTIONS... -- on MS off MS ...` presses "ON"
// or "OFF" and then lets MS milliseconds pass. Status 2 for a sound that does not load.
#include <iostream>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include "sound/QtSoundOutput.h"
#include "sound/SoundOptions.h"

int main(int argc, char** argv) {
  using namespace tilora::sound;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> steps;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (*it == "--") {
      steps.assign(it + 1, arguments.end());
      arguments.erase(it, arguments.end());
      break;
    }
  }
  const ParsedSoundOptions parsed = ParseSoundOptions(arguments);
  if (!parsed.error.empty() || !parsed.others.empty() || steps.size() % 2) {
    std::cerr << "usage: tilora_sound_drive SOUND-OPTIONS... -- on|off MS ...\n";
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  try {
    QtBellSound sound(parsed.options, [](const std::string& text) { std::cerr << text << "\n"; });
    for (std::size_t i = 0; i < steps.size(); i += 2) {
      if (steps[i] == "on")
        sound.Listener().ManualOn();
      else
        sound.Listener().ManualOff();
      QEventLoop wait;
      QTimer::singleShot(std::stoi(steps[i + 1]), &wait, &QEventLoop::quit);
      wait.exec();
    }
  } catch (const SoundLoadError& error) {
    std::cerr << error.what() << "\n";
    return 2;
  }
  return 0;
}
