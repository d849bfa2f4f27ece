#pragma once

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// A dbus-daemon of the test's own, listening in a fresh temporary folder, and
// the test's connections to it (closed before the daemon goes).
class PrivateBus {
 public:
  static constexpr int WaitMs = 15000;

  ~PrivateBus() {
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished(WaitMs);
    }
  }

  // Empty when it started; otherwise why not (a case skips when dbus-daemon is missing).
  QString Start() {
    if (!folder_.isValid()) return QStringLiteral("no temporary folder");
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
      return QStringLiteral("dbus-daemon is not installed");
    // A configuration of its own: no service of this machine is started on
    // demand, so a name is owned only by the test; a service a test puts in
    // ServiceDir() before the start is.
    if (!QDir().mkpath(ServiceDir())) return QStringLiteral("cannot make the service folder");
    QFile config(folder_.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write the bus configuration");
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>" +
                 QFile::encodeName(QStringLiteral("unix:path=") + folder_.filePath(QStringLiteral("bus"))) +
                 "</listen><servicedir>" + QFile::encodeName(ServiceDir()) + "</servicedir><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(WaitMs)) return QStringLiteral("dbus-daemon did not start");
    if (!QTest::qWaitFor([this] { return daemon_.canReadLine() || daemon_.state() == QProcess::NotRunning; }, WaitMs) ||
        !daemon_.canReadLine())
      return QStringLiteral("dbus-daemon printed no address: ") + QString::fromLocal8Bit(daemon_.readAllStandardError());
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return {};
  }

  // A connection of the test's own, named `name` (unique within the process).
  QDBusConnection Connect(const QString& name) {
    connections_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

  const QString& Address() const { return address_; }
  // Where the bus looks for services to start on demand (D-Bus activation).
  QString ServiceDir() const { return folder_.filePath(QStringLiteral("services")); }
  // A path inside the bus's temporary folder.
  QString Path(const QString& name) const { return folder_.filePath(name); }

 private:
  QTemporaryDir folder_;
  QProcess daemon_;
  QString address_;
  QStringList connections_;
};
