#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "engine/format/qxrfile.h"
#include "engine/format/stream.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

using namespace qx::engine;
using qx::test::Bytes;
using qx::test::MovieBuilder;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteBytes;
namespace rec = qx::test::rec;

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

qx::test::Image Noise(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  qx::test::Image img{w, h, {}};
  for (int32_t i = 0; i < w * h; ++i) img.px.push_back(i % 7 < 4 ? 0x00336699u : rng() & 0xFFFFFF);
  return img;
}

MovieBuilder SampleMovie() {
  MovieBuilder m;
  m.Add(rec::MovieDescription(320, 200));
  m.AddImage(rec::ScreenImage(0, 0).Delay(0), Noise(320, 200, 1), true);
  m.Add(rec::CursorPosition(5, 6).Delay(40));
  m.AddImage(rec::ScreenImage(10, 10).Delay(33), Noise(50, 20, 2), false);
  m.AddMainSoundTrack(Bytes(5000, 'S'), 1);
  m.Add(rec::Bookmark("end").Delay(1000));
  return m;
}

// The parts of a movie file as the builder makes them.
struct Parts {
  Bytes data, actions;
};
Parts Split(const MovieBuilder& m) { return {qx::test::Gzip(m.Bdm(), 9), qx::test::Gzip(m.ActionBytes(), 9)}; }

}  // namespace

TEST(MovieFile, DecompressRoundTrip) {
  MovieBuilder m = SampleMovie();
  Parts p = Split(m);
  Bytes file = m.QXR();
  ASSERT_TRUE(WriteBytes(TestPath("movie.qxr"), file));

  QXRTail tail;
  ASSERT_TRUE(ReadQXRTail(TestPath("movie.qxr"), tail));
  EXPECT_EQ(tail.MovieLength(), 1073u);
  EXPECT_TRUE(tail.HasMDZO());
  EXPECT_TRUE(tail.HasBUSB());
  EXPECT_EQ(tail.BdmLength(), m.Bdm().size());
  EXPECT_EQ(tail.ActionOffset(), p.data.size());
  EXPECT_EQ(tail.ActionLength(), p.actions.size());

  ASSERT_TRUE(DecompressQXRFile(TestPath("movie.qxr"), TestPath("out.bdm")));
  Bytes bdm = ReadFile(TestPath("out.bdm"));
  EXPECT_EQ(bdm.size(), tail.BdmLength());
  EXPECT_TRUE(bdm == m.Bdm());
  EXPECT_TRUE(ReadFile(TestPath("out.bdm.tsc")) == p.actions);
  // gzip itself agrees that the side file is a complete gzip stream.
  EXPECT_EQ(qx::test::RunCapture("gzip -t " + TestPath("out.bdm.tsc")), 0);
}

TEST(MovieFile, IsGzipFile) {
  struct {
    const char* what;
    Bytes bytes;
    bool gzip;
  } cases[] = {{"magic", "\x1f\x8b", true},        {"magic and more", "\x1f\x8b\x08rest", true},
               {"second byte wrong", "\x1f\x8c", false}, {"one byte 1F", "\x1f", false},
               {"empty", "", false},              {"plain", "BMxx", false}};
  for (auto& c : cases) {
    ASSERT_TRUE(WriteBytes(TestPath("f"), c.bytes));
    qx::Error err;
    EXPECT_EQ(IsGzipFile(TestPath("f"), &err), c.gzip) << c.what;
    EXPECT_TRUE(err.Empty()) << c.what;
  }
  // A file that cannot be opened is no gzip file, and the caller learns why.
  qx::Error err;
  EXPECT_NO_THROW(EXPECT_FALSE(IsGzipFile(TestPath("missing"), &err)));
  EXPECT_EQ(err.Message(), "cannot open " + TestPath("missing") + ": No such file or directory");
}

// A table of tails and what the decompression makes of each.
TEST(MovieFile, TailTable) {
  MovieBuilder m = SampleMovie();
  Parts p = Split(m);
  const uint32_t bdmLen = static_cast<uint32_t>(m.Bdm().size());
  const uint32_t off = static_cast<uint32_t>(p.data.size());
  const uint32_t len = static_cast<uint32_t>(p.actions.size());
  const Bytes actionsRaw = m.ActionBytes();
  const Bytes sideTsc = "side action stream";
  const Bytes twoMembers = qx::test::Gzip(m.Bdm().substr(0, 1000)) + qx::test::Gzip(m.Bdm().substr(1000));
  using qx::test::Tail;
  struct Case {
    const char* what;
    Bytes file;
    bool hasTail;     // ReadQXRTail
    Bytes bdm;        // the bdm file afterwards
    bool tsc;         // a side file is made
    Bytes tscBytes;
    bool decompressed = true;
    std::string reason = "";  // DecompressQXRFile's reason when it answers false
  } cases[] = {
      {"valid", p.data + p.actions + Tail(7, bdmLen, off, len), true, m.Bdm(), true, p.actions},
      {"data part in two members", twoMembers + p.actions + Tail(7, bdmLen, static_cast<uint32_t>(twoMembers.size()), len),
       true, m.Bdm(), true, p.actions},
      {"no ELZO", p.data + p.actions + Tail(7, bdmLen, off, len, "MDZO", "BUSB", "ELZX"), false,
       // the reader passes bytes after the last member through
       m.Bdm() + actionsRaw + Tail(7, bdmLen, off, len, "MDZO", "BUSB", "ELZX"), true, sideTsc},
      {"ELZO without BUSB", p.data + p.actions + Tail(7, bdmLen, off, len, "MDZO", "XXXX"), true,
       m.Bdm() + actionsRaw + Tail(7, bdmLen, off, len, "MDZO", "XXXX"), true, p.actions},
      {"action offset past the end", p.data + p.actions + Tail(7, bdmLen, 1u << 30, len), true, m.Bdm(), false, ""},
      {"action length past the end", p.data + p.actions + Tail(7, bdmLen, off, len + 1), true, m.Bdm(), false, ""},
      {"action part over the tail", p.data + p.actions + Tail(7, bdmLen, off, len + 32), true, m.Bdm(), false, ""},
      // only the data part is inflated, and the file is never lengthened
      {"bdm length too large", p.data + p.actions + Tail(7, 0xFFFFFFF0u, off, len), true, m.Bdm(), true, p.actions},
      {"bdm length short", p.data + p.actions + Tail(7, 100, off, len), true, m.Bdm().substr(0, 100), true, p.actions},
      {"not gzip", "plain bytes", false, "", false, "", false, TestPath("case.qxr") + " is not a compressed movie file"},
      // the file is not there at all: an answer, not an exception
      {"missing movie file", "", false, "", false, "", false,
       "cannot open " + TestPath("case.qxr") + ": No such file or directory"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string movie = TestPath("case.qxr"), bdm = TestPath("case.bdm");
    ::unlink((bdm + ".tsc").c_str());
    ::unlink(bdm.c_str());
    ::unlink(movie.c_str());
    if (std::string(c.what) != "missing movie file") {
      ASSERT_TRUE(WriteBytes(movie, c.file));
    }
    ASSERT_TRUE(WriteBytes(movie + ".tsc", sideTsc));
    QXRTail t;
    EXPECT_EQ(ReadQXRTail(movie, t), c.hasTail);
    qx::Error err;
    bool ok = false;
    EXPECT_NO_THROW(ok = DecompressQXRFile(movie, bdm, &err));
    EXPECT_EQ(ok, c.decompressed);
    EXPECT_EQ(err.Message(), c.reason);
    if (!c.decompressed) {
      EXPECT_FALSE(Exists(bdm));
      EXPECT_FALSE(Exists(bdm + ".tsc"));
      continue;
    }
    EXPECT_TRUE(ReadFile(bdm) == c.bdm) << ReadFile(bdm).size() << " vs " << c.bdm.size();
    EXPECT_EQ(Exists(bdm + ".tsc"), c.tsc);
    if (c.tsc) {
      EXPECT_TRUE(ReadFile(bdm + ".tsc") == c.tscBytes);
    }
  }
}

TEST(MovieFile, NotGzipWritesNothing) {
  for (Bytes b : {Bytes(""), Bytes("\x1f"), Bytes("\x1f\x00rest", 6)}) {
    ASSERT_TRUE(WriteBytes(TestPath("m.qxr"), b));
    EXPECT_FALSE(DecompressQXRFile(TestPath("m.qxr"), TestPath("d.bdm")));
    EXPECT_FALSE(Exists(TestPath("d.bdm")));
  }
  QXRTail t;
  EXPECT_FALSE(ReadQXRTail(TestPath("missing.qxr"), t));
  ASSERT_TRUE(WriteBytes(TestPath("short"), "ELZO"));
  EXPECT_FALSE(ReadQXRTail(TestPath("short"), t));
}

TEST(MovieFile, DamagedDataPartKeepsWhatCameBefore) {
  MovieBuilder m;
  Bytes data;
  for (int i = 0; i < 4000; ++i) data += "payload line " + std::to_string(i) + "\n";
  m.AddData(data);
  m.Add(rec::MovieDescription(10, 10));
  Parts p = Split(m);
  // Flip bytes in the second half of the compressed data: the fast inflate
  // refuses it and the streaming reader keeps the part before the damage.
  Bytes bad = p.data;
  for (size_t i = bad.size() * 3 / 4; i < bad.size() * 3 / 4 + 16; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5A);
  Bytes file = bad + p.actions + qx::test::Tail(0, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(bad.size()),
                                               static_cast<uint32_t>(p.actions.size()));
  ASSERT_TRUE(WriteBytes(TestPath("bad.qxr"), file));
  ASSERT_TRUE(DecompressQXRFile(TestPath("bad.qxr"), TestPath("bad.bdm")));
  Bytes got = ReadFile(TestPath("bad.bdm"));
  EXPECT_LE(got.size(), data.size());
  // Inflate may pass a few damaged bytes before it sees the damage; all
  // before the damaged place is there.
  size_t same = 0;
  while (same < got.size() && got[same] == data[same]) ++same;
  EXPECT_GT(same, data.size() / 2);
  EXPECT_TRUE(ReadFile(TestPath("bad.bdm.tsc")) == p.actions);

  // Truncated: the data part ends early (the tail still points right).
  Bytes cut = p.data.substr(0, p.data.size() / 2);
  file = cut + p.actions + qx::test::Tail(0, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(cut.size()),
                                          static_cast<uint32_t>(p.actions.size()));
  ASSERT_TRUE(WriteBytes(TestPath("cut.qxr"), file));
  ASSERT_TRUE(DecompressQXRFile(TestPath("cut.qxr"), TestPath("cut.bdm")));
  got = ReadFile(TestPath("cut.bdm"));
  EXPECT_GT(got.size(), 0u);
  EXPECT_TRUE(got == data.substr(0, got.size()));
}

// A data part many times the copy buffer, in members that end at odd
// places: the bdm file holds what gzip itself makes of the data part, and
// a movie cut inside its last member keeps everything before the cut.
TEST(MovieFile, LargeDataPartInSeveralMembers) {
  std::mt19937 rng(11);
  Bytes data;
  while (data.size() < 3500000) {
    if (rng() % 3 == 0)
      for (int i = 0; i < 4000; ++i) data += static_cast<char>(rng());
    else
      data += "row " + std::to_string(data.size()) + " of a screen image\n";
  }
  Bytes members;
  const size_t cuts[] = {0, 1, 700001, 2999999, data.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i)
    members += qx::test::Gzip(data.substr(cuts[i], cuts[i + 1] - cuts[i]), 6);
  const Bytes actions = qx::test::Gzip(Bytes("action stream"), 9);
  auto movieOf = [&](const Bytes& part) {
    return part + actions +
           qx::test::Tail(0, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(part.size()),
                          static_cast<uint32_t>(actions.size()));
  };
  ASSERT_TRUE(WriteBytes(TestPath("big.qxr"), movieOf(members)));
  ASSERT_TRUE(WriteBytes(TestPath("big.gz"), members));
  ASSERT_EQ(qx::test::RunCapture("gzip -dc < " + TestPath("big.gz") + " > " + TestPath("big.gunzip")), 0);
  ASSERT_TRUE(ReadFile(TestPath("big.gunzip")) == data);
  ASSERT_TRUE(DecompressQXRFile(TestPath("big.qxr"), TestPath("big.bdm")));
  EXPECT_TRUE(ReadFile(TestPath("big.bdm")) == data) << ReadFile(TestPath("big.bdm")).size();
  EXPECT_TRUE(ReadFile(TestPath("big.bdm.tsc")) == actions);

  const Bytes cut = members.substr(0, members.size() - 50000);
  ASSERT_TRUE(WriteBytes(TestPath("bigcut.qxr"), movieOf(cut)));
  ASSERT_TRUE(DecompressQXRFile(TestPath("bigcut.qxr"), TestPath("bigcut.bdm")));
  const Bytes got = ReadFile(TestPath("bigcut.bdm"));
  EXPECT_GT(got.size(), cuts[3]);
  EXPECT_LT(got.size(), data.size());
  EXPECT_TRUE(got == data.substr(0, got.size()));
  EXPECT_TRUE(ReadFile(TestPath("bigcut.bdm.tsc")) == actions);
}

TEST(MovieFile, AppendActionsAndTail) {
  MovieBuilder m = SampleMovie();
  Parts p = Split(m);
  std::string movie = TestPath("w.qxr"), side = movie + ".tsc";
  ASSERT_TRUE(WriteBytes(movie, p.data));
  ASSERT_TRUE(WriteBytes(side, p.actions));
  ASSERT_TRUE(AppendActionsAndTail(movie, side, m.MovieLengthMs(), static_cast<uint32_t>(m.Bdm().size())));
  EXPECT_FALSE(Exists(side));
  EXPECT_TRUE(ReadFile(movie) == m.QXR());
  // gzip reads it as two members and ignores the tail.
  EXPECT_EQ(qx::test::RunCapture("gzip -dc < " + movie + " > " + TestPath("w.out") + "; test -s " + TestPath("w.out")), 0);
  EXPECT_TRUE(ReadFile(TestPath("w.out")) == m.Bdm() + m.ActionBytes());
  ASSERT_TRUE(DecompressQXRFile(movie, TestPath("w.bdm")));
  EXPECT_TRUE(ReadFile(TestPath("w.bdm")) == m.Bdm());

  // A side file that cannot be read leaves the movie as it was.
  ASSERT_TRUE(WriteBytes(movie, p.data));
  EXPECT_FALSE(AppendActionsAndTail(movie, TestPath("missing.tsc"), 0, 0));
  EXPECT_TRUE(ReadFile(movie) == p.data);
}

TEST(MovieFile, RewriteActionPartKeepsDataAndCutsAfterTail) {
  MovieBuilder m = SampleMovie();
  Parts p = Split(m);
  std::string movie = TestPath("r.qxr");
  ASSERT_TRUE(WriteBytes(movie, m.QXR()));
  QXRTail before;
  ASSERT_TRUE(ReadQXRTail(movie, before));

  MovieBuilder shorter;
  shorter.Add(rec::MovieDescription(320, 200));
  shorter.Add(rec::CursorPosition(1, 1).Delay(250));
  Bytes newActions = qx::test::Gzip(shorter.ActionBytes(), 9);
  ASSERT_LT(newActions.size(), p.actions.size());
  ASSERT_TRUE(WriteBytes(movie + ".tsc", newActions));
  ASSERT_TRUE(RewriteActionPart(movie, movie + ".tsc", 250));
  EXPECT_FALSE(Exists(movie + ".tsc"));

  Bytes file = ReadFile(movie);
  ASSERT_EQ(file.size(), p.data.size() + newActions.size() + 32);
  EXPECT_TRUE(file.substr(0, p.data.size()) == p.data);
  EXPECT_TRUE(file.substr(p.data.size(), newActions.size()) == newActions);
  QXRTail after;
  ASSERT_TRUE(ReadQXRTail(movie, after));
  EXPECT_EQ(after.MovieLength(), 250u);
  EXPECT_EQ(after.ActionLength(), newActions.size());
  EXPECT_EQ(after.ActionOffset(), before.ActionOffset());
  EXPECT_EQ(after.BdmLength(), before.BdmLength());
  EXPECT_TRUE(after.HasMDZO() && after.HasBUSB());

  // No tail: nothing is rewritten and the side file stays.
  ASSERT_TRUE(WriteBytes(TestPath("plain.qxr"), p.data));
  ASSERT_TRUE(WriteBytes(TestPath("plain.qxr.tsc"), newActions));
  EXPECT_FALSE(RewriteActionPart(TestPath("plain.qxr"), TestPath("plain.qxr.tsc"), 1));
  EXPECT_TRUE(ReadFile(TestPath("plain.qxr")) == p.data);
  EXPECT_TRUE(Exists(TestPath("plain.qxr.tsc")));
}

// A file-size limit stands in for a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

TEST(MovieFile, FailedWritesLeaveAUsableMovie) {
  MovieBuilder m = SampleMovie();
  Parts p = Split(m);
  std::string movie = TestPath("full.qxr");
  ASSERT_TRUE(WriteBytes(movie, m.QXR()));
  const Bytes original = ReadFile(movie);

  // A longer action part that does not fit: the old one and its tail are put back.
  Bytes longer = qx::test::Gzip(m.ActionBytes() + Bytes(20000, 'z'), 0);
  ASSERT_TRUE(WriteBytes(movie + ".tsc", longer));
  {
    FileSizeLimit limit(original.size());
    EXPECT_FALSE(RewriteActionPart(movie, movie + ".tsc", 5));
  }
  EXPECT_TRUE(ReadFile(movie) == original);
  EXPECT_TRUE(Exists(movie + ".tsc"));

  // Appending that fails leaves the data part alone and keeps the side file.
  ASSERT_TRUE(WriteBytes(movie, p.data));
  ASSERT_TRUE(WriteBytes(movie + ".tsc", p.actions));
  {
    FileSizeLimit limit(p.data.size() + 10);
    EXPECT_FALSE(AppendActionsAndTail(movie, movie + ".tsc", 1, 1));
  }
  EXPECT_TRUE(ReadFile(movie) == p.data);
  EXPECT_TRUE(ReadFile(movie + ".tsc") == p.actions);
}
