// The built program's start-up when it cannot ring, run as a child process in a
// school folder of its own: as the systemd unit starts it (INVOCATION_ID, standard
// error on "the journal") and as a person does. Headless, with no session bus.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/TempFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bound for any one wait on the child; a healthy start needs a fraction of it.
constexpr auto GiveUp = std::chrono::seconds(20);
constexpr char Retry[] = "; новая попытка через минуту";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProgramStart : public testing::Test {
 protected:
  ProgramStart() { fs::create_directory(dir_ / "runtime"); }
  ~ProgramStart() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  fs::path School() const { return dir_.Path(); }
  std::string Timetable() const { return (dir_ / "Vremena.dat").string(); }
  std::string Journal() const { return Read(dir_ / "journal.log"); }
  std::string Errors() const { return Read(dir_ / "stderr.txt"); }

  // Starts the program in the school folder with `arguments` and a journal.
  void Start(bool underUnit, const std::vector<std::string>& arguments) {
    const std::string errors = (dir_ / "stderr.txt").string();
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const auto ours = [](const std::string& entry) {
      for (const char* name : {"INVOCATION_ID=", "JOURNAL_STREAM=", "DBUS_SESSION_BUS_ADDRESS=",
                               "DBUS_SYSTEM_BUS_ADDRESS=", "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM="})
        if (entry.starts_with(name)) return true;
      return false;
    };
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
      if (!ours(*e)) environment.push_back(*e);
    const std::string noBus = "unix:path=" + (dir_ / "no-bus").string();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + noBus);
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + noBus);
    environment.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    if (underUnit) {
      environment.push_back("INVOCATION_ID=4f7c1b0e9d2a4c6b8e5f3a1d7c9b2e40");
      environment.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    std::vector<std::string> all{TILORA_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.insert(all.end(), {"--journal", "journal.log"});
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The folder the program takes its files from.
    const fs::path previous = fs::current_path();
    fs::current_path(School());
    const int spawned = ::posix_spawn(&pid_, TILORA_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    ASSERT_EQ(spawned, 0);
  }

  // The exit status once the program has ended by itself; -1 while it still runs
  // after the bound, or when a signal ended it.
  int Finished() {
    const auto until = Clock::now() + GiveUp;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() > until) return -1;
      ::poll(nullptr, 0, 20);
    }
  }

  // Waits until the journal holds `text`; false when the bound runs out.
  bool JournalHas(const std::string& text) {
    const auto until = Clock::now() + GiveUp;
    while (Journal().find(text) == std::string::npos) {
      if (Clock::now() > until) return false;
      ::poll(nullptr, 0, 20);
    }
    return true;
  }

  // Ends a program that is still running (a box holds it, or it rings) the way
  // the session's end does; its exit status.
  int Terminate() {
    ::kill(pid_, SIGTERM);
    return Finished();
  }

  tilora::fakes::TempFolder dir_{"tilora-program-start"};
  pid_t pid_ = -1;
};

// Under the unit a start that cannot ring shows no box (none would be closed):
// it says why in the journal, on standard error for the system journal, and
// fails the unit with 75 so that the unit tries again.
TEST_F(ProgramStart, UnderTheUnitAStartThatCannotRingFailsWith75AndSaysWhy) {
  struct Case {
    const char* name;
    const char* option;
    bool emptyTimetable;
    std::string line;
  };
  const Case cases[] = {
      {"empty timetable", "--simulate", true,
       "звонки не подаются: расписание " + Timetable() +
           " не читается: файл пуст; восстановите файл из копии или заполните расписание в окне, нажмите "
           "«Сохранить настройки» и «Автоматический режим»" + Retry},
      {"no port answers", "--simulate=none", false,
       std::string("звонки не подаются: ни один порт не ответил ($3BC, $378, $278), звонок некуда подать; проверьте, "
                   "что порт включён в BIOS и реле подключено, или укажите реле параметром --relay") + Retry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Timetable());
    fs::remove(dir_ / "journal.log");
    fs::remove(dir_ / "runtime" / "tilora-port-unavailable");
    if (c.emptyTimetable) std::ofstream(Timetable()).close();
    Start(true, {c.option});
    EXPECT_EQ(Finished(), 75) << Errors();
    EXPECT_NE(Journal().find(c.line + "\n"), std::string::npos) << Journal();
    EXPECT_NE(Errors().find("<3>" + c.line + "\n"), std::string::npos) << Errors();
  }
}

// A short timetable under the unit rings what it holds: the program runs on and
// says which rows are missing.
TEST_F(ProgramStart, UnderTheUnitAShortTimetableRunsAndNamesTheRowsNotLoaded) {
  std::ofstream(Timetable(), std::ios::binary) << std::string(2000, '\0');
  Start(true, {"--simulate"});
  ASSERT_TRUE(JournalHas("окно ошибки: Read beyond end of file.")) << Journal() << Errors();
  EXPECT_NE(Journal().find("расписание " + Timetable() +
                           " загружено не целиком: в файле 2000 байт вместо 3024; не загружены: Пятница, уроки "
                           "12–18; Суббота; Произвольный"),
            std::string::npos)
      << Journal();
  EXPECT_EQ(Journal().find("звонки не подаются"), std::string::npos) << Journal();
  EXPECT_EQ(Terminate(), 0) << Errors();
}

// Started by hand, the box stays (it holds the program until it is closed; here
// the termination signal closes it), and the journal says what the box cannot.
TEST_F(ProgramStart, ByHandAnUnreadableTimetableKeepsItsBoxAndIsJournalled) {
  fs::create_directory(Timetable());
  Start(false, {"--simulate"});
  ASSERT_TRUE(JournalHas("окно ошибки: File access denied.")) << Journal() << Errors();
  EXPECT_NE(Journal().find("звонки не подаются: расписание " + Timetable() +
                           " не создаётся: это папка, а не файл (Is a directory); уберите его из папки и запустите Тилору снова: она "
                           "создаст новый файл\n"),
            std::string::npos)
      << Journal();
  EXPECT_EQ(Journal().find(Retry), std::string::npos) << Journal();
  EXPECT_EQ(Terminate(), 0) << Errors();
}

}  // namespace
