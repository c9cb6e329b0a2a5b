#pragma once
// Statistics mode: the capture device's statistics file (".stt": one
// record per drawing operation it saw) counted, summed up for the "Result"
// box and turned into a tab-separated table (".txt").
#include <array>
#include <cstdint>
#include <string>

namespace qx::recorder {

// 0..14 for the fifteen standard raster operations in their double-byte
// form (0xCCCC SRCCOPY ... 0xFFFF WHITENESS), 15 for anything else.
[[nodiscard]] int RopIndex(uint32_t rop4);
const char* RopName(int index);  // "SRCCOPY" ... "UNKNOWN"

struct StatCounts {
  uint64_t total = 0;
  uint64_t copyBits = 0, copyBitsScreen = 0;
  uint64_t bitBlt = 0, bitBltScreen = 0, bitBltSolid = 0;
  std::array<uint64_t, 16> rop{};
  uint64_t lineTo = 0, lineToSolid = 0;
};

// First pass. False when the file cannot be opened. Reading ends at an
// unknown kind or at a record cut short by the end of the file (not counted).
[[nodiscard]] bool CountStatistics(const std::string& sttFile, StatCounts& out);
// The "Result" text, every line ended by a line break.
std::string StatisticsSummary(const StatCounts& c);
// The table's name: the statistics file's with its last three characters
// replaced by "txt".
std::string StatisticsTableName(const std::string& sttFile);
// Second pass: the header line, one line per record, two empty lines and
// the summary. False when either file cannot be opened.
[[nodiscard]] bool WriteStatisticsTable(const std::string& sttFile, const std::string& summary);
// After a statistics recording (the "Get Stat" button): counts, shows the
// "Result" box (owner the main window) and writes the table. Nothing is
// shown or written when the statistics file cannot be opened.
void ShowStatistics(const std::string& sttFile, void* owner);

}  // namespace qx::recorder
