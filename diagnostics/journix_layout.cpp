/*
 * Defines the byte layout of the shared channel area and the functions that read and write it: a
 * header with the geometry, 21 client slots and a ring of records. Each slot has fixed-capacity
 * string fields plus module and thread tables. ReadGeometry validates the header's offsets before
 * anything indexes through them. SlotStart and SlotField re-check every derived range and return
 * an empty span rather than reach outside the area. DecodeRecord checks records against per-type
 * minimum sizes, and ConvertToLayout3 upgrades a layout-1 or layout-2 area in place by building a
 * fresh layout-3 image and copying the live contents into it.
 */
#include "diagnostics/journix_layout.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/common/bytes.h"
#include "platform/timer/clock.h"

namespace journix {
namespace {

uint32_t U32(std::span<const uint8_t> b, size_t off) { return qx::ReadLE<uint32_t>(b, off); }
void PutU32(std::span<uint8_t> b, size_t off, uint32_t v) {
  (void)qx::WriteLE<uint32_t>(b, off, v);  // LayOut checks the area's size first
}

// A zero-terminated string starting at `off` inside `b`; false when no
// terminator lies inside.
bool TerminatedAt(std::span<const uint8_t> b, size_t off, std::string_view& out) {
  // The search stops at the span's end, so a string with no terminator before the end of the
  // record or table is rejected rather than read past.
  if (off >= b.size()) return false;
  const auto* p = b.data() + off;
  const void* z = std::memchr(p, 0, b.size() - off);
  if (!z) return false;
  out = std::string_view(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(static_cast<const uint8_t*>(z) - p));
  return true;
}

}  // namespace

const LayoutNumbers& NumbersFor(uint32_t version) {
  // Every version below 3, including 0 and 1, gets layout 2's numbers. LayOut relies on this when
  // asked for version 1.
  return version >= 3 ? kLayout3 : kLayout2;
}

SystemTime LocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments below. A leap second (tm_sec
  // 60) is clamped to 59, and the milliseconds come from the same clock reading.
  localtime_r(&ts.tv_sec, &lt);
  SystemTime t;
  t.year = static_cast<uint16_t>(lt.tm_year + 1900);
  t.month = static_cast<uint16_t>(lt.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(lt.tm_wday);
  t.day = static_cast<uint16_t>(lt.tm_mday);
  t.hour = static_cast<uint16_t>(lt.tm_hour);
  t.minute = static_cast<uint16_t>(lt.tm_min);
  t.second = static_cast<uint16_t>(std::min(lt.tm_sec, 59));
  t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1'000'000);
  return t;
}

void StoreSystemTime(uint8_t* p, const SystemTime& t) {
  // The time is stored as eight little-endian 16-bit words in 16 bytes, in the order of this
  // array, and LoadSystemTime reads them back in that order.
  const uint16_t f[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
  for (int i = 0; i < 8; ++i) qx::StoreLE<uint16_t>(p + 2 * i, f[i]);
}

SystemTime LoadSystemTime(const uint8_t* p) {
  SystemTime t;
  uint16_t* f[8] = {&t.year, &t.month, &t.dayOfWeek, &t.day, &t.hour, &t.minute, &t.second, &t.milliseconds};
  for (int i = 0; i < 8; ++i) *f[i] = qx::LoadLE<uint16_t>(p + 2 * i);
  return t;
}

// Each check relies on the one before. The header must fit the span, and the total must fit the
// area and contain the header. From version 2 on, the slots, ring header and ring data must follow
// one another without overlap inside the total. For version 0 or 1 only the first three fields are
// set and the rest stay zero.
bool ReadGeometry(std::span<const uint8_t> area, Geometry& g, qx::Error* err) {
  auto fail = [&](const char* text) { return qx::SetError(err, text); };
  if (area.size() < 128) return fail("area smaller than its header");
  g = Geometry{};
  g.headerSize = U32(area, hdr::kHeaderSize);
  g.totalSize = U32(area, hdr::kTotalSize);
  g.version = U32(area, hdr::kVersion);
  if (g.totalSize > area.size() || g.headerSize > g.totalSize) return fail("total size out of range");
  if (g.version < 2) return true;  // only header and total size mean anything in layout 1
  if (g.version > kCurrentVersion) return fail("unknown layout version");
  // A layout-3 header needs at least 128 bytes, a layout-2 header 112.
  if (g.headerSize < (g.version >= 3 ? 128u : 112u)) return fail("header too small");
  g.slotSize = U32(area, hdr::kSlotSize);
  g.slotCount = U32(area, hdr::kSlotCount);
  g.slot0 = U32(area, hdr::kSlot0);
  g.ringHeader = U32(area, hdr::kRingHeader);
  g.ringSize = U32(area, hdr::kRingSize);
  g.ringData = U32(area, hdr::kRingData);
  const uint64_t minSlot = g.version >= 3 ? kLayout3.slotHeaderSize : kLayout2.slotHeaderSize;
  if (g.slotCount != kSlotCount) return fail("slot count is not 21");
  if (g.slotSize < minSlot) return fail("slot size too small");
  if (g.slot0 < g.headerSize) return fail("first slot overlaps the header");
  // The sums are formed in 64 bits, so a huge slot0 or slotSize cannot wrap around to a small
  // value and slip past the comparison.
  if (uint64_t{g.slot0} + uint64_t{g.slotCount} * g.slotSize > g.ringHeader) return fail("slots overlap the ring");
  if (uint64_t{g.ringHeader} + kRingHeaderSize > g.ringData) return fail("ring data overlaps its header");
  if (g.ringSize == 0 || uint64_t{g.ringData} + g.ringSize > g.totalSize) return fail("ring outside the area");
  return true;
}

// An area smaller than the layout's total is left untouched, and version 1 is laid out and stamped
// as 2. Slot i starts at headerSize + i * slotSize, and every field offset written is absolute
// from the area's start. Slot contents, tables and ring data are not cleared.
void LayOut(std::span<uint8_t> area, uint32_t version) {
  const LayoutNumbers& L = NumbersFor(version);
  if (area.size() < L.totalSize) return;
  const uint32_t v = version < 2 ? 2 : version;
  PutU32(area, hdr::kHeaderSize, L.headerSize);
  PutU32(area, hdr::kTotalSize, L.totalSize);
  PutU32(area, hdr::kVersion, v);
  PutU32(area, hdr::kSlotSize, L.slotSize);
  PutU32(area, hdr::kSlotCount, kSlotCount);
  PutU32(area, hdr::kSlot0, L.headerSize);
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    const uint32_t s = L.headerSize + i * L.slotSize;
    auto sl = area.subspan(s, L.slotSize);
    PutU32(sl, slot::kHeaderSize, L.slotHeaderSize);
    PutU32(sl, slot::kModuleCap, kModuleCap);
    PutU32(sl, slot::kModuleOff, s + L.moduleOff);
    PutU32(sl, slot::kThreadCap, kThreadCap);
    PutU32(sl, slot::kThreadOff, s + L.threadOff);
    PutU32(sl, slot::kNameCap, kNameCap);
    PutU32(sl, slot::kNameOff, s + L.nameOff);
    PutU32(sl, slot::kFolderCap, kFolderCap);
    PutU32(sl, slot::kFolderOff, s + L.folderOff);
    PutU32(sl, slot::kSessionCap, kSessionCap);
    PutU32(sl, slot::kSessionOff, s + L.sessionOff);
    PutU32(sl, slot::kDescCap, kDescCap);
    PutU32(sl, slot::kDescOff, s + L.descOff);
    // Only layout 3 has the project field, so layout-2 slots keep whatever those words held.
    if (v >= 3) {
      PutU32(sl, slot::kProjectCap, kProjectCap);
      PutU32(sl, slot::kProjectOff, s + L.projectOff);
    }
  }
  const uint32_t ringHeader = L.headerSize + kSlotCount * L.slotSize;
  PutU32(area, hdr::kRingHeader, ringHeader);
  PutU32(area, hdr::kRingSize, kRingSize);
  PutU32(area, hdr::kRingData, ringHeader + kRingHeaderSize);
  PutU32(area, ringHeader + 0, kRingHeaderSize);
  PutU32(area, ringHeader + 4, kRingHeaderSize);
}

// Returns an empty span for an index at or past slotCount, or for a slot that would not fit in the
// area.
std::span<uint8_t> SlotStart(std::span<uint8_t> area, const Geometry& g, uint32_t slotIndex) {
  if (slotIndex >= g.slotCount) return {};
  const uint64_t s = uint64_t{g.slot0} + uint64_t{slotIndex} * g.slotSize;
  if (!qx::InRange(area.size(), s, g.slotSize)) return {};
  return area.subspan(s, g.slotSize);
}

// The cap and offset words must lie inside the slot's declared header, and the field must be
// non-empty and lie wholly in the slot after that header. For a slot at 1000 with header 200 and
// size 3000, offset 1100 is refused because it is inside the header, while 1200 with cap 50 is
// accepted.
std::span<uint8_t> SlotField(std::span<uint8_t> area, const Geometry& g, uint32_t slotIndex,
                             size_t capField, size_t offField) {
  auto sl = SlotStart(area, g, slotIndex);
  if (sl.empty()) return {};
  const uint32_t slotHeader = U32(sl, slot::kHeaderSize);
  if (slotHeader > sl.size() || capField + 4 > slotHeader || offField + 4 > slotHeader) return {};
  const uint32_t cap = U32(sl, capField);
  const uint32_t off = U32(sl, offField);
  const uint64_t start = static_cast<uint64_t>(sl.data() - area.data());
  if (cap == 0 || off < start + slotHeader || uint64_t{off} + cap > start + sl.size()) return {};
  return area.subspan(off, cap);
}

std::string SlotString(std::span<uint8_t> area, const Geometry& g, uint32_t slotIndex,
                       size_t capField, size_t offField) {
  auto f = SlotField(area, g, slotIndex, capField, offField);
  return qx::ReadFixedString(f, 0, f.size());
}

// An invalid field is left alone. Otherwise the text is cut to the field's size minus one, so a
// 128-byte field keeps at most 127 characters.
void SetSlotString(std::span<uint8_t> area, const Geometry& g, uint32_t slotIndex, size_t capField,
                   size_t offField, std::string_view s) {
  auto f = SlotField(area, g, slotIndex, capField, offField);
  if (f.empty()) return;
  // Always leaves room for the terminator.
  (void)qx::WriteFixedString(f, 0, f.size(), s.substr(0, f.size() - 1));  // f is the field itself
}

// Decides where an n-byte record goes in a ring of `size` bytes, given write offset w and read
// offset r. With w < r the gap must be strictly larger than n. Otherwise the record goes at w when
// the tail holds it, or wraps to 0 when r > n. For example, with size 100, w 90, r 30 and n 20,
// the tail holds only 10, so the record wraps. A default Placement means there is no room.
Placement PlaceRecord(uint32_t w, uint32_t r, uint32_t size, uint32_t n) {
  if (n == 0 || n > size || w > size || r > size) return {};
  if (w < r) {
    if (r - w > n) return {true, false, w};
    return {};
  }
  if (size - w >= n) return {true, false, w};
  if (r > n) return {true, true, 0};
  return {};
}

bool RecordInFilledPart(uint32_t w, uint32_t r, uint32_t wrap, uint32_t size, uint32_t pos,
                        uint32_t total) {
  // Records under 16 bytes, or records that run past the ring's end, are rejected.
  if (total < 16 || pos > size || total > size - pos) return false;
  const uint64_t end = uint64_t{pos} + total;
  // The record must lie in the written but unread part. With w >= r that part is r to w. After a
  // wrap it is r to wrap, then 0 to w once r has reached wrap. For example, with w 40, r 80 and
  // wrap 96, a 16-byte record at 80 fits exactly.
  if (w >= r) return pos == r && end <= w;
  if (pos == 0 && r == wrap) return end <= w;
  return pos == r && wrap > r && wrap <= size && end <= wrap;
}

// Unknown types give 0, which DecodeRecord rejects. Attribute records end after their name and
// value offsets at +24 and +28, giving 32. Enter and leave add a function id at +48, giving 52.
// The attribute-text types add two offsets at +48 and +52, giving 56.
uint32_t MinRecordSize(uint32_t type) {
  switch (type) {
    case kInfo: case kWarning: case kError: case kClosed: case kThreadNamed: return 48;
    case kEnter: case kLeave: return 52;
    case kProcessAttr: case kThreadAttr: case kModuleAttr: return 32;
    case kInfoAttr: case kWarningAttr: case kErrorAttr: return 56;
    case kException: case kRegistryValue: return 72;
    default: return 0;
  }
}

// With frequency 0 the difference is multiplied by 1000. Otherwise it becomes delta * 1,000,000 /
// frequency, so a delta of 500 at frequency 1000 gives 500,000. A frequency too large for int64
// gives 0.
int64_t RecordTimeStamp(uint64_t frequency, int64_t counterNow, int64_t startCounter) {
  const int64_t delta = counterNow - startCounter;
  if (frequency == 0) return qx::timer::MulDiv64(delta, 1000, 1);
  if (frequency > static_cast<uint64_t>(INT64_MAX)) return 0;
  return qx::timer::MulDiv64(delta, 1'000'000, static_cast<int64_t>(frequency));
}

bool DecodeRecord(std::span<const uint8_t> b, RecordView& v) {
  v = RecordView{};
  if (b.size() < 16) return false;
  v.type = U32(b, rec::kType);
  v.totalSize = U32(b, rec::kTotalSize);
  const uint32_t min = MinRecordSize(v.type);
  // A record is accepted only when its type is known and its stated total equals the span's size
  // and meets the type's minimum. A 50-byte span claiming total 48 is refused.
  if (min == 0 || v.totalSize != b.size() || v.totalSize < min) return false;
  v.headerSize = U32(b, rec::kHeaderSize);
  v.slot = U32(b, rec::kSlot);
  v.word16 = U32(b, rec::kWord16);
  v.word20 = U32(b, rec::kWord20);
  auto str = [&](size_t field, std::string_view& out) {
    const uint32_t off = U32(b, field);
    // A bad string offset does not fail the decode. The string is set empty and the view is marked
    // malformed.
    if (off < 16 || !TerminatedAt(b, off, out)) {
      out = {};
      v.malformed = true;
    }
  };
  // Attribute records have no time, thread or module words, so those fields stay zero for them.
  const bool attrType = v.type >= kProcessAttr && v.type <= kModuleAttr;
  if (!attrType) {
    v.timeStamp = qx::ReadLE<uint64_t>(b, rec::kTime);
    v.threadId = U32(b, rec::kThread);
    v.moduleOffset = U32(b, rec::kModule);
  }
  if (v.type <= kThreadNamed || (v.type >= kInfoAttr && v.type <= kErrorAttr)) str(rec::kText, v.text);
  if (v.type == kEnter || v.type == kLeave) v.functionId = U32(b, 48);
  if (attrType) {
    str(24, v.attrName);
    str(28, v.attrValue);
  }
  if (v.type >= kInfoAttr && v.type <= kErrorAttr) {
    str(48, v.attrName);
    str(52, v.attrValue);
  }
  if (v.type == kException || v.type == kRegistryValue)
    for (int i = 0; i < 5; ++i) v.words48[i] = U32(b, 48 + 4 * i);
  if (v.type == kRegistryValue) {
    str(52, v.rootName);
    str(56, v.keyPath);
    str(60, v.valueName);
    str(64, v.valueData);
  }
  return true;
}

namespace {
// Walks a module table; calls fn(offset, entry) for every valid record and
// stops at the first record that is not one.
template <class Fn>
void ForEachModule(std::span<const uint8_t> table, uint32_t used, Fn fn) {
  // ReadModule rejects a total below the record header, so each step moves forward and the walk
  // ends. A true return from the callback stops the walk early.
  used = std::min<uint32_t>(used, static_cast<uint32_t>(table.size()));
  uint32_t pos = 0;
  ModuleEntry m;
  while (pos < used) {
    if (!ReadModule(table, used, pos, m)) return;
    if (fn(pos, m)) return;
    pos += U32(table, pos + 4);
  }
}
}  // namespace

// The record layout is read here as AddModule writes it: header size at +0, total at +4, handle at
// +8, size at +12, and name and folder length and offset pairs at +16 to +28. Both strings must
// start after the header and end with a zero inside the record's total.
bool ReadModule(std::span<const uint8_t> table, uint32_t used, uint32_t offset, ModuleEntry& m) {
  used = std::min<uint32_t>(used, static_cast<uint32_t>(table.size()));
  if (!qx::InRange(used, offset, kModuleRecordHeader)) return false;
  auto r = table.subspan(offset);
  const uint32_t total = U32(r, 4);
  if (U32(r, 0) < kModuleRecordHeader || total < kModuleRecordHeader || total > used - offset) return false;
  r = r.first(total);
  std::string_view name, folder;
  const uint32_t nameOff = U32(r, 20), folderOff = U32(r, 28);
  if (nameOff < kModuleRecordHeader || folderOff < kModuleRecordHeader) return false;
  if (!TerminatedAt(r, nameOff, name) || !TerminatedAt(r, folderOff, folder)) return false;
  m.handle = U32(r, 8);
  m.size = U32(r, 12);
  m.name = std::string(name);
  m.folder = std::string(folder);
  return true;
}

// An entry with the same name and folder is returned as found, and handle and size are not
// compared. Otherwise the record is appended at `used`, and the count and used fields are raised.
// The call returns -1 when there is no room. A name of "libm.so.6" and a folder of "/lib" need
// kModuleRecordHeader + 10 + 5 bytes.
int64_t AddModule(std::span<uint8_t> table, uint8_t* countField, uint8_t* usedField,
                  const ModuleEntry& m) {
  uint32_t used = std::min<uint32_t>(qx::LoadLE<uint32_t>(usedField), static_cast<uint32_t>(table.size()));
  int64_t found = -1;
  ForEachModule(table, used, [&](uint32_t off, const ModuleEntry& e) {
    if (e.name == m.name && e.folder == m.folder) {
      found = off;
      return true;
    }
    return false;
  });
  if (found >= 0) return found;
  const uint32_t nameLen = static_cast<uint32_t>(m.name.size()) + 1;
  const uint32_t folderLen = static_cast<uint32_t>(m.folder.size()) + 1;
  const uint64_t total = uint64_t{kModuleRecordHeader} + nameLen + folderLen;
  if (uint64_t{used} + total > table.size()) return -1;
  auto r = table.subspan(used, total);
  PutU32(r, 0, kModuleRecordHeader);
  PutU32(r, 4, static_cast<uint32_t>(total));
  PutU32(r, 8, m.handle);
  PutU32(r, 12, m.size);
  PutU32(r, 16, nameLen);
  PutU32(r, 20, kModuleRecordHeader);
  PutU32(r, 24, folderLen);
  PutU32(r, 28, kModuleRecordHeader + nameLen);
  std::memcpy(r.data() + kModuleRecordHeader, m.name.c_str(), nameLen);
  std::memcpy(r.data() + kModuleRecordHeader + nameLen, m.folder.c_str(), folderLen);
  qx::StoreLE<uint32_t>(countField, qx::LoadLE<uint32_t>(countField) + 1);
  qx::StoreLE<uint32_t>(usedField, used + static_cast<uint32_t>(total));
  return used;
}

namespace {
// Thread records hold the header size at +0, the total at +4, the thread id at +8, and the name
// length and offset at +12 and +16. The walk stops at the first record that is not valid or when
// the callback returns true.
template <class Fn>
void ForEachThread(std::span<uint8_t> table, uint32_t used, Fn fn) {
  used = std::min<uint32_t>(used, static_cast<uint32_t>(table.size()));
  uint32_t pos = 0;
  while (qx::InRange(used, pos, kThreadRecordHeader)) {
    auto r = table.subspan(pos);
    const uint32_t total = U32(r, 4);
    if (U32(r, 0) < kThreadRecordHeader || total < kThreadRecordHeader || total > used - pos) return;
    r = r.first(total);
    std::string_view name;
    const uint32_t nameOff = U32(r, 16);
    if (nameOff < kThreadRecordHeader || !TerminatedAt(r, nameOff, name)) return;
    if (fn(r, name)) return;
    pos += total;
  }
}
}  // namespace

// Records are never removed. Renaming a thread appends a new record and sets the id of its older
// records to 0, so ThreadNameInTable finds only the newest name. Giving a thread the name it
// already has is a no-op that returns true.
bool NameThreadInTable(std::span<uint8_t> table, uint8_t* countField, uint8_t* usedField,
                       uint32_t threadId, std::string_view name) {
  const uint32_t used = std::min<uint32_t>(qx::LoadLE<uint32_t>(usedField), static_cast<uint32_t>(table.size()));
  bool same = false;
  ForEachThread(table, used, [&](std::span<uint8_t> r, std::string_view n) {
    if (U32(r, 8) == threadId && n == name) same = true;
    return same;
  });
  if (same) return true;
  const uint32_t nameLen = static_cast<uint32_t>(name.size()) + 1;
  const uint64_t total = uint64_t{kThreadRecordHeader} + nameLen;
  if (uint64_t{used} + total > table.size()) return false;
  // The room check comes before this step, so a rename that does not fit keeps the old name
  // findable.
  ForEachThread(table, used, [&](std::span<uint8_t> r, std::string_view) {
    if (U32(r, 8) == threadId) PutU32(r, 8, 0);
    return false;
  });
  auto r = table.subspan(used, total);
  PutU32(r, 0, kThreadRecordHeader);
  PutU32(r, 4, static_cast<uint32_t>(total));
  PutU32(r, 8, threadId);
  PutU32(r, 12, nameLen);
  PutU32(r, 16, kThreadRecordHeader);
  std::memcpy(r.data() + kThreadRecordHeader, name.data(), name.size());
  r[kThreadRecordHeader + name.size()] = 0;
  qx::StoreLE<uint32_t>(countField, qx::LoadLE<uint32_t>(countField) + 1);
  qx::StoreLE<uint32_t>(usedField, used + static_cast<uint32_t>(total));
  return true;
}

// Returns the last match. An id of 0 never matches, because that is the id left on superseded
// records. The const_cast only lets the shared walker take the span, and this callback only reads.
std::string ThreadNameInTable(std::span<const uint8_t> table, uint32_t used, uint32_t threadId) {
  std::string out;
  auto t = std::span<uint8_t>(const_cast<uint8_t*>(table.data()), table.size());
  ForEachThread(t, used, [&](std::span<uint8_t> r, std::string_view n) {
    if (threadId != 0 && U32(r, 8) == threadId) out = std::string(n);
    return false;
  });
  return out;
}

// A layout-1 area first becomes layout 2, and *newBaseTime is set. A zeroed layout-3 image is then
// filled from the old geometry and copied over the area only after every check has passed. A
// failure after the layout-1 step still leaves the area in layout 2.
bool ConvertToLayout3(std::span<uint8_t> area, bool* newBaseTime, qx::Error* err) {
  if (newBaseTime) *newBaseTime = false;
  auto fail = [&](const char* text) { return qx::SetError(err, text); };
  if (area.size() < kLayout3.totalSize) return fail("area too small for layout 3");
  Geometry old;
  if (!ReadGeometry(area, old, err)) return false;
  if (old.version >= 3) return true;
  if (old.version < 2) {
    // Layout 1: the body moves behind a layout-2 header.
    const uint32_t body = old.totalSize - old.headerSize;
    // The body moves to just after a layout-2 header, and it must still fit in the area from
    // there.
    if (uint64_t{kLayout2.headerSize} + body > area.size()) return fail("layout-1 body too large");
    std::memmove(area.data() + kLayout2.headerSize, area.data() + old.headerSize, body);
    LayOut(area, 2);
    if (newBaseTime) *newBaseTime = true;
    if (!ReadGeometry(area, old, err)) return false;
  }

  std::vector<uint8_t> img(kLayout3.totalSize, 0);
  std::span<uint8_t> n(img);
  LayOut(n, 3);
  Geometry g;
  if (!ReadGeometry(n, g, err)) return false;
  std::memcpy(n.data() + 12, area.data() + 12, 20);  // +12 .. +31
  std::memcpy(n.data() + hdr::kBaseCounter, area.data() + hdr::kBaseCounter, 28);  // +64 .. +91

  for (uint32_t i = 0; i < kSlotCount; ++i) {
    auto os = SlotStart(area, old, i);
    auto ns = SlotStart(n, g, i);
    std::memcpy(ns.data() + slot::kState, os.data() + slot::kState, 20);       // +8 .. +27
    std::memcpy(ns.data() + slot::kStartCounter, os.data() + slot::kStartCounter, 36);  // +32 .. +67
    struct Table {
      size_t count, cap, used, off;
    };
    for (Table t : {Table{slot::kModuleCount, slot::kModuleCap, slot::kModuleUsed, slot::kModuleOff},
                    Table{slot::kThreadCount, slot::kThreadCap, slot::kThreadUsed, slot::kThreadOff}}) {
      auto from = SlotField(area, old, i, t.cap, t.off);
      auto to = SlotField(n, g, i, t.cap, t.off);
      uint32_t used = U32(os, t.used);
      if (used > from.size() || used > to.size()) used = 0;  // a damaged table starts empty
      if (used) std::memcpy(to.data(), from.data(), used);
      PutU32(ns, t.used, used);
      // A table is copied only when its used size fits both the old and the new field. Otherwise
      // both count and used start at zero.
      PutU32(ns, t.count, used ? U32(os, t.count) : 0);
    }
    for (auto [cap, off] : {std::pair{slot::kNameCap, slot::kNameOff}, {slot::kFolderCap, slot::kFolderOff},
                            {slot::kSessionCap, slot::kSessionOff}, {slot::kDescCap, slot::kDescOff}})
      SetSlotString(n, g, i, cap, off, SlotString(area, old, i, cap, off));
    // Older layouts have no project field, so every slot starts with an empty project.
    SetSlotString(n, g, i, slot::kProjectCap, slot::kProjectOff, "");
  }

  uint32_t w = U32(area, old.ringHeader + ring::kWrite);
  uint32_t r = U32(area, old.ringHeader + ring::kRead);
  uint32_t wrap = U32(area, old.ringHeader + ring::kWrap);
  // Only as much ring data as the smaller ring holds is copied. The read, write and wrap offsets
  // must all lie within that copy.
  const uint32_t copy = std::min(old.ringSize, g.ringSize);
  std::memcpy(n.data() + g.ringData, area.data() + old.ringData, copy);
  if (w > copy || r > copy || wrap > copy) w = r = wrap = 0;  // unusable offsets: the ring starts empty
  PutU32(n, g.ringHeader + ring::kWrite, w);
  PutU32(n, g.ringHeader + ring::kRead, r);
  PutU32(n, g.ringHeader + ring::kWrap, wrap);

  std::memcpy(area.data(), img.data(), img.size());
  LayOut(area, 3);
  // The 12 bytes at kLastTime are cleared after the copy, so the new area does not keep the old
  // value there.
  std::memset(area.data() + hdr::kLastTime, 0, 12);
  return true;
}

}  // namespace journix
