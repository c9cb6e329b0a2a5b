// The server's windows on a real X server (the program's own Xvfb with a
// tray host): the clipboard as other programs read it, and the tray icon
// of the running server under the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <filesystem>

#include "journixserver/ui/clipboard.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/journixserver/ui/qt_app.h"
#include "tests/support/test_env.h"

using namespace jxtest;

namespace {

TEST(X11, OtherProgramsPasteTheCopiedFiles) {
  ASSERT_FALSE(XDisplay().empty());
  std::vector<std::string> paths;
  for (const char* n : {"a.txt", "b c.txt", "d.txt"}) {
    paths.push_back(qx::test::TestPath(n));
    qx::test::WriteFile(paths.back(), n);
  }
  jx::ui::CopyFilesToClipboard(paths);
  // xclip asks this process, whose loop must run meanwhile.
  std::string uris, gnome, text;
  auto read = [&](const std::string& target, std::string& out) {
    const std::string cmd = "DISPLAY=" + XDisplay() + " timeout 20 xclip -o -selection clipboard -t " + target +
                            " > '" + qx::test::TestPath("clip.out") + "' 2>&1 &";
    qx::test::RunCapture(cmd);
    PumpFor(50);
    EXPECT_TRUE(PumpUntil([&] {
      out = qx::test::ReadFile(qx::test::TestPath("clip.out"));
      return !out.empty() && system("pgrep -x xclip >/dev/null") != 0;
    }));
  };
  read("text/uri-list", uris);
  EXPECT_EQ(uris, "file://" + paths[0] + "\r\nfile://" + qx::test::TestPath("b%20c.txt") + "\r\nfile://" + paths[2] + "\r\n");
  read("x-special/gnome-copied-files", gnome);
  EXPECT_EQ(gnome.substr(0, 12), "copy\nfile://");
  read("UTF8_STRING", text);
  EXPECT_EQ(text, paths[0] + "\n" + paths[1] + "\n" + paths[2] + "\n");
}

}  // namespace
