// Fuzz target: records, tables and area headers as a damaged or hostile
// area could hold them. Nothing may read outside what it is given.
// The input is read three ways: as records one after another, each framed
// by its own total size (+8), as a reader walks the ring; as a module and
// thread table; and as the start of a small area whose header describes
// its own geometry. Only an input that is the header of an older layout is
// converted, the one case that needs an area of the full layout-3 size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/journix_layout.h"

using namespace journix;

namespace {

// Touches every byte a view points at, so a string outside the record is
// caught where it is read.
size_t Touch(const RecordView& v) {
  size_t sum = 0;
  for (std::string_view s : {v.text, v.attrName, v.attrValue, v.rootName, v.keyPath, v.valueName, v.valueData})
    for (char c : s) sum += static_cast<unsigned char>(c);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  volatile size_t sink = 0;

  // Records back to back; a size that does not fit ends the walk with the
  // rest decoded as one record.
  for (size_t pos = 0; pos < size;) {
    uint32_t total = 0;
    if (size - pos >= 12) std::memcpy(&total, data + pos + rec::kTotalSize, 4);
    const size_t take = total >= 16 && total <= size - pos ? total : size - pos;
    // A copy of exactly the record's bytes, so a read past it is caught.
    std::vector<uint8_t> one(data + pos, data + pos + take);
    RecordView v;
    if (DecodeRecord(one, v)) sink = sink + Touch(v);
    pos += take;
  }

  if (size >= 4) {
    uint32_t used;
    std::memcpy(&used, data, 4);
    std::span<const uint8_t> table(bytes.data() + 4, size - 4);
    ModuleEntry m;
    (void)ReadModule(table, used, used % 64, m);  // only that it stays in bounds
    ThreadNameInTable(table, used, 7);
    std::vector<uint8_t> t(table.begin(), table.end());
    uint8_t count[4] = {}, usedField[4];
    std::memcpy(usedField, &used, 4);
    (void)NameThreadInTable(t, count, usedField, 7, "FuzzThread");  // only that it stays in bounds
  }

  // A small area: the input, at least a header's worth.
  std::vector<uint8_t> area(std::max<size_t>(size, 128), 0);
  std::memcpy(area.data(), data, size);
  Geometry g;
  if (ReadGeometry(area, g) && g.version >= 2) {
    for (uint32_t i = 0; i < kSlotCount; ++i) SlotString(area, g, i, slot::kNameCap, slot::kNameOff);
    uint32_t w, r, wrap;
    std::memcpy(&w, area.data() + g.ringHeader + 8, 4);
    std::memcpy(&r, area.data() + g.ringHeader + 12, 4);
    std::memcpy(&wrap, area.data() + g.ringHeader + 16, 4);
    (void)RecordInFilledPart(w, r, wrap, g.ringSize, OldestAt(w, r, wrap), 64);  // only that it stays in bounds
  }

  // Conversion of a header that says layout 1 or 2, in an area of the size it
// needs (the one costly step, kept to the inputs that ask for it).
  uint32_t version = 0;
  if (size >= 12) std::memcpy(&version, data + 8, 4);
  if (size >= 128 && (version == 1 || version == 2)) {
    static std::vector<uint8_t> big(kLayout3.totalSize);
    static size_t dirty = big.size();
    std::memset(big.data(), 0, dirty);
    std::memcpy(big.data(), data, std::min(size, big.size()));
    Geometry old;
    if (ReadGeometry(big, old)) {
      bool newBase;
      (void)ConvertToLayout3(big, &newBase, nullptr);
      dirty = big.size();
    } else {
      dirty = std::min(size, big.size());
    }
  }
  return 0;
}
