// The sleep lock against a dbus-daemon started by the test in its own temporary
// folder, with a stand-in for logind that hands out the writing end of a pipe as
// logind hands out a FIFO: the lock is held exactly while some process keeps that
// end open, which the reading end shows (POLLHUP once every copy is closed).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "session/SleepInhibitor.h"
#include "tests/session/PrivateBus.h"

namespace tilora::session {
namespace {

const QStringList ExpectedRequest = {QStringLiteral("sleep:idle"), QStringLiteral("Тилора"),
                                     QStringLiteral("школьные звонки по расписанию"), QStringLiteral("block")};
constexpr int BusWaitMs = PrivateBus::WaitMs;

class FakeLogind final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogind() override {
    if (readEnd >= 0) ::close(readEnd);
  }

  bool refuse = false;
  QStringList request;  // the arguments of the last Inhibit call
  int readEnd = -1;     // the reading end of the pipe whose writing end went out as the lock

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    request = {what, who, why, mode};
    if (refuse) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
      return {};
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    readEnd = ends[0];
    QDBusUnixFileDescriptor lock;
    lock.giveFileDescriptor(ends[1]);  // this copy goes once the reply is sent
    return lock;
  }
};

bool WriterGone(int readEnd) {
  pollfd poller{readEnd, POLLIN, 0};
  return ::poll(&poller, 1, 0) == 1 && (poller.revents & POLLHUP) != 0;
}

// Whether process `pid` has the pipe of `readEnd` among its open descriptors.
bool HoldsPipe(qint64 pid, int readEnd) {
  struct stat pipe {};
  if (::fstat(readEnd, &pipe) != 0) return false;
  const QByteArray wanted = "pipe:[" + QByteArray::number(quint64(pipe.st_ino)) + ']';
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
    char link[64] = {};
    if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link - 1) > 0 && wanted == link)
      return true;
  }
  return false;
}

// A fresh temporary folder with a dbus-daemon listening in it, and the logind
// stand-in on that bus unless a case leaves it out.
class SleepInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString problem = bus_.Start(); !problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
    address_ = bus_.Address();
  }

  void StartLogind() {
    QDBusConnection bus = bus_.Connect(QStringLiteral("fake-logind"));
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind_, QDBusConnection::ExportAllSlots));
  }

  static SleepInhibitor::Status Settled(const SleepInhibitor& inhibitor) {
    (void)QTest::qWaitFor([&] { return inhibitor.GetStatus() != SleepInhibitor::Status::Pending; }, BusWaitMs);
    return inhibitor.GetStatus();
  }

  FakeLogind logind_;  // outlives the bus's connections
  PrivateBus bus_;
  QString address_;
};

TEST_F(SleepInhibitorTest, HoldsLogindsLockUntilDestroyed) {
  StartLogind();
  auto inhibitor = std::make_unique<SleepInhibitor>(address_.toStdString());

  ASSERT_EQ(Settled(*inhibitor), SleepInhibitor::Status::Held);
  EXPECT_EQ(logind_.request, ExpectedRequest);
  EXPECT_FALSE(WriterGone(logind_.readEnd)) << "the lock's descriptor was not kept";

  inhibitor.reset();
  EXPECT_TRUE(QTest::qWaitFor([this] { return WriterGone(logind_.readEnd); }, BusWaitMs))
      << "the lock outlived its owner";
}

// Every way of not getting the lock ends the same: nothing held, nothing pending.
enum class Without { Bus, Logind, Consent };

class SleepInhibitorWithoutTest : public SleepInhibitorTest, public ::testing::WithParamInterface<Without> {};

TEST_P(SleepInhibitorWithoutTest, EndsUnavailable) {
  QString address = address_;
  switch (GetParam()) {
    case Without::Bus:
      address = QStringLiteral("unix:path=") + bus_.Path(QStringLiteral("no-bus"));
      break;
    case Without::Logind:
      break;
    case Without::Consent:
      logind_.refuse = true;
      StartLogind();
      break;
  }
  const SleepInhibitor inhibitor(address.toStdString());
  EXPECT_EQ(Settled(inhibitor), SleepInhibitor::Status::Unavailable);
}

INSTANTIATE_TEST_SUITE_P(, SleepInhibitorWithoutTest, ::testing::Values(Without::Bus, Without::Logind, Without::Consent),
                         [](const auto& info) {
                           switch (info.param) {
                             case Without::Bus: return "NoBus";
                             case Without::Logind: return "NoLogind";
                             case Without::Consent: return "LogindRefuses";
                           }
                           return "";
                         });

#ifdef TILORA_PROGRAM
// The built program in a fresh folder on the simulated port, headless, with the
// test's bus standing for the system bus.
class ProgramTest : public SleepInhibitorTest {
 protected:
  void Start(const QString& systemBus, const QStringList& extraArguments = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus);
    program_.setProcessEnvironment(environment);
    program_.setWorkingDirectory(bus_.Path(QStringLiteral(".")));
    program_.start(QStringLiteral(TILORA_PROGRAM), QStringList{QStringLiteral("--simulate")} + extraArguments);
    ASSERT_TRUE(program_.waitForStarted(BusWaitMs));
  }

  void Stop() {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(BusWaitMs);
    }
  }

  void TearDown() override {
    Stop();
    SleepInhibitorTest::TearDown();
  }

  QProcess program_;
};

TEST_F(ProgramTest, HoldsTheLockForItsWholeRun) {
  StartLogind();
  Start(address_);

  ASSERT_TRUE(QTest::qWaitFor([this] { return !logind_.request.isEmpty(); }, BusWaitMs)) << "no lock was asked for";
  EXPECT_EQ(logind_.request, ExpectedRequest);
  EXPECT_TRUE(QTest::qWaitFor([this] { return HoldsPipe(program_.processId(), logind_.readEnd); }, BusWaitMs))
      << "the program does not hold the lock's descriptor";
  EXPECT_EQ(program_.state(), QProcess::Running);

  program_.terminate();
  ASSERT_TRUE(program_.waitForFinished(BusWaitMs));
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_.exitCode(), 0);
  EXPECT_TRUE(QTest::qWaitFor([this] { return WriterGone(logind_.readEnd); }, BusWaitMs));
}

// Neither start-up nor the end waits for the bus: with none, or with one that
// takes the connection and never answers, the window comes up, the program ends
// as asked, and nothing about the bus reaches standard error.
TEST_F(ProgramTest, StartsWhateverTheBus) {
  const QString silentPath = bus_.Path(QStringLiteral("silent-bus"));
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, QFile::encodeName(silentPath).constData(), sizeof where.sun_path - 1);
  ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(silent, 8), 0);

  const QString buses[] = {QStringLiteral("unix:path=") + bus_.Path(QStringLiteral("no-bus")),
                           QStringLiteral("unix:path=") + silentPath};
  for (const QString& bus : buses) {
    SCOPED_TRACE(bus.toStdString());
    Start(bus, {QStringLiteral("--quit-when-shown")});
    EXPECT_TRUE(program_.waitForFinished(BusWaitMs)) << "still running";
    EXPECT_EQ(program_.readAllStandardOutput(), "shown\n");
    EXPECT_EQ(program_.exitCode(), 0);
    const QByteArray errors = program_.readAllStandardError();
    EXPECT_FALSE(errors.toLower().contains("dbus") || errors.contains("D-Bus")) << errors.toStdString();
    Stop();
  }
  ::close(silent);
}
#endif

}  // namespace
}  // namespace tilora::session

#include "SleepInhibitorTest.moc"
