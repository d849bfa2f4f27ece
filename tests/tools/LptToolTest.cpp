// tilora-lpt run as a separate process, on the simulated device and, for the
// not-ready case, on this machine's hardware backend.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fakes/TempFolder.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Bound for any one wait on the child; a healthy run needs a fraction of it.
constexpr int GiveUpMs = 20'000;

// A running tilora-lpt with its standard output and error on pipes.
class Tool {
 public:
  explicit Tool(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> all{TILORA_LPT_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TILORA_LPT_TOOL, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Tool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool Started() const { return pid_ > 0; }

  // Reads standard output until it holds a line containing `text`; false at end
  // of output or when the bound runs out.
  bool WaitForOutput(const std::string& text) {
    while (stdout_.find(text) == std::string::npos)
      if (!ReadSome(out_, stdout_)) return false;
    const auto end = stdout_.find('\n', stdout_.find(text));
    return end != std::string::npos || ReadSome(out_, stdout_);
  }

  void Signal(int signal) { kill(pid_, signal); }
  // The reader of standard output goes away: the child's next write meets a closed pipe.
  void CloseOutput() { close(std::exchange(out_, -1)); }

  // Drains both pipes and reaps the child; gives its exit status, or -1.
  int Finish() {
    while (out_ >= 0 && ReadSome(out_, stdout_)) {
    }
    while (ReadSome(err_, stderr_)) {
    }
    int status = 0;
    const pid_t pid = std::exchange(pid_, -1);
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  const std::string& Out() const { return stdout_; }
  const std::string& Err() const { return stderr_; }

 private:
  static bool ReadSome(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, GiveUpMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string stdout_;
  std::string stderr_;
};

class LptTool : public testing::Test {
 protected:
  std::string LogPath() const { return (dir_ / "port.log").string(); }
  // The log's lines for the data register of `label`, without their time stamps.
  Lines DataWrites(const std::string& label) const {
    std::ifstream file(LogPath());
    Lines writes;
    for (std::string line; std::getline(file, line);)
      if (line.size() > 24 && line.substr(24).starts_with("write " + label + " 0 ")) writes.push_back(line.substr(24));
    return writes;
  }

  tilora::fakes::TempFolder dir_{"tilora-lpt-tool"};
};

// The way to the registers by its own name, and a probe that finds no port
// fails: the wiring test says there is nothing to ring.
TEST_F(LptTool, ProbeListsTheAnsweringPortsAndHowEachWasDecided) {
  struct Case {
    std::string option;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"--simulate=378", "Путь: имитация, семейство NT\n$378: есть, данные читаются обратно\n", 0},
      {"--simulate=378,278",
       "Путь: имитация, семейство NT\n$378: есть, данные читаются обратно\n$278: есть, данные читаются обратно\n", 0},
      {"--simulate=none", "Путь: имитация, семейство NT\nНи один порт не ответил.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Tool tool({"probe", c.option});
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Finish(), c.status);
    EXPECT_EQ(tool.Out(), c.out);
    EXPECT_EQ(tool.Err(), "");
  }
}

TEST_F(LptTool, RingRaisesForTheGivenSecondsThenLowers) {
  Tool tool({"ring", "--simulate=378,278", "--seconds", "1", "--port-log", LogPath()});
  ASSERT_TRUE(tool.Started());
  EXPECT_EQ(tool.Finish(), 0) << tool.Err();
  // The construction probe writes its patterns and the saved 0 first; the ring comes last.
  const Lines writes = DataWrites("$378");
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(Lines(writes.end() - 2, writes.end()), (Lines{"write $378 0 255", "write $378 0 0"}));
  EXPECT_EQ(DataWrites("$278"), (Lines{"write $278 0 0", "write $278 0 85", "write $278 0 170", "write $278 0 0"}));
  EXPECT_EQ(tool.Out(), "$378: линии данных подняты (255) на 1 с\n$378: линии данных опущены (0)\n");
}

// A ring cut short: the line that went up on the chosen port comes down again,
// and the exit status tells which signal ended it.
TEST_F(LptTool, SignalInTheMiddleLowersTheChosenPort) {
  struct Case {
    std::vector<std::string> args;
    int signal;
    std::string label;
  };
  const Case cases[] = {
      {{"--simulate"}, SIGTERM, "$378"},
      {{"--simulate=378,278", "--port", "$278"}, SIGINT, "$278"},
      {{"--simulate=3BC,378", "--port=378"}, SIGTERM, "$378"},
      {{"--simulate=3bc,278"}, SIGHUP, "$3BC"},
      {{"--simulate"}, SIGQUIT, "$378"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + strsignal(c.signal));
    fs::remove(LogPath());
    std::vector<std::string> args{"ring", "--seconds", "60", "--port-log", LogPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Tool tool(args);
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(tool.WaitForOutput("подняты (255)")) << tool.Out();
    EXPECT_EQ(DataWrites(c.label).back(), "write " + c.label + " 0 255");
    tool.Signal(c.signal);
    EXPECT_EQ(tool.Finish(), 128 + c.signal);
    EXPECT_EQ(DataWrites(c.label).back(), "write " + c.label + " 0 0");
    EXPECT_EQ(tool.Out(), c.label + ": линии данных подняты (255) на 60 с\n" + c.label + ": прервано сигналом " +
                              std::to_string(c.signal) + "\n" + c.label + ": линии данных опущены (0)\n");
  }
}

// Nobody reads the ring's output any more: the ring still runs its time and
// lowers the line, instead of dying of SIGPIPE with the line high.
TEST_F(LptTool, ClosedOutputDoesNotLeaveTheLineHigh) {
  Tool tool({"ring", "--simulate", "--seconds", "1", "--port-log", LogPath()});
  ASSERT_TRUE(tool.Started());
  tool.CloseOutput();
  EXPECT_EQ(tool.Finish(), 0) << tool.Err();
  const Lines writes = DataWrites("$378");
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(Lines(writes.end() - 2, writes.end()), (Lines{"write $378 0 255", "write $378 0 0"}));
}

// off: 0 to the named port, or to every port there is, and nothing else to any
// register (no probe: its test patterns would ring the bell for a moment).
TEST_F(LptTool, OffWritesNothingButZeroToTheNamedOrEveryPort) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a part of standard error
    Lines log;        // the whole port log, without time stamps
  };
  const Case cases[] = {
      {{"--simulate=378,278", "--port", "$278"}, 0, "$278: линии данных опущены (0)\n", "", {"write $278 0 0"}},
      {{"--simulate=378,278"}, 0, "$378: линии данных опущены (0)\n$278: линии данных опущены (0)\n", "",
       {"write $378 0 0", "write $278 0 0"}},
      {{"--simulate=none"}, 0, "Ни один порт не ответил.\n", "", {}},
      {{"--simulate=378", "--port", "$278"}, 1, "", "tilora-lpt: $278: такого порта нет\n", {}},
      {{"--simulate=378", "--verbose"}, 0, "Путь: имитация, семейство NT\n$378: линии данных опущены (0)\n", "",
       {"write $378 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(LogPath());
    std::vector<std::string> args{"off", "--port-log", LogPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Tool tool(args);
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Finish(), c.status) << tool.Err();
    EXPECT_EQ(tool.Out(), c.out);
    EXPECT_NE(tool.Err().find(c.err), std::string::npos) << tool.Err();
    std::ifstream file(LogPath());
    Lines log;
    for (std::string line; std::getline(file, line);) log.push_back(line.size() > 24 ? line.substr(24) : line);
    EXPECT_EQ(log, c.log);
  }
}

TEST_F(LptTool, BadUsageExitsWith2BeforeTouchingAPort) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"ring", "--port", "$379"}, "$379"},      {{"ring", "--port", "3bd"}, "3bd"},
      {{"ring", "--port"}, "--port"},            {{"ring", "--seconds", "0"}, "0"},
      {{"ring", "--seconds", "61"}, "61"},       {{"ring", "--seconds", "1.5"}, "1.5"},
      {{"ring", "--seconds", "-3"}, "-3"},       {{"ring", "--seconds=ten"}, "ten"},
      {{"probe", "--seconds", "5"}, "--seconds"}, {{}, "probe"},
      {{"off", "--seconds", "5"}, "--seconds"},   {{"off", "--port", "$379"}, "$379"},
      {{"blink"}, "blink"},                       {{"probe", "ring"}, "ring"},
      {{"probe", "--simulate=379"}, "379"},
      {{"probe", "--port-log", "/nonexistent-folder/port.log"}, "/nonexistent-folder/port.log"},
      {{"ring", "--relay", "usb"}, "«usb»"},     {{"ring", "--relay=hid:0"}, "«0»"},
      {{"ring", "--relay=dtr:/dev/ttyS0:1"}, "нет каналов"},
      {{"ring", "--relay=gpio::0"}, "gpiochip"},   {{"ring", "--relay=gpio:gpiochip0:-1"}, "«-1»"},
      {{"ring", "--relay=gpio:mcp2221_gpio:one"}, "«one»"},
      {{"probe", "--relay=gpio:gpiochip0:70000"}, "«70000»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A later --port-log replaces this one.
    std::vector<std::string> args{"--port-log=" + LogPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Tool tool(args);
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Finish(), 2);
    EXPECT_NE(tool.Err().find(c.named), std::string::npos) << tool.Err();
    EXPECT_EQ(tool.Out(), "");
    EXPECT_TRUE(!fs::exists(LogPath()) || fs::file_size(LogPath()) == 0) << "a port was touched";
  }
}

TEST_F(LptTool, HelpPrintsUsage) {
  Tool tool({"--help"});
  ASSERT_TRUE(tool.Started());
  EXPECT_EQ(tool.Finish(), 0);
  EXPECT_TRUE(tool.Out().starts_with("Использование:\n")) << tool.Out();
  EXPECT_NE(tool.Out().find("tilora-lpt ring [--port $378] [--seconds N]"), std::string::npos);
}

// A relay device that is missing or no relay board: the start-up error with its
// code after the reason, and nothing written to the port.
TEST_F(LptTool, RelayThatCannotBeOpenedShowsItsCode) {
  const std::pair<std::string, std::string> cases[] = {
      {"lcus:/dev/nonexistent-relay", "код = 2"}, {"lcus:/dev/null", "код = 1"}, {"dtr:/dev/null", "код = 1"},
      {"gpio:gpiochip99:0", "код = 2"},           {"gpio:/dev/null:0", "код = 1"}};
  for (const auto& [relay, code] : cases) {
    SCOPED_TRACE(relay);
    Tool tool({"ring", "--relay", relay, "--port-log", LogPath()});
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Finish(), 1);
    EXPECT_NE(tool.Err().find(relay.substr(relay.find(':') + 1) + ": "), std::string::npos) << tool.Err();
    EXPECT_NE(tool.Err().find("Ошибка при создании объекта Lpt,  драйвер ERROR,  " + code + "\n"), std::string::npos)
        << tool.Err();
    EXPECT_EQ(tool.Out(), "");
    EXPECT_EQ(fs::file_size(LogPath()), 0u);
  }
}

TEST_F(LptTool, NotReadyShowsTheStartUpErrorTextAndExits1) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev", error))
    if (entry.path().filename().string().starts_with("parport"))
      GTEST_SKIP() << "this machine has " << entry.path() << ": the test needs a machine without ports";
  for (const char* verb : {"probe", "ring", "off"}) {
    SCOPED_TRACE(verb);
    Tool tool({verb, "--port-log", LogPath()});
    ASSERT_TRUE(tool.Started());
    const int status = tool.Finish();
    if (status == 0 && tool.Out().find("$") != std::string::npos)
      GTEST_SKIP() << "ioperm granted the port ranges: this machine has port I/O";
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(tool.Err().starts_with("Ошибка при создании объекта Lpt,  драйвер ERROR,  код = 2\n")) << tool.Err();
    EXPECT_EQ(tool.Out(), "");
    EXPECT_EQ(fs::file_size(LogPath()), 0u);
  }
}

// "2026-12-14": the local date now, with `daysBack` days taken off.
std::string LocalDate(int daysBack = 0) {
  const time_t now = time(nullptr) - daysBack * 86'400L;
  tm local{};
  localtime_r(&now, &local);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// journal: the last school day, a date, or each of the last N days; a broken
// line read past; the wrong forms refused before anything is read.
TEST_F(LptTool, JournalSumsUpTheLastSchoolDayADateOrTheLastDays) {
  const std::string today = LocalDate();
  const std::string path = (dir_ / "journal.log").string();
  std::ofstream(path) << "2026-12-14 08:00:00.004 звонок: Понедельник, урок 1, начало (08:00:00), порт $378\n"
                         "2026-12-14 08:00:10.00\n"
                         "2026-12-14 08:55:00.200 пропущен звонок: Понедельник, урок 2, начало (2026-12-14 08:55:00) — "
                         "ручной режим\n"
                      << today << " 08:00:00.004 звонок: Пятница, урок 1, начало (08:00:00), порт $378\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of standard output, or of standard error when the status is not 0
  };
  const Case cases[] = {
      {{path}, 0, "Последний учебный день в журнале: " + today + " ("},
      {{path, "2026-12-14"}, 0,
       "Журнал за 2026-12-14 (понедельник)\n"
       "Звонков подано: 1\n"
       "  08:00:00  Понедельник, урок 1, начало\n"
       "Не подано: 0\n"
       "Пропущено: 1\n"
       "  08:55:00  Понедельник, урок 2, начало — ручной режим\n"
       "Неудачных записей в порт: 0\n"
       "Повреждённых строк журнала: 1\n"},
      {{path, "--days", "2"}, 0, "\nИтого за " + LocalDate(1) + " — " + today + ": звонков подано 1,"},
      {{path, "--days=1"}, 0, "Журнал за " + today + " ("},
      {{path, "14.12.2026"}, 2, "«14.12.2026»"},
      {{path, "2026-02-30"}, 2, "«2026-02-30»"},
      {{path, "--days", "0"}, 2, "«0»"},
      {{path, "--days=367"}, 2, "«367»"},
      {{path, "--days"}, 2, "--days"},
      {{path, "2026-12-14", "--days=2"}, 2, "«--days=2»"},
      {{"--days=2"}, 2, "файл журнала"},
      {{(dir_ / "missing.log").string()}, 1, "missing.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"journal"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Tool tool(args);
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Finish(), c.status) << tool.Err();
    EXPECT_NE((c.status == 0 ? tool.Out() : tool.Err()).find(c.out), std::string::npos) << tool.Out() << tool.Err();
    if (c.status == 2) {
      EXPECT_EQ(tool.Out(), "");
    }
  }
  if (LocalDate() != today) GTEST_SKIP() << "the date changed during the test";
}

}  // namespace
