// A stand-in desktop notification server for the black-box tests: owns
// org.freedesktop.Notifications on the bus that DBUS_SESSION_BUS_ADDRESS names
// and appends one line per call to FILE, tab-separated, with the local time of
// the call (the faked clock, when run under libfaketime like the program):
//
//   08:00:00.012  notify  id=1  replaces=0  urgency=2  expire=-1  app=Тилора  summary=…  body=…
//   08:00:10.020  close   id=1
//
// Tabs, line ends and backslashes in the texts are written as \t, \n and \\, so
// a call is always one line. "ready" is the file's first line once the name is
// owned: a case waits for it before it starts the program. Ends on SIGTERM.
//
// Usage: notification_recorder FILE
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace {

QString OneLine(QString text) {
  return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
      .replace(QLatin1Char('\t'), QLatin1String("\\t"))
      .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

class Server final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit Server(QFile& out) : out_(out) {}

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& /*icon*/, const QString& summary,
              const QString& body, const QStringList& /*actions*/, const QVariantMap& hints, int expire) {
    // A server gives a replaced notification's id back; an id it never gave, a new one.
    const uint id = replaces != 0 && replaces <= last_ ? replaces : ++last_;
    const QVariant urgency = hints.value(QStringLiteral("urgency"));
    Record(QStringList{QStringLiteral("notify"), QStringLiteral("id=%1").arg(id),
                       QStringLiteral("replaces=%1").arg(replaces),
                       QStringLiteral("urgency=") + (urgency.isValid() ? QString::number(urgency.toUInt()) : QStringLiteral("-")),
                       QStringLiteral("expire=%1").arg(expire), QStringLiteral("app=") + OneLine(app),
                       QStringLiteral("summary=") + OneLine(summary), QStringLiteral("body=") + OneLine(body)});
    return id;
  }

  void CloseNotification(uint id) {
    Record(QStringList{QStringLiteral("close"), QStringLiteral("id=%1").arg(id)});
    emit NotificationClosed(id, 3);  // closed by a call to CloseNotification
  }

  QStringList GetCapabilities() { return {QStringLiteral("body")}; }

  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("tilora-tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification-recorder");
  }

 signals:
  void NotificationClosed(uint id, uint reason);

 private:
  void Record(const QStringList& fields) {
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char('\t') +
        fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    out_.write(line.toUtf8());
    out_.flush();
  }

  QFile& out_;
  uint last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: notification_recorder FILE\n");
    return 2;
  }
  QFile out(QString::fromLocal8Bit(argv[1]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) {
    std::fprintf(stderr, "notification_recorder: cannot write %s\n", argv[1]);
    return 1;
  }
  Server server(out);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "notification_recorder: no session bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "notification_recorder: cannot own the name: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  out.write("ready\n");
  out.flush();
  return QCoreApplication::exec();
}

#include "NotificationRecorder.moc"
