#include <QApplication>

#include "recorder/app/recmain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qx::recorder::InstallRecorderDialogs();
  std::vector<std::string> args(argv, argv + argc);
  return qx::recorder::RecorderMain(args);
}
