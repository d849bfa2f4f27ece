/*
 * Turns command-line arguments into a choice of port backend, builds the platform for that choice,
 * and reports where its ports come from. Parsing only fills a ParsedBackendOptions, whose options
 * are then handed to MakePlatform, the step that opens the log and creates objects. A bad argument
 * comes back as text in the error field, while a log that cannot be opened is thrown as
 * BackendError. The caller therefore has to look at the error before it builds a platform.
 */
#include "backend/BackendOptions.h"

#include <algorithm>
#include <cctype>

#include "line/LoggingPlatform.h"
#include "lpt/PortList.h"
#include "line/SimulatedPlatform.h"
#include "relay/BoundedRelay.h"
#include "relay/RelayPlatform.h"
#ifdef _WIN32
#include "lpt/WindowsPlatform.h"
#else
#include "lpt/LinuxPlatform.h"
#endif

namespace tilora::backend {

using namespace lpt;
using namespace relay;
namespace {

constexpr char SimulateOption[] = "--simulate";
constexpr char PortLogOption[] = "--port-log";
constexpr char RelayOption[] = "--relay";

// Works on its own copy, so error messages can still quote an item as it was typed. The lambda
// takes unsigned char because std::toupper is undefined for negative char values, which bytes
// outside ASCII may give.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The ports of a --simulate list in 3BC, 378, 278 order; false with `error` set
// when the list is bad.
bool ParsePortList(const std::string& list, std::vector<PortCode>& ports, std::string& error) {
  const std::string badList = std::string(SimulateOption) + ": ";
  if (list.empty()) {
    error = badList + "пустой список портов (нужны 3BC, 378, 278 через запятую или none)";
    return false;
  }
  // Matched against the whole list only: in "none,378" the loop below meets NONE as an item and
  // rejects it as an unknown port.
  if (Upper(list) == "NONE") {
    ports.clear();
    return true;
  }
  // One flag per port makes duplicates harmless and fixes the output order: "278,3bc,278" sets
  // flags 2 and 0 and yields 3BC, 278.
  bool present[3] = {false, false, false};
  std::size_t start = 0;
  // A trailing comma is caught too: for "378," the second round starts at 4, the length of the
  // list, where substr still gives an empty item, and that is an error.
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::string name = Upper(item);
    if (name == "3BC")
      present[0] = true;
    else if (name == "378")
      present[1] = true;
    else if (name == "278")
      present[2] = true;
    else {
      error = badList + (item.empty() ? "пустой элемент в списке «" + list + "»"
                                      : "неизвестный порт «" + item + "»") +
              " (нужны 3BC, 378, 278 через запятую или none)";
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Reached only once every item is good, so a failed parse leaves the caller's ports as they
  // were.
  ports.clear();
  if (present[0]) ports.push_back(PortCode3BC);
  if (present[1]) ports.push_back(PortCode378);
  if (present[2]) ports.push_back(PortCode278);
  return true;
}

}  // namespace

ParsedBackendOptions ParseBackendOptions(const std::vector<std::string>& arguments) {
  ParsedBackendOptions parsed;
  // The "=" is part of the prefix, so "--simulated" matches neither form and goes to the others.
  const std::string simulateEq = std::string(SimulateOption) + "=";
  const std::string portLogEq = std::string(PortLogOption) + "=";
  const std::string relayEq = std::string(RelayOption) + "=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == SimulateOption) {
      parsed.options.simulate = true;
      // Assigns rather than appends: "--simulate=3BC --simulate" ends with 378 alone.
      parsed.options.simulatedPorts = {PortCode378};
    } else if (argument.starts_with(simulateEq)) {
      parsed.options.simulate = true;
      if (!ParsePortList(argument.substr(simulateEq.size()), parsed.options.simulatedPorts, parsed.error))
        return parsed;
    } else if (argument == RelayOption || argument.starts_with(relayEq)) {
      if (argument == RelayOption && i + 1 == arguments.size()) {
        parsed.error = std::string(RelayOption) + ": не указано реле (например " + RelayExamples() + ")";
        return parsed;
      }
      RelaySpec relay;
      // The separate form takes the next argument whatever it looks like, and ++i keeps the loop
      // from reading it again.
      if (!ParseRelaySpec(argument == RelayOption ? arguments[++i] : argument.substr(relayEq.size()), relay,
                          parsed.error))
        return parsed;
      parsed.options.relay = relay;
    } else if (argument == PortLogOption || argument.starts_with(portLogEq)) {
      std::string path;
      if (argument == PortLogOption) {
        if (i + 1 == arguments.size()) {
          parsed.error = std::string(PortLogOption) + ": не указан файл";
          return parsed;
        }
        path = arguments[++i];
      } else {
        path = argument.substr(portLogEq.size());
      }
      if (path.empty()) {
        parsed.error = std::string(PortLogOption) + ": пустое имя файла";
        return parsed;
      }
      parsed.options.portLogPath = path;
    } else {
      parsed.others.push_back(argument);
    }
  }
  // Checked after the loop, so the conflict is found in whichever order the two options came.
  if (parsed.options.simulate && parsed.options.relay)
    parsed.error = std::string(RelayOption) + " и " + SimulateOption + " вместе нельзя: нужно что-то одно";
  return parsed;
}

std::unique_ptr<Platform> MakePlatform(const BackendOptions& options) {
  std::shared_ptr<AppendFile> log;
  if (!options.portLogPath.empty()) {
    std::string error;
    log = AppendFile::Open(options.portLogPath, error);
    if (log == nullptr) throw BackendError(std::string(PortLogOption) + ": не удаётся открыть " + error);
  }
  std::unique_ptr<Platform> platform;
  if (options.simulate)
    platform = std::make_unique<SimulatedPlatform>(options.simulatedPorts);
  else if (options.relay)
    platform = std::make_unique<RelayPlatform>(std::make_unique<BoundedRelay>(MakeSystemRelay(*options.relay)));
  else
#ifdef _WIN32
    platform = std::make_unique<WindowsPlatform>();
#else
    platform = std::make_unique<LinuxPlatform>();
#endif
  // A null log here means none was asked for, since a failed open has already thrown.
  if (log == nullptr) return platform;
  const int logFd = log->Descriptor();
  // The lambda holds its own shared_ptr to the log, which keeps the file object alive after this
  // function returns, for as long as the lambda exists.
  return std::make_unique<LoggingPlatform>(
      std::move(platform), [log](std::string_view line) { log->Append(line); }, LocalNow, logFd);
}

void TellPortOrigins(Platform& platform, std::FILE* out) {
  for (const PortCode port : {PortCode3BC, PortCode378, PortCode278}) {
    const std::string origin = platform.PortOrigin(BaseAddress(static_cast<std::uint8_t>(port)));
    if (!origin.empty()) std::fprintf(out, "%s: %s\n", PortLabel(port).c_str(), origin.c_str());
  }
}

}  // namespace tilora::backend
