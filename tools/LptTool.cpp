// tilora-lpt: the wiring test an installer runs before the first school day.
// It drives the same port connection as the window program, without a window.
//
//   tilora-lpt probe    the way to the registers (the driver on Windows, ppdev,
//                       the simulation, a relay board) and the family, which ports
//                       answer (and what serves them, when not a port at its
//                       own address), which register decided, and the relay
//                       boards and GPIO lines found on the machine
//   tilora-lpt ring     the bell line high for N seconds, then low again, also
//                       when the run is interrupted by a signal
//   tilora-lpt off      the bell line low at once, on the given port or on every
//                       port there is, writing nothing but 0 (no probe): what
//                       runs at boot and after the program was killed with a
//                       bell ringing; a port another program holds is left alone
//   tilora-lpt journal FILE [DATE | --days N]  the program's journal summed
//                       up: bells rung, not rung and missed (with why), failed
//                       port writes, lines lost or broken; of the last school
//                       day, of the date given, or of each of the last N days
//   tilora-lpt autostart on|off|status  Windows: the window program beside
//                       this one started at logon, in its own folder
//   --verbose           ring, too, first prints the line naming the way to the
//                       registers (as probe does) and the family
//
// Exit status: 0 done, 1 the connection is not ready (the window's start-up
// error text on stderr), probe found no port answering, or off left a port
// high (held elsewhere, missing, a failed write), 2 bad usage, 128 + signal number when a ring was cut
// short by SIGINT, SIGTERM, SIGHUP or SIGQUIT (the line is low again by then;
// on Windows the console's events stand for them, see ToolConsole.h).
// A crash signal during a ring lowers the line, then ends the run as that signal.
// A closed standard output never ends a ring early: SIGPIPE is ignored.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/JournalFile.h"
#include "backend/BackendOptions.h"
#include "line/LineGuard.h"
#include "lpt/LineOff.h"
#include "lpt/LptPortConnection.h"
#include "lpt/PortList.h"
#include "relay/RelayBoards.h"
#include "schedule/SystemFile.h"
#include "tools/ToolConsole.h"

namespace {

using namespace tilora::lpt;
using namespace tilora::relay;
using namespace tilora::backend;

constexpr char ToolName[] = "tilora-lpt";
constexpr char DriverErrorText[] = "Ошибка при создании объекта Lpt,  драйвер ERROR,  код = ";
constexpr int DefaultSeconds = 10;
constexpr int MaxSeconds = 60;

constexpr char Usage[] =
    "Использование:\n"
    "  tilora-lpt probe [--simulate[=СПИСОК] | --relay РЕЛЕ] [--port-log ФАЙЛ] [--verbose]\n"
    "  tilora-lpt ring [--port $378] [--seconds N] [--simulate[=СПИСОК] | --relay РЕЛЕ]\n"
    "                  [--port-log ФАЙЛ] [--verbose]\n"
    "  tilora-lpt off [--port $378] [--simulate[=СПИСОК] | --relay РЕЛЕ] [--port-log ФАЙЛ]\n"
    "                 [--verbose]\n"
    "  tilora-lpt journal ФАЙЛ [ДАТА | --days N]\n"
    "  tilora-lpt autostart on|off|status\n"
    "\n"
    "  probe                сказать путь к портам (ppdev, драйвер, прямой доступ, имитация\n"
    "                       или реле) и семейство,\n"
    "                       найти порты, которые отвечают ($3BC, $378, $278), и сказать,\n"
    "                       по какому регистру это решено; перечислить найденные\n"
    "                       USB-реле, платы CH340 и линии GPIO (с готовым --relay)\n"
    "  ring                 поднять линии данных порта (255) на N секунд и опустить (0);\n"
    "                       Ctrl+C и сигнал завершения тоже опускают линии\n"
    "  off                  сразу опустить линии данных (0) на указанном порту или на\n"
    "                       каждом, какой есть; ничего, кроме 0, в порт не пишет;\n"
    "                       порт, занятый другой программой, не трогает\n"
    "  journal              итог по журналу программы (tilora --journal ФАЙЛ):\n"
    "                       поданные, не поданные и пропущенные звонки (с причиной),\n"
    "                       неудачные записи в порт; за последний учебный день, за\n"
    "                       ДАТУ (2026-12-14) или за каждый из последних N дней\n"
    "                       (--days N, от 1 до 366, сегодня включительно)\n"
    "  autostart            Windows: запускать tilora.exe из этой же папки при входе\n"
    "                       в систему (on), больше не запускать (off), сказать (status)\n"
    "  --port ПОРТ          порт звонка (ring, off): $3BC, $378 или $278 (можно без $);\n"
    "                       по умолчанию первый отвечающий, как в программе\n"
    "  --seconds N          длительность, от 1 до 60 секунд; по умолчанию 10\n"
    "  --simulate[=СПИСОК]  встроенный имитатор вместо порта; СПИСОК: 3BC, 378, 278\n"
    "                       через запятую или none; по умолчанию 378\n"
    "  --relay ВИД[:УСТРОЙСТВО][:КАНАЛ]\n"
    "                       реле вместо порта, отвечает как $378: hid[:/dev/hidrawN][:1-8],\n"
    "                       lcus[:/dev/ttyUSBn][:1-8], dtr[:/dev/ttySn], rts[:/dev/ttySn],\n"
    "                       gpio:ИМЯ[:low] (gpio:GPIO17), gpio:ЧИП:НОМЕР[:low], где ЧИП -\n"
    "                       gpiochipN, /dev/gpiochipN или метка (gpio:mcp2221_gpio:0)\n"
    "  --port-log ФАЙЛ      дописывать в ФАЙЛ строку на каждое обращение к регистру\n"
    "  --verbose            сначала сказать, как идёт связь с портом (путь, как у probe),\n"
    "                       и какое семейство системы\n"
    "\n"
    "Код выхода: 0 готово, 1 нет связи с портом (или probe не нашёл ни одного порта,\n"
    "или off не опустил какой-то порт),\n"
    "2 ошибка в командной строке, 128+сигнал, если звонок прерван (линии опущены;\n"
    "в Windows Ctrl+C - сигнал 2, Ctrl+Break - 3, закрытие окна консоли - 1,\n"
    "выход из системы и выключение - 15).\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nСправка: %s --help\n", ToolName, message.c_str(), ToolName);
  return 2;
}

struct Command {
  std::string verb;
  std::optional<PortCode> port;
  int seconds = DefaultSeconds;
  bool verbose = false;
};

std::optional<PortCode> ParsePort(std::string text) {
  if (text.starts_with("$")) text.erase(0, 1);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  if (text == "3BC") return PortCode3BC;
  if (text == "378") return PortCode378;
  if (text == "278") return PortCode278;
  return std::nullopt;
}

std::optional<int> ParseSeconds(const std::string& text) {
  if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int seconds = std::stoi(text);
  if (seconds < 1 || seconds > MaxSeconds) return std::nullopt;
  return seconds;
}

// Parses the tool's own arguments (what the backend options left). Returns an
// error message, empty when the command is good.
std::string ParseCommand(const std::vector<std::string>& args, Command& command) {
  std::string ringOption;  // a --port or --seconds seen, which probe does not take
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const std::string& option, std::string& out) -> std::string {
      if (arg.starts_with(option + "=")) {
        out = arg.substr(option.size() + 1);
        return {};
      }
      if (i + 1 == args.size()) return option + ": не указано значение";
      out = args[++i];
      return {};
    };
    if (arg == "--port" || arg.starts_with("--port=")) {
      std::string text;
      ringOption = "--port";
      if (auto error = value("--port", text); !error.empty()) return error;
      command.port = ParsePort(text);
      if (!command.port) return "--port: неизвестный порт «" + text + "» (нужен $3BC, $378 или $278)";
    } else if (arg == "--seconds" || arg.starts_with("--seconds=")) {
      std::string text;
      ringOption = "--seconds";
      if (auto error = value("--seconds", text); !error.empty()) return error;
      const auto seconds = ParseSeconds(text);
      if (!seconds) return "--seconds: нужно целое число от 1 до 60, а не «" + text + "»";
      command.seconds = *seconds;
    } else if (arg == "--verbose") {
      command.verbose = true;
    } else if (command.verb.empty() && (arg == "probe" || arg == "ring" || arg == "off")) {
      command.verb = arg;
    } else {
      return "непонятный аргумент «" + arg + "»";
    }
  }
  if (command.verb.empty()) return "не указано действие: probe, ring, off, journal или autostart";
  if (command.verb == "probe" && !ringOption.empty()) return ringOption + ": только для ring и off";
  if (command.verb == "off" && ringOption == "--seconds") return "--seconds: только для ring";
  return {};
}

const char* Reason(ProbeAnswer answer) {
  switch (answer) {
    case ProbeAnswer::DataReadBack: return "данные читаются обратно";
    case ProbeAnswer::Control: return "ответил регистр управления";
    case ProbeAnswer::Status: return "ответил регистр состояния";
    case ProbeAnswer::Absent: break;
  }
  return "";
}

// What serves `port` when it is not a port at its own address, e.g.
// "/dev/parport0 (0xd010)"; empty otherwise.
std::string Origin(Platform& platform, PortCode port) {
  return platform.PortOrigin(BaseAddress(static_cast<std::uint8_t>(port)));
}

// The relay boards on this machine, one "Реле: ..." line each; nothing when
// none is found, and nothing for the simulated device.
void ListRelays(const BackendOptions& options) {
  if (options.simulate) return;
  for (const std::string& line : ListRelayBoards()) std::printf("Реле: %s\n", line.c_str());
}

int Probe(TLptPortConnection& connection, Platform& platform) {
  bool any = false;
  for (const PortCode port : {PortCode3BC, PortCode378, PortCode278}) {
    const ProbeAnswer answer = connection.ProbePortAnswer(port);
    if (answer == ProbeAnswer::Absent) continue;
    const std::string origin = Origin(platform, port);
    std::printf("%s: %s%sесть, %s\n", PortLabel(port).c_str(), origin.c_str(), origin.empty() ? "" : ", ",
                Reason(answer));
    any = true;
  }
  if (any) return 0;
  // Nothing to ring: the wiring test has failed.
  std::printf("Ни один порт не ответил.\n");
  return 1;
}

// The start-up error text with its code, and what the code usually means.
void TellNotReady(std::uint32_t code, const BackendOptions& options) {
  std::fprintf(stderr, "%s%u\n", DriverErrorText, static_cast<unsigned>(code));
  // A relay board has told its own reason; the hints are about parallel ports.
  const char* hint = options.relay ? nullptr : tilora::tools::NotReadyHint(code);
  if (hint != nullptr) std::fprintf(stderr, "%s: %s\n", ToolName, hint);
}

// The way to the registers as the platform names it (the driver on Windows,
// ppdev on Linux, the simulation, a relay board) or the port instructions.
void TellPath(Platform& platform, bool throughDriver, bool isNT) {
  const std::string way = throughDriver ? platform.DeviceWay() : "прямой доступ к портам";
  std::printf("Путь: %s, семейство %s\n", way.c_str(), isNT ? "NT" : "9x");
}

// Lowers the data lines of the given port, or of every port there is, writing
// nothing but 0: run at boot, after a kill, or beside a running bell program
// (whose port it leaves alone and says so).
int Off(Platform& platform, const BackendOptions& options, const Command& command) {
  const LineOffReport report = LowerDataLines(platform, command.port);
  if (!report.ready) {
    TellNotReady(report.code, options);
    return 1;
  }
  if (command.verbose) TellPath(platform, report.throughDriver, report.isNT);
  if (report.ports.empty()) std::printf("Ни один порт не ответил.\n");
  int status = 0;
  for (const LineOffResult& result : report.ports) {
    const std::string label = PortLabel(result.port);
    const unsigned code = static_cast<unsigned>(result.code);
    switch (result.outcome) {
      case LineOffResult::Outcome::Lowered:
        std::printf("%s: линии данных опущены (0)\n", label.c_str());
        continue;
      case LineOffResult::Outcome::WriteFailed:
        std::fprintf(stderr, "%s: %s: запись 0 не удалась, код = %u\n", ToolName, label.c_str(), code);
        break;
      case LineOffResult::Outcome::Refused: {
        const char* hint = tilora::tools::NotReadyHint(result.code);
        std::fprintf(stderr, "%s: %s: линии не тронуты, код = %u%s%s\n", ToolName, label.c_str(), code,
                     hint != nullptr ? ": " : "", hint != nullptr ? hint : "");
        break;
      }
      case LineOffResult::Outcome::Absent:
        std::fprintf(stderr, "%s: %s: такого порта нет\n", ToolName, label.c_str());
        break;
    }
    status = 1;
  }
  return status;
}

// Waits until `seconds` have passed or a stop request arrives (held since the
// line went up, so none is lost in between), polling `platform` once a second
// meanwhile, as the window program does: a relay board that went away during
// the ring is found again and rings for the rest of it. Gives the request's
// signal number, or 0 on time-out.
int WaitForStop(int seconds, Platform& platform) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  Clock::time_point poll = start + std::chrono::seconds(1);
  while (true) {
    const Clock::time_point now = Clock::now();
    if (now >= poll) {
      platform.Poll();
      poll += std::chrono::seconds(1);
    }
    const bool last = end <= poll;
    const Clock::time_point until = last ? end : poll;
    if (now >= until) {
      if (last) return 0;
      continue;
    }
    const int request =
        tilora::tools::WaitForStopRequest(std::chrono::ceil<std::chrono::milliseconds>(until - now));
    if (request > 0) return request;
  }
}

int Ring(TLptPortConnection& connection, Platform& platform, const Command& command) {
  PortCode port = PortCode278;
  if (command.port) {
    port = *command.port;
  } else {
    // Like the window: the first port that answers, and with none the empty
    // choice, which names the port at 0x278.
    const auto first = [&]() -> std::optional<PortCode> {
      for (const PortCode candidate : {PortCode3BC, PortCode378, PortCode278})
        if (connection.ProbePort(candidate)) return candidate;
      return std::nullopt;
    }();
    if (first)
      port = *first;
    else
      std::printf("Ни один порт не ответил; звонок на %s, как в программе.\n", PortLabel(port).c_str());
  }
  const std::string label = PortLabel(port);
  if (const std::string origin = Origin(platform, port); command.verbose && !origin.empty())
    std::printf("%s: %s\n", label.c_str(), origin.c_str());

  // From here on a stop request waits to be taken by the wait below, so that
  // none can end the run between raising and lowering the line.
  if (const int early = tilora::tools::HoldStopRequests(); early > 0) {
    std::printf("%s: прервано сигналом %d, линии данных не поднимались\n", label.c_str(), early);
    return 128 + early;
  }

  // A crash between raising and lowering (or a kill by a signal that cannot be
  // waited for, like SIGSEGV or SIGABRT) still lowers the line on its way out.
  LineGuard::Install();
  LineGuard::Arm(platform);
  int status = 0;
  if (!connection.WritePort(port, RegData, LineHigh)) {
    std::fprintf(stderr, "%s: %s: запись 255 не удалась, код = %u\n", ToolName, label.c_str(),
                 static_cast<unsigned>(platform.GetLastError()));
    status = 1;
  } else {
    std::printf("%s: линии данных подняты (255) на %d с\n", label.c_str(), command.seconds);
    std::fflush(stdout);
    if (const int signal = WaitForStop(command.seconds, platform); signal > 0) {
      std::printf("%s: прервано сигналом %d\n", label.c_str(), signal);
      status = 128 + signal;
    }
  }
  // Lowered whatever happened above: a line left high rings until someone comes.
  const bool lowered = connection.WritePort(port, RegData, LineLow);
  LineGuard::Disarm();
  if (!lowered) {
    std::fprintf(stderr, "%s: %s: запись 0 не удалась, код = %u\n", ToolName, label.c_str(),
                 static_cast<unsigned>(platform.GetLastError()));
    status = 1;
  } else {
    std::printf("%s: линии данных опущены (0)\n", label.c_str());
  }
  std::fflush(stdout);
  tilora::tools::StopRequestsDone();
  return status;
}

// tilora-lpt journal FILE [DATE | --days N]: reads only the file, touches no port.
int SummariseJournal(const std::vector<std::string>& arguments) {
  using namespace tilora;
  constexpr int MaxDays = 366;
  if (arguments.size() < 2 || arguments[1].starts_with("--"))
    return UsageError("journal: нужен файл журнала, затем дата или --days N");
  std::vector<std::string> rest(arguments.begin() + 2, arguments.end());
  if (rest.size() == 1 && rest[0].starts_with("--days=")) rest = {"--days", rest[0].substr(7)};
  // The days asked for; none: the last school day in the file.
  std::optional<std::pair<schedule::TDateTime, schedule::TDateTime>> days;
  if (rest.size() == 2 && rest[0] == "--days") {
    const std::string& text = rest[1];
    const bool digits = !text.empty() && text.size() <= 3 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(text) < 1 || std::stoi(text) > MaxDays)
      return UsageError("--days: нужно целое число от 1 до " + std::to_string(MaxDays) + ", а не «" + text + "»");
    const schedule::TDateTime today = std::floor(schedule::SystemClock().Now());
    days.emplace(today - (std::stoi(text) - 1), today);
  } else if (rest.size() == 1 && rest[0] == "--days") {
    return UsageError("--days: не указано значение");
  } else if (rest.size() == 1 && !rest[0].starts_with("--")) {
    const std::optional<schedule::TDateTime> day = journal::ParseDay(rest[0]);
    if (!day) return UsageError("journal: дата «" + rest[0] + "» не понята, нужна ГГГГ-ММ-ДД, например 2026-12-14");
    days.emplace(*day, *day);
  } else if (!rest.empty()) {
    return UsageError("непонятный аргумент «" + rest.back() + "»");
  }
  std::ifstream in(schedule::PathOf(arguments[1]), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: журнал «%s» не открывается\n", ToolName, arguments[1].c_str());
    return 1;
  }
  std::cout << (days ? journal::SummariseDays(in, days->first, days->second) : journal::SummariseLastSchoolDay(in));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = tilora::tools::Arguments(argc, argv);
  for (const std::string& arg : arguments) {
    if (arg == "--help" || arg == "-h" || arg == "help") {
      std::fputs(Usage, stdout);
      return 0;
    }
  }
  if (!arguments.empty() && arguments[0] == "journal") return SummariseJournal(arguments);
  if (!arguments.empty() && arguments[0] == "autostart") return tilora::tools::Autostart(arguments);
  const ParsedBackendOptions parsed = ParseBackendOptions(arguments);
  if (!parsed.error.empty()) return UsageError(parsed.error);
  Command command;
  if (const std::string error = ParseCommand(parsed.others, command); !error.empty()) return UsageError(error);

  // A ring must always end with the line low. Until the line goes up a stop
  // request is only noted (opening a port that another program holds waits
  // for it, and Ctrl+C must still end that wait); Ring holds them.
  if (command.verb == "ring") tilora::tools::NoteStopRequests();
  tilora::tools::IgnoreBrokenPipe();

  std::unique_ptr<Platform> platform;
  try {
    platform = MakePlatform(parsed.options);
  } catch (const BackendError& error) {
    return UsageError(error.what());
  }
  // off opens the connection itself, without the start-up probe's patterns.
  if (command.verb == "off") {
    const int status = Off(*platform, parsed.options, command);
    std::fflush(stdout);
    return status;
  }
  TLptPortConnection connection(*platform);
  if (const int request = tilora::tools::NotedStopRequest(); request != 0) return 128 + request;  // nothing raised yet
  if (!connection.IsReady()) {
    TellNotReady(platform->GetLastError(), parsed.options);
    if (command.verb == "probe") ListRelays(parsed.options);
    return 1;
  }
  // probe always says it; ring with --verbose. Which of the two ways a ready
  // connection took: an open device means the driver (ppdev on Linux) on either
  // family; without it only the 9x family, allowed to execute port
  // instructions, gets this far.
  if (command.verbose || command.verb == "probe")
    TellPath(*platform, connection.DeviceHandle() != InvalidHandle, connection.IsNT());
  const int status = command.verb == "probe" ? Probe(connection, *platform)
                                             : Ring(connection, *platform, command);
  if (command.verb == "probe") ListRelays(parsed.options);
  std::fflush(stdout);
  return status;
}
