#include <QApplication>

#include "editor/mainform/mymain.h"
#include "platform/qtui/qtui.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qx::qtui::InstallQtDialogs();
  return qx::editor::MyMain(argc, argv);
}
