// Statistics mode: counting and tabulating the capture device's records.
#include "recorder/core/statistics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "diagnostics/log.h"
#include "platform/ui/ui.h"

namespace qx::recorder {

namespace {

constexpr uint32_t kRops[15] = {0xCCCC, 0xEEEE, 0x8888, 0x6666, 0x4444, 0x3333, 0x1111, 0xC0C0,
                                0xBBBB, 0xF0F0, 0xFBFB, 0x5A5A, 0x5555, 0x0000, 0xFFFF};
constexpr const char* kRopNames[16] = {"SRCCOPY",   "SRCPAINT",   "SRCAND",    "SRCINVERT", "SRCERASE", "NOTSRCCOPY",
                                       "NOTSRCERASE", "MERGECOPY", "MERGEPAINT", "PATCOPY",  "PATPAINT", "PATINVERT",
                                       "DSTINVERT", "BLACKNESS",  "WHITENESS", "UNKNOWN"};

// Copies the bytes out with memcpy, so a field may sit at any offset, not only an aligned one; the
// value is read in the host's byte order.
template <class T>
T At(const uint8_t* p, size_t off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

// Whole record length for each kind byte. Kind 1 is 32 bytes, 2 is 41 and 3 is 39. The 0 for any
// other kind makes Next stop reading.
size_t RecordSize(uint8_t kind) { return kind == 1 ? 32 : kind == 2 ? 41 : kind == 3 ? 39 : 0; }

// Reads the next whole record; false at the end, at an unknown kind or at
// a record cut short.
[[nodiscard]] bool Next(std::ifstream& in, std::vector<uint8_t>& rec) {
  // peek does not consume the byte, so the kind byte is read again as rec[0], which the callers
  // switch on.
  const int kind = in.peek();
  if (kind == std::char_traits<char>::eof()) return false;
  const size_t n = RecordSize(static_cast<uint8_t>(kind));
  if (n == 0) return false;
  rec.resize(n);
  // A short read at the end of the file fails the stream, so a cut-short record is dropped rather
  // than counted.
  return static_cast<bool>(in.read(reinterpret_cast<char*>(rec.data()), static_cast<std::streamsize>(n)));
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 255 characters is truncated by vsnprintf; the fields formatted here are much
// shorter.
std::string Format(const char* fmt, ...) {
  char b[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  return b;
}

}  // namespace

// Linear search over kRops, whose order matches kRopNames: 0xCCCC gives 0 ("SRCCOPY"), and an
// unlisted 0x1234 gives 15.
int RopIndex(uint32_t rop4) {
  for (int i = 0; i < 15; ++i)
    if (kRops[i] == rop4) return i;
  return 15;
}

// An out-of-range index such as -1 or 16 falls back to 15, "UNKNOWN".
const char* RopName(int index) { return kRopNames[index >= 0 && index < 16 ? index : 15]; }

bool CountStatistics(const std::string& sttFile, StatCounts& c) {
  // Cleared first, so the counts are zero when the file cannot be opened and nothing carries over
  // from an earlier call.
  c = StatCounts{};
  std::ifstream in(sttFile, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> r;
  while (Next(in, r)) {
    ++c.total;
    const uint8_t* p = r.data();
    switch (p[0]) {
      case 1:
        ++c.copyBits;
        c.copyBitsScreen += p[1] != 0;
        break;
      case 2:
        ++c.bitBlt;
        c.bitBltScreen += p[1] != 0;
        // Counted as solid only when the flag byte p[3] is set and the colour word at offset 4 is
        // not 0xFFFFFFFF.
        c.bitBltSolid += p[3] != 0 && At<uint32_t>(p, 4) != 0xFFFFFFFFu;
        ++c.rop[RopIndex(At<uint32_t>(p, 8))];
        break;
      case 3:
        ++c.lineTo;
        // LineTo keeps its flag at byte 1 and its colour at byte 2.
        c.lineToSolid += p[1] != 0 && At<uint32_t>(p, 2) != 0xFFFFFFFFu;
        break;
    }
  }
  return true;
}

std::string StatisticsSummary(const StatCounts& c) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  std::string s;
  s += "Total: " + n(c.total) + "\n";
  s += "CopyBits: " + n(c.copyBits) + "\n";
  s += "  Screen2Screen: " + n(c.copyBitsScreen) + "\n";
  s += "BitBlt: " + n(c.bitBlt) + "\n";
  s += "  Screen2Screen: " + n(c.bitBltScreen) + "\n";
  s += "  Solid Brush: " + n(c.bitBltSolid) + "\n";
  s += "  ROP4: \n";
  // Only the ROP counts that are not zero are listed, so "ROP4:" may stand with no lines under it.
  for (int i = 0; i < 16; ++i)
    if (c.rop[i]) s += std::string("    ") + kRopNames[i] + ": " + n(c.rop[i]) + "\n";
  s += "LineTo: " + n(c.lineTo) + "\n";
  s += "  Solid Brush: " + n(c.lineToSolid) + "\n";
  return s;
}

std::string StatisticsTableName(const std::string& sttFile) {
  // "rec.stt" becomes "rec.txt"; a name of fewer than three characters becomes just "txt".
  return sttFile.substr(0, sttFile.size() >= 3 ? sttFile.size() - 3 : 0) + "txt";
}

bool WriteStatisticsTable(const std::string& sttFile, const std::string& summary) {
  // The statistics file is opened first, so no table is created when it is missing.
  std::ifstream in(sttFile, std::ios::binary);
  if (!in) return false;
  const std::string table = StatisticsTableName(sttFile);
  std::remove(table.c_str());
  std::ofstream out(table, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "Highword time\tLowword time\tLowword time dec\tOperation\tSource\tIs Brush\tBrush color if solid\trop4\trop4 "
         "name\tr.left\tr.top\tr.right\tr.bottom\tProcess handle\tScreen was changed\t\n";
  std::vector<uint8_t> r;
  while (Next(in, r)) {
    const uint8_t* p = r.data();
    // Offsets of time, rectangle, process and changed byte by kind.
    size_t time = 3, rect = 11, process = 27, changed = 31;
    // Each layout ends with the changed byte as the record's last byte: kind 1 ends at 31 of 32,
    // kind 2 at 40 of 41, kind 3 at 38 of 39. The time is a low word followed by a high word.
    if (p[0] == 2) time = 12, rect = 20, process = 36, changed = 40;
    if (p[0] == 3) time = 10, rect = 18, process = 34, changed = 38;
    const uint32_t low = At<uint32_t>(p, time), high = At<uint32_t>(p, time + 4);
    std::string line = Format("%08X\t%08X\t%10u\t", high, low, low);
    std::string op, source, brush, colour, rop, ropName;
    if (p[0] == 1) {
      op = "CopyBits";
      source = p[1] ? "screen" : "memory";
    } else if (p[0] == 2) {
      op = "BitBlt";
      source = p[1] ? "screen" : "memory";
      if (p[3]) brush = "yes", colour = Format("%08X", At<uint32_t>(p, 4));
      rop = Format("%08X", At<uint32_t>(p, 8));
      ropName = RopName(RopIndex(At<uint32_t>(p, 8)));
    } else {
      op = "LineTo";
      if (p[1]) brush = "yes", colour = Format("%08X", At<uint32_t>(p, 2));
      // LineTo's rop4 sits at offset 6 and gets no name column.
      rop = Format("%08X", At<uint32_t>(p, 6));
    }
    // All six columns are always written, so the empty ones keep the later columns in place.
    for (const auto& col : {op, source, brush, colour, rop, ropName}) line += col + "\t";
    for (int i = 0; i < 4; ++i) line += std::to_string(At<int32_t>(p, rect + 4 * i)) + "\t";
    line += std::to_string(At<uint32_t>(p, process)) + "\t";
    line += std::string(p[changed] ? "yes" : "") + "\t\n";
    out << line;
  }
  // The stream is closed before it is tested, so a failed final flush shows in the result.
  out << "\n\n" << summary;
  out.close();
  return static_cast<bool>(out);
}

void ShowStatistics(const std::string& sttFile, void* owner) {
  StatCounts c;
  if (!CountStatistics(sttFile, c)) return;
  const std::string summary = StatisticsSummary(c);
  ui::MessageBoxRequest req;
  req.text = summary;
  req.caption = "Result";
  req.buttons = ui::Buttons::Ok;
  req.owner = owner;
  ui::MessageBox(req);
  // The box has already been shown when the table fails; the failure is only logged.
  if (!WriteStatisticsTable(sttFile, summary)) LogError("%s cannot write %s", QX_FUNC, sttFile.c_str());
}

}  // namespace qx::recorder
