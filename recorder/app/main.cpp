#include <QApplication>

#include "platform/qtui/qtui.h"
#include "recorder/app/recmain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qx::qtui::InstallQtDialogs();
  std::vector<std::string> args(argv, argv + argc);
  return qx::recorder::RecorderMain(args);
}
