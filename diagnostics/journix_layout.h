#pragma once
// The logging channel's shared area: header, 21 client slots, a ring of
// channel records. This is a binary interface between separately built
// programs, so every offset below is part of the format. Everything here
// works on a byte image (the mapped area or a private copy) and validates
// what it reads: an area is written by other processes and may be damaged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/common/error.h"

namespace journix {

constexpr uint32_t kMappingSize = 20'000'000;  // size the area is created with
constexpr uint32_t kSlotCount = 21;
constexpr uint32_t kClientSlots = 20;  // slots 0..19 belong to one process each
constexpr uint32_t kOverflowSlot = 20; // shared by clients that find no slot
constexpr uint32_t kRingSize = 5'000'000;
constexpr uint32_t kRingHeaderSize = 20;
constexpr uint32_t kCurrentVersion = 3;

constexpr const char* kMappingName = "ZoJournixRegMMF_V2";
constexpr const char* kRegMutexName = "ZoJournixRegMutex_V2";
constexpr const char* kReadMutexName = "ZoJournixReadAccMutex_V2";
constexpr const char* kWriteMutexName = "ZoJournixWriteAccMutex_V2";
constexpr const char* kServerRunMutexName = "ZoLogServerRun";

// Sizes of one layout version.
struct LayoutNumbers {
  uint32_t version;
  uint32_t headerSize;
  uint32_t totalSize;
  uint32_t slotSize;
  uint32_t slotHeaderSize;
  // Data areas, relative to the slot start.
  uint32_t nameOff, folderOff, sessionOff, descOff, moduleOff, threadOff, projectOff;
};
constexpr LayoutNumbers kLayout2{2, 112, 7'549'826, 121'414, 136, 136, 392, 653, 914, 1'414, 61'414, 0};
constexpr LayoutNumbers kLayout3{3, 128, 7'552'698, 121'550, 144, 144, 400, 661, 922, 1'422, 61'422, 121'422};
const LayoutNumbers& NumbersFor(uint32_t version);  // 1 and 2 use the layout-2 numbers

// Capacities of the slot data areas.
constexpr uint32_t kNameCap = 256;
constexpr uint32_t kFolderCap = 261;
constexpr uint32_t kSessionCap = 261;
constexpr uint32_t kDescCap = 500;
constexpr uint32_t kModuleCap = 60'000;
constexpr uint32_t kThreadCap = 60'000;
constexpr uint32_t kProjectCap = 128;

// Channel header fields.
namespace hdr {
constexpr size_t kHeaderSize = 0, kTotalSize = 4, kVersion = 8, kCreated = 12, kFrequency = 16,
                 kServerRegistered = 24, kReserved28 = 28, kSlotSize = 32, kSlotCount = 36,
                 kSlot0 = 40, kRingHeader = 48, kRingSize = 52, kRingData = 56, kBaseCounter = 64,
                 kBaseTime = 72, kBaseMicro = 88, kLastTime = 112, kRepeat = 120;
}
// Client slot fields (relative to the slot). Offsets of data areas are
// absolute, from the start of the mapping.
namespace slot {
constexpr size_t kHeaderSize = 0, kState = 8, kRegCount = 12, kPending = 16, kPid = 20,
                 kReserved24 = 24, kStartCounter = 32, kStartTime = 40, kDescPresent = 56,
                 kPerThread = 57, kPerModule = 58, kMessages = 60, kErrors = 64, kModuleCount = 68,
                 kModuleCap = 72, kModuleUsed = 76, kModuleOff = 80, kThreadCount = 84,
                 kThreadCap = 88, kThreadUsed = 92, kThreadOff = 96, kNameCap = 100, kNameOff = 104,
                 kFolderCap = 108, kFolderOff = 112, kSessionCap = 116, kSessionOff = 120,
                 kDescCap = 124, kDescOff = 128, kProjectCap = 136, kProjectOff = 140;
// Records of the slot that writers discarded to make room, not yet written
// into a session: their count, and the channel counter (in ms, low 32 bits)
// of the first and the last. Reserved words of the layout, written under
// the read mutex, emptied by the server when it reports them.
constexpr size_t kDroppedCount = 28, kDroppedFirstMs = 4, kDroppedLastMs = 132;
}
// Ring header fields (relative to the ring header); offsets in it are
// relative to the ring data.
namespace ring {
constexpr size_t kWrite = 8, kRead = 12, kWrap = 16;
}
// Channel record header.
namespace rec {
constexpr size_t kType = 0, kHeaderSize = 4, kTotalSize = 8, kSlot = 12, kWord16 = 16,
                 kWord20 = 20, kTime = 24, kThread = 32, kModule = 36, kText = 40;
constexpr uint32_t kCommonHeader = 48;
constexpr uint32_t kLongHeader = 72;  // types 14 and 15
}

enum RecordType : uint32_t {
  kInfo = 1, kWarning = 2, kError = 3, kEnter = 4, kLeave = 5, kClosed = 6, kThreadNamed = 7,
  kProcessAttr = 8, kThreadAttr = 9, kModuleAttr = 10, kInfoAttr = 11, kWarningAttr = 12,
  kErrorAttr = 13, kException = 14, kRegistryValue = 15,
};

// SYSTEMTIME: eight uint16 fields.
struct SystemTime {
  uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0,
           milliseconds = 0;
};
SystemTime LocalTimeNow();
void StoreSystemTime(uint8_t* p, const SystemTime& t);
SystemTime LoadSystemTime(const uint8_t* p);

// Word access to the shared area. Several fields of the layout are not
// naturally aligned (slot 1's pending count lies at 2 mod 4), so plain
// typed loads would be undefined; these go through the atomic builtins,
// which x86-64 performs atomically at any alignment.
inline uint32_t LoadShared32(const uint8_t* p) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_ACQUIRE);
}
inline void StoreShared32(uint8_t* p, uint32_t v) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(p), v, __ATOMIC_RELEASE);
}
inline int32_t AddShared32(uint8_t* p, int32_t delta) {  // result optional: the new value
  return __atomic_add_fetch(reinterpret_cast<int32_t*>(p), delta, __ATOMIC_ACQ_REL);
}

// Geometry of an area, as its own header states it, checked against the
// image size. Every accessor computes positions from this.
struct Geometry {
  uint32_t headerSize = 0, totalSize = 0, version = 0, slotSize = 0, slotCount = 0, slot0 = 0,
           ringHeader = 0, ringSize = 0, ringData = 0;
};
// False (with the reason) when the header's numbers do not describe a
// usable area inside `area`.
[[nodiscard]] bool ReadGeometry(std::span<const uint8_t> area, Geometry& g, qx::Error* err = nullptr);

// Writes the sizes and offsets of layout `version` (1 and 2: layout 2);
// leaves states, counters and strings alone.
void LayOut(std::span<uint8_t> area, uint32_t version);

// A validated string field of a slot (capacity and absolute offset taken
// from the slot header). Empty span when the field lies outside the slot.
std::span<uint8_t> SlotField(std::span<uint8_t> area, const Geometry& g, uint32_t slotIndex,
                             size_t capField, size_t offField);
std::span<uint8_t> SlotStart(std::span<uint8_t> area, const Geometry& g, uint32_t slotIndex);
// The slot's zero-terminated string (bounded by its capacity).
std::string SlotString(std::span<uint8_t> area, const Geometry& g, uint32_t slotIndex,
                       size_t capField, size_t offField);
void SetSlotString(std::span<uint8_t> area, const Geometry& g, uint32_t slotIndex,
                   size_t capField, size_t offField, std::string_view s);

// Ring placement. w, r: write and read offset, size: ring size, n: record
// size. A record goes at w, or at 0 after setting the wrap mark to w, and
// only when the write offset after it differs from the read offset.
struct Placement {
  bool fits = false;
  bool wrap = false;   // set the wrap mark to w first
  uint32_t at = 0;     // where the record goes
};
Placement PlaceRecord(uint32_t w, uint32_t r, uint32_t size, uint32_t n);
// Where the oldest record starts.
inline uint32_t OldestAt(uint32_t w, uint32_t r, uint32_t wrap) {
  return (w < r && r == wrap) ? 0 : r;
}
// Checks that a record of `total` bytes at `pos` lies inside the ring's
// filled part. `pos` comes from OldestAt.
[[nodiscard]] bool RecordInFilledPart(uint32_t w, uint32_t r, uint32_t wrap, uint32_t size, uint32_t pos,
                                      uint32_t total);
// The smallest total size a record of this type can have; 0 for an unknown type.
uint32_t MinRecordSize(uint32_t type);

// Record time stamp in microseconds since the slot's start counter. With a
// frequency, the counter is a performance counter; without one (0) it is a
// tick count in milliseconds. 128-bit intermediates, so no product overflows.
[[nodiscard]] int64_t RecordTimeStamp(uint64_t frequency, int64_t counterNow, int64_t startCounter);

// A record as a reader sees it, with its strings resolved and checked.
struct RecordView {
  uint32_t type = 0, headerSize = 0, totalSize = 0, slot = 0, word16 = 0, word20 = 0;
  uint64_t timeStamp = 0;
  uint32_t threadId = 0, moduleOffset = 0;
  std::string_view text;                    // types 1-7, 11-13
  std::string_view attrName, attrValue;     // types 8-13
  uint32_t functionId = 0;                  // types 4, 5
  uint32_t words48[5] = {};                 // types 14, 15: +48 .. +64
  std::string_view rootName, keyPath, valueName, valueData;  // type 15
  bool malformed = false;                   // a string field was out of bounds
};
// False when the record's framing itself is unusable (size, type).
[[nodiscard]] bool DecodeRecord(std::span<const uint8_t> record, RecordView& out);

// Module and thread tables (packed records inside a slot's table area).
struct ModuleEntry {
  uint32_t handle = 0;  // base address, low 32 bits
  uint32_t size = 0;
  std::string name, folder;
};
constexpr uint32_t kModuleRecordHeader = 32;
constexpr uint32_t kThreadRecordHeader = 20;
// Adds a module record unless one with the same name and folder exists.
// Returns its offset in the table, or -1 when the table is full.
[[nodiscard]] int64_t AddModule(std::span<uint8_t> table, uint8_t* countField, uint8_t* usedField,
                                const ModuleEntry& m);
// Reads the module record at `offset`; false when it is not a valid record.
[[nodiscard]] bool ReadModule(std::span<const uint8_t> table, uint32_t used, uint32_t offset, ModuleEntry& m);
// Names a thread: keeps an identical entry, marks an entry of the same
// thread with another name dead (thread id 0) and appends. False when the
// table is full (nothing added).
[[nodiscard]] bool NameThreadInTable(std::span<uint8_t> table, uint8_t* countField, uint8_t* usedField,
                                     uint32_t threadId, std::string_view name);
// The live name of a thread, or "" when none.
std::string ThreadNameInTable(std::span<const uint8_t> table, uint32_t used, uint32_t threadId);

// Converts an area image of layout 1 or 2 to layout 3 in place (the image
// must be at least the layout-3 total size). Ring contents, slots, module
// and thread tables and strings are kept; project names become empty.
// `newBaseTime` is set when the caller must take a new base time (layout 1).
[[nodiscard]] bool ConvertToLayout3(std::span<uint8_t> area, bool* newBaseTime, qx::Error* err);

}  // namespace journix
