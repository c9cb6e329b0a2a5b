// Many threads ask the help thread for topics while the main thread shows
// them; then the help object closes. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "windows/zohtmlhelp.h"
#include "platform/common/paths.h"
#include "tests/support/qt/qt_app.h"

using namespace qx::windows;

// Five rounds each build a fresh help object in mode 1 and end with a close, so a race between the
// four asking threads, the folder changes and the close gets several chances to show.
TEST(HelpStress, ConcurrentRequestsAndClose) {
  for (int round = 0; round < 5; ++round) {
    ZoHtmlHelp help(1);
    help.SetHelpFile(qx::paths::ProgramDir() + "/QuellixHelp.chm");
    help.SetHelpFolder("html");
    std::atomic<int> running{4};
    std::vector<std::thread> askers;
    const char* topics[] = {"Frame_rates", "About_Events", "Merging_Frames", "About_codecs"};
    for (int i = 0; i < 4; ++i)
      askers.emplace_back([&, i] {
        for (int n = 0; n < 200; ++n) {
          help.ShowTopic(topics[(i + n) % 4]);
          // Every third request also resets the folder, alternating "html" and "/html/"; both
          // become "/html/", so topics still resolve while the folder is rewritten from other
          // threads.
          if (n % 3 == 0) help.SetHelpFolder(n % 2 ? "html" : "/html/");
        }
        --running;
      });
    // The main thread pumps events while the askers run, because in mode 1 the window is shown on
    // the main thread; the threads are joined only once the counter reaches zero.
    ASSERT_TRUE(qx::test::PumpUntil([&] { return running.load() == 0; }, 60000));
    for (auto& t : askers) t.join();
    // A last request must still reach the window after the load, proving the help thread keeps
    // serving until Close.
    help.ShowTopic("Intro_to_quellix");
    ASSERT_TRUE(qx::test::PumpUntil(
        [&] { return help.HelpWindow() && help.HelpWindow()->Topic == "Intro_to_quellix"; }, 60000));
    help.Close();
    EXPECT_TRUE(help.Finished());
  }
}
