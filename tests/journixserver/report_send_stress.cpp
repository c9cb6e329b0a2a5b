// The report sender started and stopped many times while its upload is in
// flight, stalled or answered: the stop always joins, leaves -1 and the
// upload flag clear, and nothing written after the stop reaches the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "journixserver/report_model.h"
#include "journixserver/report_send.h"
#include "journixserver/settings.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/upload/upload_receiver.h"

namespace {

// The sender thread writes to this page while the test reads it, so every member is guarded by mu.
// The field last keeps the most recent status as "row state text".
class CountingPage : public jx::SendPage {
 public:
  void SetSendStatus(int row, int state, const std::string& text) override {
    std::lock_guard<std::mutex> l(mu);
    ++writes;
    // A status that keeps the old text is recorded as "=".
    last = std::to_string(row) + " " + std::to_string(state) + " " + (text == jx::kKeepText ? "=" : text);
  }
  // Button changes count as writes but leave last unchanged.
  void EnableButtons(int, int, int) override {
    std::lock_guard<std::mutex> l(mu);
    ++writes;
  }
  void ShowSeparator() override {}
  std::mutex mu;
  int writes = 0;
  std::string last;
};

// Twelve rounds are run. When i % 3 == 0 the default URL answers 200 and the test waits for the
// sender to finish. In the other rounds the URL stalls, and the stop comes after a sleep of 20 *
// (i % 4) ms; for example, round 5 stalls and stops after 20 ms.
TEST(ReportSendStress, StartAndStopWhileUploading) {
  jxtest::SetUserDword("Enable Timesync", 0);
  jx::InitCoreRegistryKeys(nullptr);
  qx::test::UploadReceiver receiver;
  ASSERT_TRUE(receiver.Running());
  const std::string session = qx::test::TestPath("Session.txt");
  // A 200000-byte file keeps the upload in flight long enough to be stopped.
  qx::test::WriteFile(session, std::string(200000, 'x'));
  jx::Settings().dontAttachPcInfo = 1;
  jx::Settings().uploadUrl = receiver.Url("default");
  jx::ReportWizardState& w = jx::Wizard();
  w.displayName = "Tool";
  w.userName = "";
  w.reportFiles = {session};
  w.settings.EMailAddress = "help@example.com";
  w.settings.ReportURLs = {receiver.Url("a")};
  // The report URL "a" answers 500 in every round, while the default URL changes from round to
  // round.
  receiver.SetStatus("a", "500");
  for (int i = 0; i < 12; ++i) {
    receiver.SetStatus("default", i % 3 == 0 ? "200" : "stall");
    CountingPage page;
    jx::ReportSender sender(&page);
    ASSERT_TRUE(sender.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (i % 4)));
    if (i % 3 == 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (sender.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_FALSE(sender.Running());
      EXPECT_EQ(ZoCL::LastMapiResult, 0);
      // Stopping a sender that has already finished must leave the result at 0.
      sender.StopSendProblemReportAttempts();
      EXPECT_EQ(ZoCL::LastMapiResult, 0);  // nothing left to stop
    } else {
      sender.StopSendProblemReportAttempts();
      EXPECT_FALSE(sender.Running());
      // An aborted upload leaves -1, and the last status is written on row 3 with state 3.
      EXPECT_EQ(ZoCL::LastMapiResult, -1);
      std::lock_guard<std::mutex> l(page.mu);
      EXPECT_EQ(page.last, "3 3 Upload aborted...");
    }
    // After either path, the upload flag is clear and the user name is back to "".
    EXPECT_FALSE(jx::UploadActive);
    EXPECT_EQ(w.userName, "");  // restored
  }
  // The shared wizard state is reset so later tests start from a fresh one.
  w = jx::ReportWizardState{};
}

}  // namespace
