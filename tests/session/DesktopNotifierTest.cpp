// The desktop notifications against a dbus-daemon of the test's own with a
// stand-in notification server that records every Notify call; and the built
// program, started as the systemd unit starts it, on a port that cannot be opened.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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

#include <gtest/gtest.h>

#include "session/DesktopNotifier.h"
#include "tests/session/PrivateBus.h"

namespace tilora::session {
namespace {

using journal::Alert;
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

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& /*actions*/, const QVariantMap& hints, int timeout) {
    const uint id = replaces != 0 ? replaces : ++lastId_;
    calls.push_back({app, replaces, icon, summary, body, hints, timeout, id});
    return id;
  }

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

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString problem = bus_.Start(); !problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
  }

  void StartServer() {
    QDBusConnection bus = bus_.Connect(QStringLiteral("fake-notifications"));
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server_,
                                   QDBusConnection::ExportAllSlots));
  }

  bool WaitForCalls(std::size_t count) {
    return QTest::qWaitFor([&] { return server_.calls.size() >= count; }, WaitMs);
  }

  FakeNotifications server_;  // outlives the bus's connections
  PrivateBus bus_;
};

TEST_F(DesktopNotifierTest, TellsEachFaultOnceAMinuteAndItsRecovery) {
  StartServer();
  DesktopNotifier notifier(bus_.Address().toStdString());
  notifier.Notify(Alert::LineLost, "связь с портом $378 потеряна");
  notifier.Notify(Alert::LineLost, "связь с портом $378 потеряна снова");  // within its minute
  notifier.Notify(Alert::LineBack, "связь с портом $378 восстановлена");
  // Markup and bytes that are not UTF-8, as a file name may bring them.
  notifier.Notify(Alert::SoundLost, "звук <b>«a&b.wav»</b> \xff\xc3 конец");
  ASSERT_TRUE(WaitForCalls(3));
  // Nothing more was on its way: a later alert comes next.
  notifier.Notify(Alert::ClockUnsynced, "часы не синхронизированы при звонке");
  ASSERT_TRUE(WaitForCalls(4));
  ASSERT_EQ(server_.calls.size(), 4u);

  const NotifyCall& lost = server_.calls[0];
  EXPECT_EQ(lost.app, QStringLiteral("Тилора"));
  EXPECT_EQ(lost.icon, QStringLiteral("tilora"));
  EXPECT_EQ(lost.summary, QStringLiteral("Нет связи с портом или реле звонка"));
  EXPECT_EQ(lost.body, QStringLiteral("связь с портом $378 потеряна"));
  EXPECT_EQ(lost.replaces, 0u);
  EXPECT_EQ(lost.timeout, -1);
  EXPECT_EQ(lost.hints.value(QStringLiteral("urgency")).toInt(), 2);  // critical: stays until closed
  EXPECT_EQ(lost.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("tilora"));

  const NotifyCall& back = server_.calls[1];
  EXPECT_EQ(back.body, QStringLiteral("связь с портом $378 восстановлена"));
  EXPECT_EQ(back.replaces, lost.id) << "the recovery must take the fault's place on the screen";
  EXPECT_EQ(back.hints.value(QStringLiteral("urgency")).toInt(), 1);

  EXPECT_EQ(server_.calls[2].summary, QStringLiteral("Нет звука звонка"));
  EXPECT_EQ(server_.calls[2].body, QStringLiteral("звук &lt;b&gt;«a&amp;b.wav»&lt;/b&gt; ?? конец"));
  EXPECT_EQ(server_.calls[2].replaces, 0u);
  EXPECT_EQ(server_.calls[3].summary, QStringLiteral("Часы не синхронизированы"));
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
    StartServer();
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
};

// Under the unit, a board that is not there: no box, a journal line, the
// caretaker told once however often the unit tries again, status 75 for the
// unit; once a start finds the port, told so, and the window runs.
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

  // Access is there now: the bells run, and the caretaker hears of it.
  Start(true, {QStringLiteral("--simulate")});
  ASSERT_TRUE(WaitForCalls(2)) << Read(Errors()).toStdString();
  EXPECT_EQ(server_.calls[1].body, QStringLiteral("связь с портом есть: звонки снова подаются"));
  EXPECT_EQ(program_.state(), QProcess::Running);
  program_.terminate();
  EXPECT_EQ(Finished(), 0);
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
