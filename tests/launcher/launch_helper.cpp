// Shows a window, appends "started <data.txt>" to start.log beside the
// program, and ends 1.5 s later.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString dir = QCoreApplication::applicationDirPath();
  QFile data(dir + "/data.txt");
  QByteArray content = data.open(QIODevice::ReadOnly) ? data.readAll() : QByteArray("none");
  QFile log(dir + "/start.log");
  if (log.open(QIODevice::Append)) log.write("started " + content + "\n");
  log.close();
  QLabel w("helper");
  w.resize(200, 100);
  w.show();
  QTimer::singleShot(1500, &app, &QCoreApplication::quit);
  return app.exec();
}
