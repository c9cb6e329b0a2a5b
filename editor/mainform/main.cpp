#include <QApplication>

#include "editor/mainform/mymain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qx::editor::InstallQtDialogs();
  return qx::editor::MyMain(argc, argv);
}
