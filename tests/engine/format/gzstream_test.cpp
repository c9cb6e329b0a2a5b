/*
 * Tests TgzStream as a reader and as a writer. The reader must join gzip members, pass through
 * bytes that are not gzip, stop cleanly on a truncated file and report a damaged trailer. It must
 * also seek, starting over for a backward seek. The writer is driven in several zlib modes with
 * and without a ring, from two threads, with tiny rings, on a full device and with a sync
 * interval. Every file written is checked by the gzip tool itself, by zlib's inflate or by reading
 * it back through TgzStream.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <random>
#include <thread>

#include "engine/format/gzstream.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using namespace qx::engine;
using qx::test::Bytes;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteBytes;

namespace {

// Reads until Read returns 0 at the end or -1 on an error, and stores that last value in *last so
// tests can tell a clean end from an error.
Bytes ReadAll(TgzStream& s, int64_t* last = nullptr) {
  Bytes out;
  char buf[7000];  // odd size: reads end inside members
  int64_t n;
  while ((n = s.Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  if (last) *last = n;
  return out;
}

// About one byte in 16 is random and the rest follow a 23-letter cycle, so zlib compresses the
// data but cannot reduce it to a trivial run.
Bytes Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n, '\0');
  // Compressible but not trivial.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(rng() % 16 == 0 ? rng() : 'a' + i % 23);
  return b;
}

// gzip itself must accept the file and give back exactly `want`.
void ExpectGzipHolds(const std::string& file, const Bytes& want) {
  // RunCapture returns the command's exit status; gzip -t exits 0 only if every member and its
  // trailer check out, and cmp exits 0 only if the output is identical.
  EXPECT_EQ(qx::test::RunCapture("gzip -t " + file), 0);
  ASSERT_TRUE(WriteBytes(TestPath("want.bin"), want));
  EXPECT_EQ(qx::test::RunCapture("gzip -dc < " + file + " | cmp - " + TestPath("want.bin")), 0);
}

}  // namespace

TEST(GzStream, ReadingRules) {
  Bytes a = Pattern(100000, 1), b = Pattern(5000, 2);
  struct {
    const char* what;
    Bytes file;
    Bytes want;
    int64_t last;  // the read that ends it
  } cases[] = {
      {"one member", qx::test::Gzip(a), a, 0},
      {"members one after the other", qx::test::Gzip(a) + qx::test::Gzip(b, 1), a + b, 0},
      {"bytes after the last member pass through", qx::test::Gzip(a) + "ELZO tail", a + "ELZO tail", 0},
      {"a lone 1F after a member", qx::test::Gzip(b) + "\x1f", b + "\x1f", 0},
      {"not gzip at all", "plain bytes", "plain bytes", 0},
      {"empty", "", "", 0},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(WriteBytes(TestPath("r.gz"), c.file));
    TgzStream s(TestPath("r.gz"), "rb");
    ASSERT_TRUE(s.IsOpen());
    int64_t last = 99;
    EXPECT_TRUE(ReadAll(s, &last) == c.want) << c.what;
    EXPECT_EQ(last, c.last) << c.what;
  }
  // Truncated: what could be inflated, then the end.
  Bytes gz = qx::test::Gzip(a);
  ASSERT_TRUE(WriteBytes(TestPath("t.gz"), gz.substr(0, gz.size() / 2)));
  TgzStream t(TestPath("t.gz"), "rb");
  int64_t last = 99;
  Bytes got = ReadAll(t, &last);
  EXPECT_EQ(last, 0);
  EXPECT_GT(got.size(), a.size() / 4);
  EXPECT_TRUE(got == a.substr(0, got.size()));
  // A damaged trailer: the data, then an error.
  Bytes badCrc = gz;
  // A gzip trailer is the CRC-32 and then the length, 4 bytes each, so size-6 is the third byte of
  // the CRC. All the data is delivered first and only the final read returns -1.
  badCrc[badCrc.size() - 6] ^= 0x40;
  ASSERT_TRUE(WriteBytes(TestPath("c.gz"), badCrc));
  TgzStream c(TestPath("c.gz"), "rb");
  got = ReadAll(c, &last);
  EXPECT_EQ(last, -1);
  EXPECT_TRUE(got == a);

  // A file that cannot be opened reports IsOpen false and returns -1 from Read.
  TgzStream missing(TestPath("missing.gz"), "rb");
  EXPECT_FALSE(missing.IsOpen());
  char x;
  EXPECT_EQ(missing.Read(&x, 1), -1);
}

TEST(GzStream, SeekingWhileReading) {
  Bytes a = Pattern(300000, 3);
  ASSERT_TRUE(WriteBytes(TestPath("s.gz"), qx::test::Gzip(a)));
  TgzStream s(TestPath("s.gz"), "rb");
  char buf[16];
  // Seeking from the end is not supported. The backward seek from 250016 by 200000 lands on 50016
  // by decompressing again from the start. A seek past the end succeeds but the next read gives 0,
  // and a negative absolute position gives -1.
  EXPECT_EQ(s.Seek(0, soFromEnd), -1);
  EXPECT_EQ(s.Seek(250000, soFromBeginning), 250000);
  ASSERT_EQ(s.Read(buf, 16), 16);
  EXPECT_TRUE(Bytes(buf, 16) == a.substr(250000, 16));
  EXPECT_EQ(s.Seek(-200000, soFromCurrent), 50016);  // backward: starts over
  ASSERT_EQ(s.Read(buf, 16), 16);
  EXPECT_TRUE(Bytes(buf, 16) == a.substr(50016, 16));
  EXPECT_EQ(s.Position(), 50032);
  EXPECT_EQ(s.Seek(400000, soFromBeginning), 400000);  // past the end
  EXPECT_EQ(s.Read(buf, 16), 0);
  EXPECT_EQ(s.Seek(-5, soFromBeginning), -1);

  // A file that is not gzip seeks as the file itself.
  ASSERT_TRUE(WriteBytes(TestPath("plain"), a));
  TgzStream p(TestPath("plain"), "rb");
  EXPECT_EQ(p.Seek(123456, soFromBeginning), 123456);
  ASSERT_EQ(p.Read(buf, 16), 16);
  EXPECT_TRUE(Bytes(buf, 16) == a.substr(123456, 16));
}

TEST(GzStream, WriteModesGiveGzipFiles) {
  Bytes a = Pattern(200000, 4);
  // Modes are zlib gzopen strings: a level digit, with f for filtered and h for Huffman-only
  // strategy. Each mode runs with ring sizes 0 and 1000.
  for (const char* mode : {"wb9", "wb", "wb4f", "wb1h", "wb0"}) {
    for (int32_t buffers : {0, 1000}) {
      std::string file = TestPath("m.gz");
      {
        TgzStream s(file, mode, buffers);
        ASSERT_TRUE(s.IsOpen()) << mode;
        for (size_t i = 0; i < a.size(); i += 30000)
          ASSERT_EQ(s.Write(a.data() + i, static_cast<int64_t>(std::min<size_t>(30000, a.size() - i))),
                    static_cast<int64_t>(std::min<size_t>(30000, a.size() - i)));
        EXPECT_TRUE(s.Close()) << mode;
      }
      ExpectGzipHolds(file, a);
      TgzStream back(file, "rb");
      EXPECT_TRUE(ReadAll(back) == a) << mode;
    }
  }
}

TEST(GzStream, RingWritesLargerThanTheRingFromTwoThreads) {
  // A ring of 10,000 bytes; each thread writes 3 MB in blocks of up to 40 KB
  // that carry the thread's mark and a sequence number.
  std::string file = TestPath("ring.gz");
  constexpr int kBlocks = 150;
  // Each block has a 16-byte head, "<thread:seq:len" padded with dots to 15 bytes and closed by
  // '>', followed by the thread's letter. Lengths run from 16 to 40015 bytes, so most blocks are
  // larger than the 10000-byte ring.
  auto block = [](int thread, int seq) {
    size_t len = 16 + (static_cast<size_t>(seq) * 7919 + static_cast<size_t>(thread) * 131) % 40000;
    Bytes b(len, static_cast<char>('A' + thread));
    std::string head = "<" + std::to_string(thread) + ":" + std::to_string(seq) + ":" + std::to_string(len);
    head.resize(15, '.');
    b.replace(0, 15, head);
    b[15] = '>';
    return b;
  };
  {
    TgzStream s(file, "wb4f", 1000);
    ASSERT_TRUE(s.IsOpen());
    auto writer = [&](int thread) {
      for (int i = 0; i < kBlocks; ++i) {
        Bytes b = block(thread, i);
        ASSERT_EQ(s.Write(b.data(), static_cast<int64_t>(b.size())), static_cast<int64_t>(b.size()));
      }
    };
    std::thread t1(writer, 0), t2(writer, 1);
    t1.join();
    t2.join();
    // Destroyed right after the writes: the file must hold everything.
  }
  ASSERT_EQ(qx::test::RunCapture("gzip -t " + file), 0);
  ASSERT_EQ(qx::test::RunCapture("gzip -dc < " + file + " > " + TestPath("ring.out")), 0);
  Bytes out = ReadFile(TestPath("ring.out"));
  size_t pos = 0;
  int next[2] = {0, 0};
  while (pos < out.size()) {
    // out[pos+1] is the thread digit after '<'. Each block must appear whole and in its thread's
    // sequence order, with nothing between blocks.
    int thread = out[pos + 1] - '0';
    ASSERT_TRUE(thread == 0 || thread == 1) << "at " << pos;
    Bytes want = block(thread, next[thread]++);
    ASSERT_TRUE(out.compare(pos, want.size(), want) == 0) << "block " << next[thread] - 1 << " of " << thread;
    pos += want.size();
  }
  EXPECT_EQ(next[0], kBlocks);
  EXPECT_EQ(next[1], kBlocks);
}

TEST(GzStream, TinyRingWrapsCorrectly) {
  // Ring of 10 bytes; writes of every size around it.
  Bytes a = Pattern(50000, 5);
  std::string file = TestPath("tiny.gz");
  {
    TgzStream s(file, "wb9", 1);
    std::mt19937 rng(9);
    size_t pos = 0;
    while (pos < a.size()) {
      // Writes of 0 to 24 bytes, including empty ones, straddle the 10-byte ring in every possible
      // way. The position must track the total after each write.
      size_t n = std::min<size_t>(a.size() - pos, rng() % 25);
      ASSERT_EQ(s.Write(a.data() + pos, static_cast<int64_t>(n)), static_cast<int64_t>(n));
      pos += n;
      EXPECT_EQ(s.Seek(0, soFromCurrent), static_cast<int64_t>(pos));
    }
    // In write mode only a zero seek from the current position works; a seek to the start or a
    // forward seek gives -1.
    EXPECT_EQ(s.Seek(0, soFromBeginning), -1);
    EXPECT_EQ(s.Seek(10, soFromCurrent), -1);
    EXPECT_TRUE(s.Close());
    EXPECT_EQ(s.Write("x", 1), 0);  // closed
  }
  ExpectGzipHolds(file, a);
}

TEST(GzStream, WrittenSizeTrailsTheData) {
  std::string file = TestPath("w.gz");
  // The written size starts at 0 and is above 0 after a 4 MB write. It never exceeds the final
  // file size, and it is -1 after Close and for a stream that never opened.
  TgzStream s(file, "wb1", 0);
  EXPECT_EQ(s.GetWrittenSize(), 0);
  Bytes a = Pattern(4000000, 6);
  EXPECT_EQ(s.Write(a.data(), static_cast<int64_t>(a.size())), static_cast<int64_t>(a.size()));
  int64_t w = s.GetWrittenSize();
  EXPECT_GT(w, 0);
  EXPECT_TRUE(s.Close());
  EXPECT_LE(w, static_cast<int64_t>(ReadFile(file).size()));
  EXPECT_EQ(s.GetWrittenSize(), -1);
  TgzStream missing(TestPath("no/such/dir/x.gz"), "wb9", 0);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.GetWrittenSize(), -1);
  EXPECT_EQ(missing.Write("x", 1), 0);
}

TEST(GzStream, FullDiskIsReportedAtClose) {
  Bytes a = Pattern(3000000, 7);
  for (int32_t buffers : {0, 1600}) {
    // On Linux /dev/full opens, but every write to it fails with ENOSPC. The Write results are
    // ignored, and Close must report the failure. Failed and a repeated Close keep that answer.
    TgzStream s("/dev/full", "wb1", buffers);
    ASSERT_TRUE(s.IsOpen());
    for (int i = 0; i < 3; ++i) (void)s.Write(a.data(), static_cast<int64_t>(a.size()));  // the ring takes it all
    EXPECT_FALSE(s.Close()) << buffers;
    EXPECT_TRUE(s.Failed());
    EXPECT_FALSE(s.Close());  // the answer stays
  }
  // Even a small write that only fails when the trailer is flushed.
  TgzStream small("/dev/full", "wb9", 1000);
  // Three bytes fit in the buffers, so the failure only shows when Close flushes them and the
  // trailer.
  EXPECT_EQ(small.Write("abc", 3), 3);
  EXPECT_FALSE(small.Close());
}

// With a sync interval what a ring stream took reaches the file while it
// stays open: gzip's reader gets every byte before the member ends. The
// failure of a write says why.
TEST(GzStream, SyncIntervalPutsTheDataOnDiskWhileOpen) {
  const std::string file = TestPath("sync.gz");
  // The ring, 160000 units, is far larger than the 300000 bytes written, so the data reaches the
  // file only through the sync interval.
  TgzStream s(file, "wb4f", 160000);
  s.SetSyncInterval(200);
  const Bytes a = Pattern(300000, 8);
  ASSERT_EQ(s.Write(a.data(), static_cast<int64_t>(a.size())), static_cast<int64_t>(a.size()));
  // Inflates the file as it stands, using the gzip wrapper (16 + MAX_WBITS) and Z_SYNC_FLUSH. The
  // loop stops on any result other than Z_OK, such as the buffer error at the end of input inside
  // an unfinished member, so flushed data is returned even before the trailer is written.
  auto onDisk = [&] {
    const std::string in = ReadFile(file);
    Bytes out;
    z_stream z{};
    if (in.empty() || inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_SYNC_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    return out;
  };
  EXPECT_TRUE(qx::test::WaitUntil([&] { return onDisk() == a; }, 20000));
  EXPECT_TRUE(s.Close());
  ExpectGzipHolds(file, a);

  // FailureText stays empty until a write fails, then holds the system's message for ENOSPC.
  TgzStream full("/dev/full", "wb1", 1000);
  full.SetSyncInterval(50);
  EXPECT_EQ(full.FailureText(), "");
  EXPECT_EQ(full.Write("abc", 3), 3);
  EXPECT_FALSE(full.Close());
  EXPECT_EQ(full.FailureText(), "No space left on device");
}
