// The help object: topic addressing, the pages installed beside the
// program, and the help thread handing topics to the window on the main
// thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <filesystem>

#include "windows/zohtmlhelp.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/kernel/kernel.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"

using namespace qx::windows;
using qx::test::PumpUntil;

namespace {

// Every topic the player and the recorder ask for.
const char* const kTopics[] = {
    "Intro_to_quellix", "About_Recorder_features", "The_Record_window", "Window_display_options",
    "Recording_Sound", "Sending_Reports", "Defining_and_using_Hotkeys", "Limiting_the_movie_file_size",
    "Customising_delays", "Frame_rates", "About_Events", "Using_Markers_in_movies", "Merging_Frames",
    "The_text_box_properties_window", "Using_the_image_cache", "About_codecs", "AVI_format",
    "Flash_export_options", "Adding_sound_to_your_movie"};

// The pages checked below are the ones installed in the program's own directory.
std::string ProgramHelpFile() { return qx::paths::ProgramDir() + "/QuellixHelp.chm"; }

// Only string handling is checked here. Every spelling of the folder, with or without a leading or
// trailing slash, becomes "/html/", and an empty folder stays empty.
TEST(Help, FolderAndTopicText) {
  ZoHtmlHelp help(2);
  struct {
    const char* in;
    const char* folder;
  } cases[] = {{"html", "/html/"}, {"/html/", "/html/"}, {"html/", "/html/"}, {"/html", "/html/"}, {"", ""}};
  help.SetHelpFile("/opt/q/QuellixHelp.chm");
  for (const auto& c : cases) {
    help.SetHelpFolder(c.in);
    EXPECT_EQ(help.Folder(), c.folder) << c.in;
  }
  // With no folder the topic text is the help file, then "::/", then the topic and ".htm".
  EXPECT_EQ(help.TopicText("Frame_rates"), "/opt/q/QuellixHelp.chm::/Frame_rates.htm");
  help.SetHelpFolder("html");
  EXPECT_EQ(help.TopicText("Frame_rates"), "/opt/q/QuellixHelp.chm::/html/Frame_rates.htm");
  // PagePath turns the help file's path, less its ".chm", into a directory and appends the part
  // after "::", so the topic text above becomes a plain file path.
  EXPECT_EQ(ZoHtmlHelp::PagePath(help.TopicText("Frame_rates")), "/opt/q/QuellixHelp/html/Frame_rates.htm");
  // A page path that climbs out with ".." gives "", and so does an over-long page name on the next
  // line.
  EXPECT_EQ(ZoHtmlHelp::PagePath("/opt/q/QuellixHelp.chm::/html/../../etc/passwd.htm"), "");
  EXPECT_EQ(ZoHtmlHelp::PagePath("/opt/q/QuellixHelp.chm::/" + std::string(260, 'x') + ".htm"), "");
}

// Each topic must resolve to a regular file holding a title; when xmllint is installed the page
// must also parse as HTML without errors.
TEST(Help, EveryTopicOfBothProgramsIsInstalledBesideTheProgram) {
  ZoHtmlHelp help(2);
  help.SetHelpFile(ProgramHelpFile());
  help.SetHelpFolder("/html/");
  for (const char* t : kTopics) {
    std::string path = ZoHtmlHelp::PagePath(help.TopicText(t));
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    std::string page = qx::test::ReadFile(path);
    EXPECT_NE(page.find("<title>"), std::string::npos) << t;
    if (qx::test::HaveProgram("xmllint")) {
      std::string out;
      EXPECT_EQ(qx::test::RunCapture("xmllint --html --noout '" + path + "'", &out), 0) << t << out;
    }
  }
}

// In mode 1 the object creates two named kernel objects keyed by the process id; leaving the block
// destroys it and the first name must be gone.
TEST(Help, ThreadShowsTopicsInAWindowOfTheMainThread) {
  {
    ZoHtmlHelp help(1);
    help.SetHelpFile(ProgramHelpFile());
    help.SetHelpFolder("html");
    int pid = static_cast<int>(getpid());
    EXPECT_TRUE(qx::kernel::NamedObjectExists(qx::Format("ZoHTMLHelpEvent_%d", pid)));
    EXPECT_TRUE(qx::kernel::NamedObjectExists(qx::Format("ZoHTMLHelpTermEvent_%d", pid)));

    help.ShowTopic("Frame_rates");
    // The window appears only once events are pumped, and it must belong to the main thread
    // although the help thread took the request.
    ASSERT_TRUE(PumpUntil([&] { return help.HelpWindow() && help.HelpWindow()->isVisible(); }));
    ZoHelpWindow* w = help.HelpWindow();
    EXPECT_EQ(w->thread(), QThread::currentThread());
    EXPECT_EQ(w->Browser->documentTitle(), "Frame rates");
    EXPECT_NE(w->Browser->toPlainText().indexOf("grouped into frames"), -1);

    // A missing topic is a page that says so, in the same window.
    help.ShowTopic("No_such_topic");
    ASSERT_TRUE(PumpUntil([&] { return w->Topic == "No_such_topic"; }));
    EXPECT_EQ(help.HelpWindow(), w);
    EXPECT_NE(w->Browser->toPlainText().indexOf("Topic not found"), -1);
    EXPECT_NE(w->Browser->toPlainText().indexOf("No_such_topic"), -1);

    // After Close the thread has finished and the window is hidden; a later request is dropped, so
    // the last shown topic stays the missing one.
    help.Close();
    EXPECT_TRUE(help.Finished());
    EXPECT_FALSE(w->isVisible());
    // Requests after the close are not shown.
    help.ShowTopic("Frame_rates");
    qx::test::PumpFor(50);
    EXPECT_EQ(help.ShownTopics().back(), "No_such_topic");
  }
  EXPECT_FALSE(qx::kernel::NamedObjectExists(qx::Format("ZoHTMLHelpEvent_%d", static_cast<int>(getpid()))));
}

// Three requests made before any pumping collapse into one: every topic ever shown is the last one
// asked for, so earlier ones never reach the window.
TEST(Help, QuickRequestsShowOnlyTheLastTopic) {
  ZoHtmlHelp help(1);
  help.SetHelpFile(ProgramHelpFile());
  help.SetHelpFolder("html");
  help.ShowTopic("Frame_rates");
  help.ShowTopic("About_Events");
  help.ShowTopic("Merging_Frames");
  ASSERT_TRUE(PumpUntil([&] { return help.HelpWindow() && help.HelpWindow()->Topic == "Merging_Frames"; }));
  qx::test::PumpFor(50);
  for (const std::string& t : help.ShownTopics()) EXPECT_EQ(t, "Merging_Frames");
  EXPECT_EQ(help.HelpWindow()->Browser->documentTitle(), "Merging frames");
}

// In mode 2 the window is shown at once on the calling thread, with no pumping; an empty help file
// gives the "Topic not found" page instead of failing.
TEST(Help, OtherModesShowOnTheCallersThread) {
  ZoHtmlHelp help(2);
  help.SetHelpFile(ProgramHelpFile());
  help.SetHelpFolder("html");
  help.ShowTopic("About_codecs");  // at once, without the event loop
  ASSERT_NE(help.HelpWindow(), nullptr);
  EXPECT_TRUE(help.HelpWindow()->isVisible());
  EXPECT_EQ(help.HelpWindow()->Browser->documentTitle(), "Choosing a codec");
  // A help file that was never set gives the missing page, not a crash.
  help.SetHelpFile("");
  help.ShowTopic("About_codecs");
  EXPECT_NE(help.HelpWindow()->Browser->toPlainText().indexOf("Topic not found"), -1);
  help.Close();
  EXPECT_FALSE(help.HelpWindow()->isVisible());
}

}  // namespace
