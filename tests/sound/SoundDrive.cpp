// Drives the bell sound the way the bell controller does, without a window, for the
// sound test: `tilora_sound_drive SOUND-OPTIONS... -- STEP MS ...` takes each STEP
// and then lets MS milliseconds pass. Steps: "on" and "off" (the manual buttons),
// "start" and "end" (a pulse of a lesson's start or end begins), "ended" (the pulse
// ends). Status 2 for a sound that does not load.
#include <iostream>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include "sound/QtBellSound.h"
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
    std::cerr << "usage: tilora_sound_drive SOUND-OPTIONS... -- on|off|start|end|ended MS ...\n";
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  try {
    QtBellSound sound(parsed.options, [](SoundNews, const std::string& text) { std::cerr << text << "\n"; });
    for (std::size_t i = 0; i < steps.size(); i += 2) {
      tilora::bell::BellListener& listener = sound.Listener();
      const std::string& step = steps[i];
      if (step == "on")
        listener.ManualOn();
      else if (step == "off")
        listener.ManualOff();
      else if (step == "ended")
        listener.BellEnded();
      else
        listener.BellBegan({0, 1, step == "end" ? tilora::bell::BellEdge::End : tilora::bell::BellEdge::Start});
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
