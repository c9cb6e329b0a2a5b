#include <QApplication>

#include "editor/mainform/mymain.h"
#include "platform/common/startup_trace.h"
#include "platform/qtui/qtui.h"

int main(int argc, char** argv) {
  qx::trace::StartupMark("main");
  QApplication app(argc, argv);
  qx::trace::StartupMark("application");
  qx::qtui::InstallQtDialogs();
  return qx::editor::MyMain(argc, argv);
}
