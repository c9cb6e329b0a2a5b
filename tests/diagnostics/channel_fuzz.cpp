// Fuzz target: records, tables and area headers as a damaged or hostile
// area could hold them. Nothing may read outside what it is given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/journix_layout.h"

using namespace journix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  RecordView v;
  DecodeRecord(bytes, v);

  if (size >= 4) {
    uint32_t used;
    std::memcpy(&used, data, 4);
    std::span<const uint8_t> table(bytes.data() + 4, size - 4);
    ModuleEntry m;
    ReadModule(table, used, used % 64, m);
    ThreadNameInTable(table, used, 7);
    std::vector<uint8_t> t(table.begin(), table.end());
    uint8_t count[4] = {}, usedField[4];
    std::memcpy(usedField, &used, 4);
    NameThreadInTable(t, count, usedField, 7, "FuzzThread");
  }

  // The input as the start of a layout-2 or -3 area.
  static std::vector<uint8_t> area(kLayout3.totalSize);
  std::memset(area.data(), 0, area.size());
  std::memcpy(area.data(), data, std::min(size, area.size()));
  Geometry g;
  if (ReadGeometry(area, g) && g.version >= 2) {
    for (uint32_t i = 0; i < kSlotCount; ++i) SlotString(area, g, i, slot::kNameCap, slot::kNameOff);
    uint32_t w, r, wrap;
    std::memcpy(&w, area.data() + g.ringHeader + 8, 4);
    std::memcpy(&r, area.data() + g.ringHeader + 12, 4);
    std::memcpy(&wrap, area.data() + g.ringHeader + 16, 4);
    RecordInFilledPart(w, r, wrap, g.ringSize, OldestAt(w, r, wrap), 64);
  }
  bool newBase;
  ConvertToLayout3(area, &newBase, nullptr);
  return 0;
}
