// The desktop notifications against a dbus-daemon of the test's own with a
// stand-in notification server that records every Notify and CloseNotification
// call, there from the start or started on demand; and the built program,
// started as the systemd unit starts it, on a port that cannot be opened.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/AlertRateLimit.h"
#include "session/DesktopNotifier.h"
#include "tests/session/PrivateBus.h"

namespace tilora::session {
namespace {

using journal::Alert;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
constexpr int WaitMs = PrivateBus::WaitMs;

struct NotifyCall {
  QString app;
  uint replaces = 0;
  QString icon;
  QString summary;
  QString body;
  QVariantMap hints;
  int timeout = 0;
  uint id = 0;  // what the server answered
};

class FakeNotifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<NotifyCall> calls;
  std::vector<uint> closed;

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& /*actions*/, const QVariantMap& hints, int timeout) {
    const uint id = replaces != 0 ? replaces : ++lastId_;
    calls.push_back({app, replaces, icon, summary, body, hints, timeout, id});
    return id;
  }
  void CloseNotification(uint id) { closed.push_back(id); }

 private:
  uint lastId_ = 0;
};

// A socket that takes connections and never says a word: a bus that hangs.
class SilentBus {
 public:
  explicit SilentBus(const QString& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, QFile::encodeName(path).constData(), sizeof where.sun_path - 1);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~SilentBus() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

// The notification server as the bus starts it on demand: a stand-in that says
// it was started and holds on (it takes no name) until the test lets it go. The
// test's own server takes the name meanwhile, and the bus hands it the calls
// that waited; a stand-in let go first is a server whose start failed.
class OnDemandServer {
 public:
  // Before the bus starts.
  bool Install(const PrivateBus& bus) {
    started_ = bus.Path(QStringLiteral("server-started"));
    hold_ = bus.Path(QStringLiteral("server-hold"));
    const QString script = bus.Path(QStringLiteral("server.sh"));
    QFile program(script);
    QFile service(bus.ServiceDir() + QStringLiteral("/org.freedesktop.Notifications.service"));
    if (::mkfifo(QFile::encodeName(hold_).constData(), 0600) != 0 || !QDir().mkpath(bus.ServiceDir()) ||
        !program.open(QIODevice::WriteOnly) ||
        !service.open(QIODevice::WriteOnly))
      return false;
    // `timeout`: a stand-in the test never let go does not outlive it for long.
    // It ends with a failure: the bus waits on for a server that ended well,
    // as one that forked off does.
    program.write("#!/bin/sh\n: > '" + QFile::encodeName(started_) + "'\ntimeout 60 cat '" +
                  QFile::encodeName(hold_) + "' > /dev/null\nexit 1\n");
    program.close();
    service.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + QFile::encodeName(script) + "\n");
    return program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // Waits until the bus has started the stand-in.
  bool WaitStarted() const {
    return QTest::qWaitFor([this] { return QFile::exists(started_); }, WaitMs);
  }

  // Lets the stand-in go, once it holds on: the end of what it reads.
  bool Release() {
    return QTest::qWaitFor(
        [this] {
          const int fd = ::open(QFile::encodeName(hold_).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) return false;
          ::close(fd);
          QFile::remove(started_);
          return true;
        },
        WaitMs);
  }

  // A stand-in still holding on is let go.
  ~OnDemandServer() {
    if (!started_.isEmpty() && QFile::exists(started_)) Release();
  }

 private:
  QString started_;
  QString hold_;
};

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString problem = bus_.Start(); !problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
  }

  void StartServer() {
    QDBusConnection bus = bus_.Connect(QStringLiteral("fake-notifications"));
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    // The object before the name: calls that waited for the name come at once.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server_,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
  }

  bool WaitForCalls(std::size_t count) {
    return QTest::qWaitFor([&] { return server_.calls.size() >= count; }, WaitMs);
  }

  // Ends `notifier` on a thread of its own while this thread's event loop runs,
  // so the stand-in server answers what the end sends; `meanwhile` runs once the
  // end has begun. Whether it ended in time.
  static bool End(std::optional<DesktopNotifier>& notifier, const std::function<void()>& meanwhile = {}) {
    std::atomic<bool> ended = false;
    std::thread ender([&] {
      notifier.reset();
      ended = true;
    });
    if (meanwhile) meanwhile();
    const bool inTime = QTest::qWaitFor([&] { return ended.load(); }, WaitMs);
    ender.join();
    return inTime;
  }

  FakeNotifications server_;  // outlives the bus's connections
  PrivateBus bus_;
};

TEST_F(DesktopNotifierTest, TellsEachFaultOnceAMinuteAndWithdrawsItOnRecovery) {
  StartServer();
  std::optional<DesktopNotifier> notifier(std::in_place, bus_.Address().toStdString());
  notifier->Notify(Alert::PortUnavailable, "звонки не подаются: порт $378 не открывается");
  notifier->Notify(Alert::LineLost, "связь с портом $378 потеряна");
  notifier->Notify(Alert::LineLost, "связь с портом $378 потеряна снова");  // within its minute
  notifier->Notify(Alert::LineBack, "связь с портом $378 восстановлена");
  // Markup and bytes that are not UTF-8, as a file name may bring them.
  notifier->Notify(Alert::SoundLost, "звук <b>«a&b.wav»</b> \xff\xc3 конец");
  ASSERT_TRUE(WaitForCalls(4));
  // Nothing more was on its way: a later alert comes next.
  notifier->Notify(Alert::ClockUnsynced, "часы не синхронизированы с сервером времени");
  ASSERT_TRUE(WaitForCalls(5));
  ASSERT_EQ(server_.calls.size(), 5u);

  const NotifyCall& port = server_.calls[0];
  const NotifyCall& lost = server_.calls[1];
  EXPECT_EQ(lost.app, QStringLiteral("Тилора"));
  EXPECT_EQ(lost.icon, QStringLiteral("tilora"));
  EXPECT_EQ(lost.summary, QStringLiteral("Нет связи с портом или реле звонка"));
  EXPECT_EQ(lost.body, QStringLiteral("связь с портом $378 потеряна"));
  EXPECT_EQ(lost.replaces, 0u);
  EXPECT_EQ(lost.timeout, -1);
  EXPECT_EQ(lost.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("tilora"));

  const NotifyCall& back = server_.calls[2];
  EXPECT_EQ(back.body, QStringLiteral("связь с портом $378 восстановлена"));
  EXPECT_EQ(back.replaces, 0u);
  // The line found again makes both the lost line and the port that could not be opened untrue.
  EXPECT_THAT(server_.closed, ElementsAre(lost.id, port.id));

  EXPECT_EQ(server_.calls[3].summary, QStringLiteral("Нет звука звонка"));
  EXPECT_EQ(server_.calls[3].body, QStringLiteral("звук &lt;b&gt;«a&amp;b.wav»&lt;/b&gt; ?? конец"));
  EXPECT_EQ(server_.calls[4].summary, QStringLiteral("Часы не синхронизированы"));
  EXPECT_TRUE(End(notifier));
}

// Every kind has a heading of its own and a notification of its own (none
// replaces another kind's); critical (stays until closed) where bells are lost or
// the caretaker must act, normal for recoveries and the clock.
TEST_F(DesktopNotifierTest, EachKindItsOwnHeadingNotificationAndUrgency) {
  StartServer();
  constexpr int Normal = 1;
  constexpr int Critical = 2;
  const struct {
    Alert kind;
    int urgency;
  } kinds[] = {
      {Alert::BellNotRung, Critical}, {Alert::BellMissed, Critical},    {Alert::ManualMode, Critical},
      {Alert::PortUnavailable, Critical}, {Alert::TimetableUnreadable, Critical}, {Alert::LineLost, Critical},
      {Alert::SoundLost, Critical},   {Alert::JournalLost, Critical},   {Alert::ClockUnsynced, Normal},
      {Alert::LineBack, Normal},      {Alert::SoundBack, Normal},       {Alert::JournalBack, Normal},
      {Alert::ClockSynced, Normal},   {Alert::AutomaticMode, Normal},
  };
  static_assert(std::size(kinds) == AlertRateLimit::KindCount);
  std::optional<DesktopNotifier> notifier(std::in_place, bus_.Address().toStdString());
  for (const auto& k : kinds) notifier->Notify(k.kind, "текст");
  ASSERT_TRUE(WaitForCalls(std::size(kinds)));
  ASSERT_EQ(server_.calls.size(), std::size(kinds));
  std::set<QString> headings;
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    const NotifyCall& call = server_.calls[i];
    SCOPED_TRACE(call.summary.toStdString());
    EXPECT_EQ(call.summary, QString::fromUtf8(AlertHeading(kinds[i].kind)));
    EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), kinds[i].urgency);
    EXPECT_EQ(call.replaces, 0u);
    headings.insert(call.summary);
  }
  EXPECT_EQ(headings.size(), std::size(kinds));
  EXPECT_TRUE(End(notifier));
}

// At the end the notices of the program's own state (its mode, the line, the
// sound, the journal, the clock) are withdrawn; a bell that was lost stays lost
// and bells that cannot be rung are not rung with the program gone: those stay.
TEST_F(DesktopNotifierTest, TheEndWithdrawsWhatGoesWithTheProgram) {
  StartServer();
  const Alert stay[] = {Alert::BellNotRung, Alert::BellMissed, Alert::PortUnavailable, Alert::TimetableUnreadable};
  const Alert go[] = {Alert::ManualMode, Alert::LineLost, Alert::SoundBack, Alert::JournalLost, Alert::ClockUnsynced};
  std::optional<DesktopNotifier> notifier(std::in_place, bus_.Address().toStdString());
  for (const Alert kind : stay) notifier->Notify(kind, "остаётся");
  for (const Alert kind : go) notifier->Notify(kind, "уходит");
  const std::size_t count = std::size(stay) + std::size(go);
  ASSERT_TRUE(WaitForCalls(count));
  EXPECT_THAT(server_.closed, IsEmpty());

  ASSERT_TRUE(End(notifier));
  ASSERT_EQ(server_.calls.size(), count);
  std::vector<uint> gone;
  for (std::size_t i = std::size(stay); i < count; ++i) gone.push_back(server_.calls[i].id);
  EXPECT_THAT(server_.closed, UnorderedElementsAreArray(gone));
}

// The first alert starts the notification server on demand (D-Bus activation),
// and the program ends before the server has taken its name, as at boot.
class OnDemandTest : public DesktopNotifierTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_on_demand_.Install(bus_));
    DesktopNotifierTest::SetUp();
  }

  std::vector<Alert> Accepted() {
    const std::lock_guard guard(mutex_);
    return accepted_;
  }
  DesktopNotifier::Accepted Record() {
    return [this](Alert kind, const DesktopNotifier::Shown& shown) {
      const std::lock_guard guard(mutex_);
      if (shown.id != 0 && shown.server.starts_with(':')) accepted_.push_back(kind);
    };
  }

  OnDemandServer server_on_demand_;

 private:
  std::mutex mutex_;
  std::vector<Alert> accepted_;  // the sender's thread writes it
};

// The end waits for the alert still on its way, and it counts as told only once
// the server took it; a server whose start failed leaves it untold (and the
// next alert starts one again).
TEST_F(OnDemandTest, AnAlertCountsAsToldOnceTheServerStartedOnDemandTookIt) {
  for (const bool serverComes : {false, true}) {
    SCOPED_TRACE(serverComes ? "the server comes" : "the server's start fails");
    std::optional<DesktopNotifier> notifier(std::in_place, bus_.Address().toStdString(), Record());
    notifier->Notify(Alert::PortUnavailable, "звонки не подаются");
    ASSERT_TRUE(server_on_demand_.WaitStarted());
    EXPECT_THAT(Accepted(), IsEmpty()) << "told before the server answered";
    ASSERT_TRUE(End(notifier, [&] {
      if (serverComes) StartServer();
      server_on_demand_.Release();
    }));
    EXPECT_EQ(server_.calls.size(), serverComes ? 1u : 0u);
    EXPECT_EQ(Accepted(), serverComes ? std::vector{Alert::PortUnavailable} : std::vector<Alert>{});
  }
}

// Without a bus, without a server on it, or with a bus that never answers, an
// alert is dropped without a word, and the end waits for none of them longer
// than its bound.
TEST_F(DesktopNotifierTest, WithoutAServerNothingAndNoHold) {
  const SilentBus silent(bus_.Path(QStringLiteral("silent-bus")));
  ASSERT_TRUE(silent.Listening());
  const struct {
    const char* name;
    QString address;
    bool answers;
  } cases[] = {
      {"no bus", QStringLiteral("unix:path=") + bus_.Path(QStringLiteral("no-bus")), true},
      {"no server", bus_.Address(), true},
      {"silent bus", QStringLiteral("unix:path=") + bus_.Path(QStringLiteral("silent-bus")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    {
      DesktopNotifier notifier(c.address.toStdString());
      notifier.Notify(Alert::PortUnavailable, "звонки не подаются");
      notifier.Notify(Alert::BellNotRung, "звонок не подан");
      EXPECT_LT(std::chrono::steady_clock::now() - start, DesktopNotifier::ExitWait) << "an alert waited for the bus";
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // A bus that answers "no" lets the end go at once; a silent one holds it for the bound.
    if (c.answers)
      EXPECT_LT(took, DesktopNotifier::ExitWait);
    else
      EXPECT_LT(took, DesktopNotifier::ExitWait + std::chrono::seconds(2));
  }
}

// Where the session bus is, from the environment as the user manager sets it.
TEST_F(DesktopNotifierTest, FindsTheSessionBus) {
  const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QString runtime = bus_.Path(QStringLiteral("run"));
  ASSERT_TRUE(QDir().mkpath(runtime));
  const SilentBus userBus(runtime + QStringLiteral("/bus"));
  ASSERT_TRUE(userBus.Listening());

  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SessionBusAddress(), "");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(bus_.Path(QStringLiteral("no-such-folder"))));
  EXPECT_EQ(SessionBusAddress(), "");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  EXPECT_EQ(SessionBusAddress(), "unix:path=" + runtime.toStdString() + "/bus");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere");
  EXPECT_EQ(SessionBusAddress(), "unix:path=/elsewhere");

  auto restore = [](const char* name, const QByteArray& value) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  };
  restore("DBUS_SESSION_BUS_ADDRESS", savedAddress);
  restore("XDG_RUNTIME_DIR", savedRuntime);
}

#ifdef TILORA_PROGRAM
// The built program in a school folder of its own, headless, with the test's bus
// as the session bus and no system bus. `underUnit`: started as the systemd
// unit starts it, with INVOCATION_ID and standard error on "the journal"
// (JOURNAL_STREAM naming the file that takes it).
class ProgramNotifyTest : public DesktopNotifierTest {
 protected:
  void SetUp() override {
    DesktopNotifierTest::SetUp();
    if (IsSkipped()) return;
    if (serverAtStart_) StartServer();
    ASSERT_TRUE(QDir().mkpath(School()));
    ASSERT_EQ(::mkdir(QFile::encodeName(Runtime()).constData(), 0700), 0);
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(WaitMs);
    }
  }

  QString School() const { return bus_.Path(QStringLiteral("school")); }
  QString Runtime() const { return bus_.Path(QStringLiteral("runtime")); }
  QString Errors() const { return bus_.Path(QStringLiteral("stderr.txt")); }

  void Start(bool underUnit, const QStringList& backend) {
    QFile(Errors()).open(QIODevice::WriteOnly | QIODevice::Truncate);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Errors()).constData(), &st), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.Address());
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + bus_.Path(QStringLiteral("no-system-bus")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime());
    environment.remove(QStringLiteral("INVOCATION_ID"));
    environment.remove(QStringLiteral("JOURNAL_STREAM"));
    if (underUnit) {
      environment.insert(QStringLiteral("INVOCATION_ID"), QStringLiteral("4f7c1b0e9d2a4c6b8e5f3a1d7c9b2e40"));
      environment.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
    }
    program_.setProcessEnvironment(environment);
    program_.setWorkingDirectory(School());
    program_.setStandardErrorFile(Errors(), QIODevice::Append);
    program_.start(QStringLiteral(TILORA_PROGRAM), backend + QStringList{QStringLiteral("--journal"),
                                                                          QStringLiteral("journal.log")});
    ASSERT_TRUE(program_.waitForStarted(WaitMs));
  }

  // The exit status; -1 while it still runs after WaitMs. The test's event loop
  // runs meanwhile, so the stand-in server answers the program's last call.
  int Finished() {
    if (!QTest::qWaitFor([this] { return program_.state() == QProcess::NotRunning; }, WaitMs)) return -1;
    return program_.exitStatus() == QProcess::NormalExit ? program_.exitCode() : -1;
  }

  static QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  int JournalCount(const QByteArray& text) const {
    return static_cast<int>(Read(School() + QStringLiteral("/journal.log")).count(text));
  }

  QProcess program_;
  bool serverAtStart_ = true;
};

// Under the unit, a board that is not there: no box, a journal line, the
// caretaker told once an hour however often the unit tries again (the new
// notice in the old one's place), status 75 for the unit; once a start finds
// the port, told so, the old notice withdrawn, and the window runs.
TEST_F(ProgramNotifyTest, UnderTheUnitAPortThatCannotOpenFailsTheUnitAndRecovers) {
  const QStringList missingBoard = {QStringLiteral("--relay"), QStringLiteral("dtr:") + bus_.Path(QStringLiteral("no-board"))};
  const QByteArray line =
      "звонки не подаются: Ошибка при создании объекта Lpt,  драйвер ERROR,  код = 2 (порт или реле не найдены); "
      "новая попытка через минуту";

  Start(true, missingBoard);
  EXPECT_EQ(Finished(), 75) << Read(Errors()).toStdString();
  EXPECT_TRUE(Read(Errors()).contains("<3>" + line + "\n")) << Read(Errors()).toStdString();
  EXPECT_EQ(JournalCount(line), 1);
  ASSERT_EQ(server_.calls.size(), 1u);
  EXPECT_EQ(server_.calls[0].summary, QStringLiteral("Звонки не подаются: порт или реле недоступны"));
  EXPECT_EQ(server_.calls[0].body.toUtf8(), line);
  EXPECT_EQ(server_.calls[0].hints.value(QStringLiteral("urgency")).toInt(), 2);

  // The unit's next try a minute later: the journal says it again, the desktop does not.
  Start(true, missingBoard);
  EXPECT_EQ(Finished(), 75);
  EXPECT_EQ(JournalCount(line), 2);
  EXPECT_EQ(server_.calls.size(), 1u);

  // An hour later it is told again, in place of the first notice.
  const QByteArray mark = QFile::encodeName(Runtime() + QStringLiteral("/tilora-port-unavailable"));
  const timeval hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimes(mark.constData(), hourAgo), 0);
  Start(true, missingBoard);
  EXPECT_EQ(Finished(), 75);
  ASSERT_EQ(server_.calls.size(), 2u);
  EXPECT_EQ(server_.calls[1].replaces, server_.calls[0].id);

  // Access is there now: the bells run, the caretaker hears of it, and the
  // notice that they do not is withdrawn.
  Start(true, {QStringLiteral("--simulate")});
  ASSERT_TRUE(WaitForCalls(3)) << Read(Errors()).toStdString();
  EXPECT_EQ(server_.calls[2].body, QStringLiteral("связь с портом есть: звонки снова подаются"));
  EXPECT_THAT(server_.closed, ElementsAre(server_.calls[1].id));
  EXPECT_EQ(program_.state(), QProcess::Running);
  program_.terminate();
  EXPECT_EQ(Finished(), 0);
}

// Under the unit at boot: the program's alert starts the notification server on
// demand, and the program has ended its run before the server takes its name.
class OnDemandProgramTest : public ProgramNotifyTest {
 protected:
  void SetUp() override {
    serverAtStart_ = false;
    ASSERT_TRUE(server_on_demand_.Install(bus_));
    ProgramNotifyTest::SetUp();
  }
  QString Mark() const { return Runtime() + QStringLiteral("/tilora-port-unavailable"); }

  OnDemandServer server_on_demand_;
};

// The port fault counts as told only once the server took it: a server whose
// start failed leaves it untold, and the unit's next try tells it again; the
// end waits for a server that comes late. Told, the tries of the next hour are
// silent on the desktop.
TEST_F(OnDemandProgramTest, ThePortFaultCountsAsToldOnceTheServerTookIt) {
  const QStringList missingBoard = {QStringLiteral("--relay"), QStringLiteral("dtr:") + bus_.Path(QStringLiteral("no-board"))};

  Start(true, missingBoard);
  ASSERT_TRUE(server_on_demand_.WaitStarted());
  ASSERT_TRUE(server_on_demand_.Release());
  EXPECT_EQ(Finished(), 75) << Read(Errors()).toStdString();
  EXPECT_FALSE(QFile::exists(Mark())) << "told, though no server took it";

  Start(true, missingBoard);
  ASSERT_TRUE(server_on_demand_.WaitStarted());
  ASSERT_TRUE(QTest::qWaitFor([this] { return JournalCount("завершение") == 2; }, WaitMs));
  EXPECT_FALSE(QFile::exists(Mark())) << "told before the server answered";
  StartServer();
  EXPECT_EQ(Finished(), 75) << Read(Errors()).toStdString();
  ASSERT_EQ(server_.calls.size(), 1u);
  EXPECT_EQ(server_.calls[0].summary, QStringLiteral("Звонки не подаются: порт или реле недоступны"));
  EXPECT_TRUE(QFile::exists(Mark()));

  Start(true, missingBoard);
  EXPECT_EQ(Finished(), 75);
  EXPECT_EQ(server_.calls.size(), 1u);
}

// Started by hand, the same fault keeps its box (which holds the program until
// it is closed; here the termination signal closes it), and is also told on the desktop.
TEST_F(ProgramNotifyTest, ByHandThePortErrorKeepsItsBox) {
  Start(false, {QStringLiteral("--relay"), QStringLiteral("dtr:") + bus_.Path(QStringLiteral("no-board"))});
  ASSERT_TRUE(WaitForCalls(1)) << Read(Errors()).toStdString();
  EXPECT_EQ(server_.calls[0].body,
            QStringLiteral("звонки не подаются: Ошибка при создании объекта Lpt,  драйвер ERROR,  код = 2 (порт или "
                           "реле не найдены); запустите Тилору снова, когда порт или реле будут доступны"));
  EXPECT_EQ(program_.state(), QProcess::Running) << "no box held the program";
  program_.terminate();
  EXPECT_EQ(Finished(), 0);
  EXPECT_FALSE(Read(Errors()).contains("<3>"));
}
#endif

}  // namespace
}  // namespace tilora::session

#include "DesktopNotifierTest.moc"
