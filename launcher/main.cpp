#include <QApplication>

#include "launcher/cmdline.h"
#include "launcher/mainform.h"
#include "platform/thread/thread.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quellix");
  qx::launcher::InstallQtMessageBoxes();
  qx::thread::SetSynchronizeWakeup([] {
    QMetaObject::invokeMethod(qApp, [] { qx::thread::DrainSynchronizeQueue(); }, Qt::QueuedConnection);
  });
  qx::launcher::TAppCmdLine cmd(std::vector<std::string>(argv + 1, argv + argc));
  qx::launcher::SetAppCmdLine(&cmd);
  int rc = 0;
  {
    qx::launcher::TMainForm form;
    form.show();
    rc = app.exec();
  }
  qx::launcher::SetAppCmdLine(nullptr);
  (void)rc;
  return 0;  // always 0
}
