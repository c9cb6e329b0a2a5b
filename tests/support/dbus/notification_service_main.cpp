// The desktop's notification service as a test sees it: owns
// org.freedesktop.Notifications on the bus named by argv[1] and appends
// each notification to the file argv[2], one line of tab-separated fields
// (application, icon, summary, body, time-out), "\", tab and line breaks
// escaped, and a line "GetCapabilities" for each such question. argv[3]:
// its capabilities, separated by commas; argv[4]: "answers" (the default),
// "silent" (never answers a call) or "refuses" (answers Notify with an
// error).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>
#include <csignal>
#include <cstdio>

namespace {

QString Escaped(QString s) {
  s.replace('\\', "\\\\");
  s.replace('\t', "\\t");
  s.replace('\n', "\\n");
  return s;
}

class Service : public QDBusVirtualObject {
 public:
  Service(QString record, QStringList caps, QString behaviour)
      : record_(std::move(record)), caps_(std::move(caps)), behaviour_(std::move(behaviour)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != "org.freedesktop.Notifications") return false;
    if (m.member() == "GetCapabilities") Append("GetCapabilities\n");
    if (behaviour_ == "silent") {
      m.setDelayedReply(true);  // and never given
      return true;
    }
    if (m.member() == "GetCapabilities") return bus.send(m.createReply(QVariant(caps_)));
    if (m.member() == "GetServerInformation")
      return bus.send(m.createReply(QVariantList{"stand-in", "tests", "1", "1.2"}));
    if (m.member() != "Notify") return false;
    const QVariantList a = m.arguments();
    if (a.size() != 8) return bus.send(m.createErrorReply(QDBusError::InvalidArgs, "eight arguments"));
    if (behaviour_ == "refuses") return bus.send(m.createErrorReply(QDBusError::AccessDenied, "not now"));
    const QString line = Escaped(a[0].toString()) + '\t' + Escaped(a[2].toString()) + '\t' + Escaped(a[3].toString()) +
                         '\t' + Escaped(a[4].toString()) + '\t' + QString::number(a[7].toInt()) + '\n';
    Append(line);
    return bus.send(m.createReply(QVariant(uint(++id_))));
  }

 private:
  void Append(const QString& line) const {
    QFile f(record_);
    if (f.open(QIODevice::Append)) f.write(line.toUtf8());
  }
  QString record_;
  QStringList caps_;
  QString behaviour_;
  uint id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QCoreApplication app(argc, argv);
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "stand-in");
  if (!bus.isConnected()) return 3;
  Service service(QString::fromLocal8Bit(argv[2]),
                  argc > 3 ? QString::fromLocal8Bit(argv[3]).split(',', Qt::SkipEmptyParts) : QStringList{"body"},
                  argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("answers"));
  if (!bus.registerVirtualObject("/org/freedesktop/Notifications", &service)) return 4;
  if (!bus.registerService("org.freedesktop.Notifications")) return 5;
  QFile ready(QString::fromLocal8Bit(argv[2]));
  if (!ready.open(QIODevice::WriteOnly)) return 6;
  ready.close();
  return app.exec();
}
