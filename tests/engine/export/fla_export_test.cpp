// FLA export through a stand-in of the FLA library: the calls and their
// order, by the movie's groups and by its timing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/engine/export/export_fixture.h"

namespace qx::test {
namespace {

// Group ids are given to the loaded records (loading builds groups anew).
std::vector<std::string> ExportCalls(const MovieBuilder& b, bool groups, int fps,
                                     std::vector<int32_t> ids = {}) {
  PlayerRig rig;
  EXPECT_TRUE(rig.Load(b));
  for (size_t i = 0; i < ids.size(); ++i) rig.player->GetMovie()->GetAction(int(i))->SetGroupId(ids[i]);
  const std::string folder = TestPath("fla");
  std::filesystem::create_directories(folder);
  // Replaced by a rename, never rewritten in place: the loader may keep the
  // last copy mapped, and truncating a mapped library discards its relocations.
  std::filesystem::copy_file(QX_FLA_STANDIN, folder + "/libFlaDll.so.new",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(folder + "/libFlaDll.so.new", folder + "/libFlaDll.so");
  EXPECT_TRUE(rig.player->MutableFlaLibrary().Load(folder, "libFlaDll.so"));
  const std::string calls = TestPath("calls.txt");
  std::filesystem::remove(calls);
  setenv("QX_FLA_CALLS", calls.c_str(), 1);
  rig.player->ExportToFLA(TestPath("out.fla"), {}, fps, nullptr, groups);
  unsetenv("QX_FLA_CALLS");
  return Lines(ReadFile(calls));
}

MovieBuilder FourRecords(int d2, int d3) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  Image img{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0xFF123456u)};
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  b.Add(rec::Rectangle(0xFF, 4, 4, 0, 0).Delay(uint32_t(d2)));
  b.Add(rec::Rectangle(0xFF00, 4, 4, 0, 0).Delay(uint32_t(d3)));
  return b;
}

TEST(FlaExport, CallsByGroups) {
  const std::vector<std::string> image = {"CreateMediaBitsFromDib 1 32 64x48 123456", "CreateSymbol 1",
                                          "SymbolAddBitmap 101 100 0,0", "FrameAddSymbol 10 101 0,0"};
  std::vector<std::string> want = {"CreateDocument 64 48", "CreateFrame 1"};
  want.insert(want.end(), image.begin(), image.end());
  for (const char* s : {"SetFrameDuration 10 1", "CloneFrame 1 10", "SetFrameDuration 11 2", "CloneFrame 1 11",
                        "SaveDocument 1", "DeleteDocument 1"})
    want.push_back(s);
  EXPECT_EQ(ExportCalls(FourRecords(40, 40), true, 25, {0, 0, 1, 3}), want);

  // Ids that go down still end: one new frame each time the id changes.
  auto down = ExportCalls(FourRecords(40, 40), true, 25, {0, 2, 1, 1});
  ASSERT_GE(down.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(down.begin() + 2, down.begin() + 4),
            (std::vector<std::string>{"SetFrameDuration 10 2", "CloneFrame 1 10"}));
  EXPECT_EQ(std::vector<std::string>(down.begin() + 8, down.begin() + 10),
            (std::vector<std::string>{"SetFrameDuration 11 1", "CloneFrame 1 11"}));
}

TEST(FlaExport, CallsByTime) {
  // 25 fps: periods of 40 ms. A record 130 ms on with 40 ms left lasts 3
  // periods; the next, 40 ms on with nothing left, opens a new frame.
  auto calls = ExportCalls(FourRecords(130, 40), false, 25);
  ASSERT_EQ(calls.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 6, calls.end()),
            (std::vector<std::string>{"SetFrameDuration 10 3", "CloneFrame 1 10", "CloneFrame 1 11",
                                      "SaveDocument 1", "DeleteDocument 1"}));
  // Without a library nothing is called and nothing is written.
  PlayerRig rig;
  ASSERT_TRUE(rig.Load(FourRecords(40, 40)));
  EXPECT_FALSE(rig.player->CanExportToFLA());
  rig.player->ExportToFLA(TestPath("none.fla"), {}, 25, nullptr, false);
  EXPECT_FALSE(FileExists(TestPath("none.fla")));
}

}  // namespace
}  // namespace qx::test
