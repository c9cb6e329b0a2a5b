// Several playbacks on the null output, each driven by its own thread with
// a stream of commands while other threads read positions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/audio/playback.h"
#include "tests/support/test_env.h"

namespace qx::audio {
namespace {

TEST(AudioStress, CommandsAndPositionsFromManyThreads) {
  // The null output needs no sound server, so the four playbacks run without any audio device.
  setenv("QX_AUDIO_OUTPUT", "null", 1);
  std::string wav = qx::test::TestPath("t.wav");
  ASSERT_EQ(qx::test::RunCapture("sox -n -r 22050 -c 2 -b 16 '" + wav + "' synth 2 sine 440"), 0);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      qx::Error why;
      // Odd-numbered threads open through SourceKind::Any and even ones through SourceKind::Wav,
      // so both ways of opening share the stress.
      auto p = Playback::Open(wav, t % 2 ? SourceKind::Any : SourceKind::Wav, &why);
      if (!p) {
        ++failures;
        return;
      }
      std::atomic<bool> done{false};
      // Per playback, a second thread reads position, duration and state in a tight loop while the
      // commands below change them, summing into sink.
      std::thread reader([&] {
        int64_t sink = 0;
        while (!done) sink += p->PositionMs() + p->DurationMs() + static_cast<int>(p->State());
        (void)sink;
      });
      // Seeding with the thread number makes each thread's command sequence the same from run to
      // run.
      std::mt19937 rng(t);
      for (int i = 0; i < 300; ++i) {
        bool ok = true;
        switch (rng() % 6) {
          case 0: ok = p->Run(); break;
          case 1: ok = p->Pause(); break;
          case 2: ok = p->Stop(); break;
          case 3: ok = p->SetPositionMs(rng() % 2500); break;
          case 4: ok = p->SetStopPositionMs(rng() % 2500); break;
          case 5: p->SetVolume(-static_cast<int>(rng() % 10000)); break;
        }
        if (!ok) ++failures;
        int64_t pos = p->PositionMs();
        // The tone lasts 2 s, so even after a seek of up to 2499 ms the position must stay within
        // 0 to 2000.
        if (pos < 0 || pos > 2000) ++failures;
      }
      // The reader is stopped and joined before p goes out of scope at the end of the lambda.
      done = true;
      reader.join();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace qx::audio
