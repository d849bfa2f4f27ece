// The real-time request against a dbus-daemon of the test's own with a
// stand-in for the desktop's real-time service.
#include <sys/resource.h>

#include <atomic>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include "session/RealtimeKit.h"
#include "tests/session/PrivateBus.h"

namespace tilora::session {
namespace {

class FakeRealtimeKit final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
  Q_PROPERTY(int MaxRealtimePriority READ MaxRealtimePriority)
  Q_PROPERTY(qlonglong RTTimeUSecMax READ RTTimeUSecMax)

 public:
  int MaxRealtimePriority() const { return 5; }
  qlonglong RTTimeUSecMax() const { return 200'000; }

  bool refuse = false;
  quint64 thread = 0;
  quint32 priority = 0;
  rlim_t rtTimeAtCall = 0;  // the caller's RLIMIT_RTTIME when it asked (the test is the caller)

 public slots:
  void MakeThreadRealtime(quint64 askedThread, quint32 askedPriority) {
    thread = askedThread;
    priority = askedPriority;
    rlimit limit{};
    ::getrlimit(RLIMIT_RTTIME, &limit);
    rtTimeAtCall = limit.rlim_max;
    if (refuse) sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
  }
};

class RealtimeKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString problem = bus_.Start(); !problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
  }

  void StartService() {
    QDBusConnection bus = bus_.Connect(QStringLiteral("fake-rtkit"));
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &service_,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
  }

  // Whether the request was granted, once it has been answered.
  bool Ask(const QString& address, long thread, int priority) {
    std::atomic<int> answer{-1};
    AskRealtimeKit(thread, priority, [&answer](bool granted) { answer = granted ? 1 : 0; }, address.toStdString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer >= 0; }, PrivateBus::WaitMs)) << "no answer";
    return answer == 1;
  }

  FakeRealtimeKit service_;  // outlives the bus's connections
  PrivateBus bus_;
};

// The thread asked for at most the service's own priority, with the bound on
// real-time processor time that the service requires already set.
TEST_F(RealtimeKitTest, AsksForTheThreadWithinTheServicesBounds) {
  StartService();
  EXPECT_TRUE(Ask(bus_.Address(), 4242, 10));
  EXPECT_EQ(service_.thread, 4242u);
  EXPECT_EQ(service_.priority, 5u) << "above what the service grants";
  EXPECT_EQ(service_.rtTimeAtCall, 200'000u);
}

TEST_F(RealtimeKitTest, NoBusNoServiceOrARefusalGrantNothing) {
  EXPECT_FALSE(Ask(QStringLiteral("unix:path=") + bus_.Path(QStringLiteral("no-bus")), 1, 10));
  EXPECT_FALSE(Ask(bus_.Address(), 1, 10)) << "without the service";
  service_.refuse = true;
  StartService();
  EXPECT_FALSE(Ask(bus_.Address(), 1, 10)) << "refused";
}

}  // namespace
}  // namespace tilora::session

#include "RealtimeKitTest.moc"
