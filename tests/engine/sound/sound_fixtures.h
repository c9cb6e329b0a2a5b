#pragma once
// Fixture builders for the sound tests: WAVE files written byte by byte
// (not through the editor), tones from sox/lame, and peer checks with
// ffprobe, soxi and mpg123.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/paths.h"
#include "tests/support/test_env.h"

namespace qx::sound::testing {

// The names in the private temporary folder, "." and ".." left out.
inline std::set<std::string> TempFolderEntries() {
  std::set<std::string> names;
  DIR* d = opendir(paths::PrivateTempDir().c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
  closedir(d);
  return names;
}

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
inline uint32_t Get32(const std::string& s, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + off, 4);
  return v;
}
inline uint16_t Get16(const std::string& s, size_t off) {
  uint16_t v = 0;
  std::memcpy(&v, s.data() + off, 2);
  return v;
}

inline std::string Chunk(const char* id, const std::string& body) {
  std::string s(id, 4);
  Put32(s, static_cast<uint32_t>(body.size()));
  return s + body;
}

// A 16-byte PCM fmt body.
inline std::string FmtBody(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits,
                           uint16_t blockAlign = 0, uint32_t avg = 0) {
  if (!blockAlign) blockAlign = static_cast<uint16_t>(ch * bits / 8);
  if (!avg) avg = rate * blockAlign;
  std::string s;
  Put16(s, tag);
  Put16(s, ch);
  Put32(s, rate);
  Put32(s, avg);
  Put16(s, blockAlign);
  Put16(s, bits);
  return s;
}

// RIFF/WAVE with the given chunks, RIFF size = file size - 8.
inline std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  Put32(s, static_cast<uint32_t>(chunks.size() + 4));
  return s + "WAVE" + chunks;
}

inline std::string PcmWave(uint16_t ch, uint32_t rate, uint16_t bits, const std::string& data,
                           const std::string& after = {}) {
  return Riff(Chunk("fmt ", FmtBody(1, ch, rate, bits)) + Chunk("data", data) + after);
}

inline std::string Samples16(const std::vector<int16_t>& v) {
  std::string s;
  for (int16_t x : v) Put16(s, static_cast<uint16_t>(x));
  return s;
}
inline std::vector<int16_t> To16(const std::string& bytes) {
  std::vector<int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

// Frame k of a ramp that differs in every frame and channel.
inline std::string Ramp16(size_t frames, uint16_t ch) {
  std::string s;
  for (size_t j = 0; j < frames; ++j)
    for (uint16_t c = 0; c < ch; ++c) Put16(s, static_cast<uint16_t>((j * 7 + c * 1000) & 0xFFFF));
  return s;
}

inline std::string Sh(const std::string& cmd) {
  std::string out;
  int rc = qx::test::RunCapture(cmd, &out);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

// Runs fn while no file of this process may grow past `bytes` (writes
// beyond fail with EFBIG, for root too).
template <class Fn>
void WithFileSizeLimit(rlim_t bytes, Fn fn) {
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ign, &old);
  rlimit lim{}, saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  lim.rlim_cur = bytes;
  lim.rlim_max = saved.rlim_max;
  setrlimit(RLIMIT_FSIZE, &lim);
  fn();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
}

// Byte-for-byte equality that reports sizes and the first difference
// instead of dumping binary data.
inline ::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size()
                                       << ", first difference at " << i;
}

// "rate channels bits samples" as soxi reads them.
inline std::string Soxi(const std::string& path) {
  std::string r;
  for (const char* o : {"-r", "-c", "-b", "-s"}) {
    std::string v = Sh(std::string("soxi ") + o + " '" + path + "'");
    while (!v.empty() && (v.back() == '\n')) v.pop_back();
    r += (r.empty() ? "" : " ") + v;
  }
  return r;
}

// "pos size" of every packet ffprobe sees.
struct Packet {
  long long pos, size;
  bool operator==(const Packet&) const = default;
};
inline std::vector<Packet> FfprobePackets(const std::string& path) {
  std::string out = Sh("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size "
                        "-of default=nw=1 '" + path + "'");
  std::vector<Packet> v;
  std::istringstream in(out);
  std::string line;
  long long size = -1;
  while (std::getline(in, line)) {
    if (line.rfind("size=", 0) == 0) size = std::stoll(line.substr(5));
    if (line.rfind("pos=", 0) == 0) v.push_back({std::stoll(line.substr(4)), size});
  }
  return v;
}

// The length in seconds ffprobe gives the file (from its info frame when
// there is one).
inline double FfprobeSeconds(const std::string& path) {
  return std::atof(Sh("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
}

// mpg123 and ffmpeg decode the whole file without a complaint.
inline void ExpectDecodesCleanly(const std::string& path) {
  std::string out;
  int rc = qx::test::RunCapture("mpg123 -t '" + path + "'", &out);
  EXPECT_EQ(rc, 0) << out;
  // Joined files keep the later files' info frames inside the stream, which
  // mpg123 notes as a "Frankenstein" stream (and decodes whole).
  std::istringstream lines(out);
  std::string kept, line;
  while (std::getline(lines, line))
    if (line.find("Frankenstein") == std::string::npos) kept += line + "\n";
  out = kept;
  for (const char* bad : {"Illegal", "resync", "Skipped", "rror", "arning", "Junk", "Cannot", "off by"})
    EXPECT_EQ(out.find(bad), std::string::npos) << path << ": " << out;
  rc = qx::test::RunCapture("ffmpeg -v error -i '" + path + "' -f null -", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "") << path;
}

}  // namespace qx::sound::testing
