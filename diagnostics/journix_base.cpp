/*
 * Implements the logging channel, a named shared-memory area holding a header, client slots and a
 * byte ring, guarded by registration, read and write named mutexes. Open creates or joins the area
 * under the registration mutex, lays out or converts it, and validates its geometry. Write copies
 * records into the ring under the write mutex, and Read takes them out under the read mutex. When
 * a record does not fit, Write also takes the read mutex and discards old records through
 * ReadLocked. Geometry is cached as unchanging snapshots keyed by the header's version word. Mutex
 * waits shorten after a time-out until a wait succeeds again.
 */
#include "diagnostics/journix_base.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "diagnostics/event_log.h"
#include "diagnostics/os_version.h"
#include "platform/common/bytes.h"
#include "platform/common/text.h"
#include "platform/timer/clock.h"

using qx::kernel::NamedMutex;
using qx::kernel::SharedMemory;
using qx::kernel::WaitResult;

namespace journix {
namespace {
// 0 means not fetched yet on this thread.
thread_local uint32_t t_threadId = 0;
std::mutex g_geometryMu;
}  // namespace
uint32_t CurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<uint32_t>(gettid());
  return t_threadId;
}
void ForgetThreadIdAfterFork() { t_threadId = 0; }
namespace {
// Registered at static initialization; the child-side handler clears the id the forking thread
// cached before the fork.
[[maybe_unused]] const int kForgetInChild = pthread_atfork(nullptr, nullptr, ForgetThreadIdAfterFork);
}
}  // namespace journix

using namespace journix;

// ---------------------------------------------------------------------------

CZoLogMutexLock::CZoLogMutexLock(NamedMutex* mutex, uint32_t timeoutMs) : mutex_(mutex) {
  if (!mutex_) return;
  // Uncontended, a try is enough and spares the deadline arithmetic.
  WaitResult r = mutex_->Lock(0);
  // With a time-out of 0 only the try is made; an abandoned mutex counts as acquired.
  if (r == WaitResult::Timeout && timeoutMs != 0) r = mutex_->Lock(timeoutMs);
  acquired_ = r == WaitResult::Signaled || r == WaitResult::Abandoned;
  abandoned_ = r == WaitResult::Abandoned;
}

CZoLogMutexLock::~CZoLogMutexLock() { Release(); }

void CZoLogMutexLock::Release() {
  // Unlock fails only when this thread does not hold it: nothing to release.
  if (acquired_ && mutex_) (void)mutex_->Unlock();
  acquired_ = false;
}

// ---------------------------------------------------------------------------

CZoJournixBase::CZoJournixBase()
    : osKind_(GetWindowsVersion()),
      layoutTotalSize_(kLayout3.totalSize),
      layoutSlotSize_(kLayout3.slotSize) {}

CZoJournixBase::~CZoJournixBase() = default;

void CZoJournixBase::Report(const std::string& message) const {
  ReportToEventLog("ZoJournixBase", message.c_str(), kEventError);
}

bool CZoJournixBase::Fail(const std::string& message) {
  Report(message);
  // The qualified call runs the base Close even when a derived class overrides it.
  CZoJournixBase::Close();
  return false;
}

std::span<uint8_t> CZoJournixBase::Area() const {
  if (!mapping_) return {};
  return {mapping_->Data(), mapping_->Size()};
}

int64_t CZoJournixBase::CounterNow() const {
  const int64_t ns = qx::timer::GetClock().NowNs();
  // With frequency 0 the nanosecond clock is cut to milliseconds, e.g. 2,500,000,000 ns becomes
  // 2500.
  return Frequency() ? ns : ns / 1'000'000;
}

uint64_t CZoJournixBase::Frequency() const {
  auto a = Area();
  return qx::ReadLE<uint64_t>(a, hdr::kFrequency);
}

uint32_t CZoJournixBase::AccessWait() const {
  // Inside the crash handler a wait never exceeds one second.
  if (InCrashHandler()) return 1000;
  return stalled_.load(std::memory_order_relaxed) ? kStalledWaitMs : kAccessWaitMs;
}

void CZoJournixBase::NoteWait(bool acquired) {
  // Storing only on a change avoids writing the shared flag on every call.
  if (stalled_.load(std::memory_order_relaxed) != !acquired) stalled_.store(!acquired, std::memory_order_relaxed);
}

const Geometry* CZoJournixBase::CheckedGeometry() {
  auto a = Area();
  if (a.size() < 128) return nullptr;
  const uint32_t v = LoadShared32(a.data() + hdr::kVersion);
  const Geometry* g = geometry_.load(std::memory_order_acquire);
  // The fast path holds while the version word in the area equals the version the cached snapshot
  // was read at.
  if (g && v == version_.load(std::memory_order_acquire)) return g;
  // A new snapshot would need an allocation, so the crash handler gets null when the version
  // changed.
  if (InCrashHandler()) return nullptr;  // no allocation there
  std::lock_guard<std::mutex> lock(g_geometryMu);
  auto fresh = std::make_unique<Geometry>();
  qx::Error err;
  if (!ReadGeometry(a, *fresh, &err) || fresh->version != kCurrentVersion) {
    // The damage is reported once per object, however often the check fails.
    if (!damageReported_.exchange(true)) Report("Logging channel header is damaged: " + err.Message());
    return nullptr;
  }
  g = fresh.get();
  // Older snapshots are kept until the object is destroyed, because other threads may still hold
  // pointers to them.
  geometries_.push_back(std::move(fresh));
  geometry_.store(g, std::memory_order_release);
  version_.store(v, std::memory_order_release);
  return g;
}

bool CZoJournixBase::Open() {
  const char* prefix = (osKind_ == 5 || osKind_ == 6) ? "Global\\" : "";
  auto name = [&](const char* n) { return std::string(prefix) + n; };

  bool existed = false;
  // When the mutex already existed this process waits for it up to kRegistrationWaitMs; otherwise
  // it is treated as held from creation.
  regMutex_ = NamedMutex::Create(name(kRegMutexName), true, &existed);
  if (!regMutex_) {
    Report("Failed creating registration mutex");
    return false;
  }
  if (existed) {
    WaitResult r = regMutex_->Lock(kRegistrationWaitMs);
    if (r != WaitResult::Signaled && r != WaitResult::Abandoned)
      return Fail("Timeout occured when waiting for registration mutex");
  }
  regHeld_ = true;
  if (layoutTotalSize_ > kMappingSize)
    return Fail(qx::Format("Buffer size (%d) exceeds maximum buffer size (%d)", int(layoutTotalSize_), int(kMappingSize)));

  // Whoever finds the area unlaid (new, or never laid out) lays it out; the
  // registration mutex makes that one process.
  bool mapExisted = false;
  mapping_ = SharedMemory::Create(name(kMappingName), kMappingSize, &mapExisted);
  if (!mapping_) return Fail(existed ? "Failed opening file-mapping" : "Failed creating file-mapping");
  if (mapping_->Size() < layoutTotalSize_) return Fail("Failed mapping file-mapping");
  readMutex_ = NamedMutex::Create(name(kReadMutexName), false);
  if (!readMutex_) return Fail("Failed creating read access mutex");
  writeMutex_ = NamedMutex::Create(name(kWriteMutexName), false);
  if (!writeMutex_) return Fail("Failed creating write access mutex");

  auto a = Area();
  // A zero header-size word marks an area that has not been laid out.
  const bool creator = LoadShared32(a.data() + hdr::kHeaderSize) == 0;
  if (creator) {
    LayOut(a, kCurrentVersion);
    qx::StoreLE<uint16_t>(a.data() + hdr::kCreated, 1);
    // A frequency of 10^9 matches CounterNow, which then returns nanoseconds.
    qx::StoreLE<uint64_t>(a.data() + hdr::kFrequency, 1'000'000'000);  // counter in nanoseconds
    SetBaseTime();
    a[hdr::kServerRegistered] = 0;
    // The ring header follows the header and all kSlotCount slots.
    auto rh = a.subspan(kLayout3.headerSize + kSlotCount * kLayout3.slotSize, kRingHeaderSize);
    StoreShared32(rh.data() + ring::kWrite, 0);
    StoreShared32(rh.data() + ring::kRead, 0);
    StoreShared32(rh.data() + ring::kWrap, 0);
  } else if (LoadShared32(a.data() + hdr::kVersion) < kCurrentVersion) {
    if (!ConvertLayout()) return Fail("Failed switching buffer to current version");
  }
  // CheckedGeometry has already reported the failure, and Close releases the registration mutex.
  if (!CheckedGeometry()) {
    CZoJournixBase::Close();
    return false;
  }
  // Cleared before the unlock so a later Close does not unlock it a second time.
  regHeld_ = false;
  (void)regMutex_->Unlock();  // held since the top of Open, so it cannot fail
  return true;
}

bool CZoJournixBase::Close() {
  // Only the registration mutex can be held here (Open's failures); the
  // others are held through scoped locks only.
  if (regHeld_ && regMutex_) (void)regMutex_->Unlock();  // ours, so it cannot fail
  regHeld_ = false;
  for (auto* m : {&readMutex_, &writeMutex_, &regMutex_}) m->reset();
  mapping_.reset();
  // The null snapshot and zero version force the next CheckedGeometry to re-read the header.
  geometry_.store(nullptr, std::memory_order_release);
  version_.store(0, std::memory_order_release);
  return true;
}

// The time is polled until its second or millisecond changes, so the stored base time lies on an
// edge, and the counter read just after pairs with it.
void CZoJournixBase::SetBaseTime() {
  auto a = Area();
  if (a.size() < 128 || Frequency() == 0) return;
  const SystemTime first = LocalTimeNow();
  SystemTime t;
  do {
    t = LocalTimeNow();
  } while (t.milliseconds == first.milliseconds && t.second == first.second);
  StoreSystemTime(a.data() + hdr::kBaseTime, t);
  qx::StoreLE<uint64_t>(a.data() + hdr::kBaseCounter, static_cast<uint64_t>(CounterNow()));
  qx::StoreLE<uint32_t>(a.data() + hdr::kBaseMicro, 0);
}

bool CZoJournixBase::ConvertLayout() {
  // Read is taken before write, and each waits up to 60 s; the scoped locks release on every
  // return.
  CZoLogMutexLock readLock(readMutex_.get(), kRegistrationWaitMs);
  if (!readLock.Acquired()) return false;
  CZoLogMutexLock writeLock(writeMutex_.get(), kRegistrationWaitMs);
  if (!writeLock.Acquired()) return false;
  bool newBase = false;
  qx::Error err;
  if (!ConvertToLayout3(Area(), &newBase, &err)) {
    Report("Failed converting the logging channel: " + err.Message());
    return false;
  }
  if (newBase) SetBaseTime();
  return true;
}

// ---------------------------------------------------------------------------

bool CZoJournixBase::Write(std::span<const uint8_t> record, bool wait) {
  if (!opened_ || !mapping_) return false;
  const uint32_t n = qx::ReadLE<uint32_t>(record, rec::kTotalSize);
  // The record's own total size must be at least the 16-byte frame and must not exceed the span
  // passed in.
  if (n < 16 || n > record.size()) return false;
  CZoLogMutexLock lock(writeMutex_.get(), AccessWait());
  NoteWait(lock.Acquired());
  if (!lock.Acquired()) return false;
  const Geometry* g = CheckedGeometry();
  if (!g) return false;
  const uint32_t S = g->ringSize;
  // A record larger than the ring could never fit, so it is refused before the ring is touched.
  if (n > S) return false;
  auto a = Area();
  uint8_t* rh = a.data() + g->ringHeader;
  uint8_t* data = a.data() + g->ringData;
  std::optional<CZoLogMutexLock> readLock;  // no allocation: the crash handler writes too
  // The read mutex is taken at most once, and only when the ring must be repaired or room made;
  // this keeps the write-then-read order.
  auto holdRead = [&]() {
    if (!readLock) {
      readLock.emplace(readMutex_.get(), AccessWait());
      NoteWait(readLock->Acquired());
    }
    return readLock->Acquired();
  };
  for (;;) {
    const uint32_t w = LoadShared32(rh + ring::kWrite);
    const uint32_t r = LoadShared32(rh + ring::kRead);
    if (w > S || r > S || LoadShared32(rh + ring::kWrap) > S) {
      // A writer died half-way or the area was damaged: start the ring afresh.
      if (!holdRead()) return false;
      StoreShared32(rh + ring::kWrap, 0);
      StoreShared32(rh + ring::kRead, 0);
      StoreShared32(rh + ring::kWrite, 0);
      if (!InCrashHandler()) Report("Logging channel ring offsets were out of range; ring emptied");
      continue;
    }
    const Placement p = PlaceRecord(w, r, S, n);
    if (p.fits) {
      // The wrap offset records where filled data ends before writing restarts at 0.
      if (p.wrap) StoreShared32(rh + ring::kWrap, w);
      std::memcpy(data + p.at, record.data(), n);
      // The new write offset is published only after the bytes are copied.
      StoreShared32(rh + ring::kWrite, p.at + n);
      // The own slot's pending count rises here and falls when ReadLocked consumes the record.
      if (slot_ >= 0) {
        auto sl = SlotStart(a, *g, static_cast<uint32_t>(slot_));
        if (!sl.empty()) AddShared32(sl.data() + slot::kPending, 1);
      }
      return true;
    }
    if (!wait) return false;
    if (!holdRead()) return false;
    // The oldest record is consumed and counted as dropped, then placement is retried.
    if (ReadLocked(*g, nullptr, true, nullptr, true) == ReadResult::Empty) {
      // Nothing left to discard. An empty ring whose offsets leave too
      // little room in one piece starts again at 0 (both mutexes are held).
      const uint32_t w2 = LoadShared32(rh + ring::kWrite);
      // At offsets 0 and 0 the whole ring is free yet still too small in one piece, so retrying
      // could never end.
      if (w2 == 0 && LoadShared32(rh + ring::kRead) == 0) return false;
      // An empty ring restarts at 0, so the next pass has all of it in one piece.
      if (w2 == LoadShared32(rh + ring::kRead)) {
        StoreShared32(rh + ring::kWrap, 0);
        StoreShared32(rh + ring::kRead, 0);
        StoreShared32(rh + ring::kWrite, 0);
      }
    }
  }
}

bool CZoJournixBase::Read(std::vector<uint8_t>* copyOut, bool consume, uint32_t* repeatOut) {
  if (!opened_ || !mapping_) return false;
  CZoLogMutexLock lock(readMutex_.get(), AccessWait());
  NoteWait(lock.Acquired());
  if (!lock.Acquired()) return false;
  const Geometry* g = CheckedGeometry();
  if (!g) return false;
  // True only when a record was found and handled.
  return ReadLocked(*g, copyOut, consume, repeatOut) == ReadResult::Taken;
}

uint64_t CZoJournixBase::CounterMs(int64_t counter) const {
  const uint64_t f = Frequency();
  const uint64_t c = counter < 0 ? 0 : static_cast<uint64_t>(counter);
  // A negative counter counts as 0, and the 128-bit product keeps c*1000 from overflowing. For
  // example, f=10^9 and c=2,500,000,000 give 2500 ms; with f=0 the counter is already in
  // milliseconds.
  return f ? static_cast<uint64_t>(static_cast<unsigned __int128>(c) * 1000 / f) : c;
}

CZoJournixBase::ReadResult CZoJournixBase::ReadLocked(const Geometry& g, std::vector<uint8_t>* copyOut,
                                                      bool consume, uint32_t* repeatOut, bool discard) {
  auto a = Area();
  uint8_t* rh = a.data() + g.ringHeader;
  const uint8_t* data = a.data() + g.ringData;
  const uint32_t S = g.ringSize;
  // The loop repeats only after a well-framed record with no slot has been skipped.
  for (;;) {
    const uint32_t w = LoadShared32(rh + ring::kWrite);
    const uint32_t r = LoadShared32(rh + ring::kRead);
    const uint32_t wrap = LoadShared32(rh + ring::kWrap);
    // An out-of-range write offset is left for Write, which empties the ring.
    if (w > S) return ReadResult::Empty;  // the next writer repairs it
    // Moving the read offset to the write offset drops everything unread.
    auto dropAll = [&](const char* what) {
      StoreShared32(rh + ring::kRead, w);
      if (!InCrashHandler())
        Report(qx::Format("%s in the logging channel at ring offset %u; unread records dropped", what, r));
      return ReadResult::Empty;
    };
    // The read offset is beyond the ring, or the ring has wrapped and the wrap offset is out of
    // range or below the read offset.
    if (r > S || (w < r && (wrap > S || wrap < r))) return dropAll("Damaged read offset");
    if (r == w) return ReadResult::Empty;
    const uint32_t pos = OldestAt(w, r, wrap);
    // The 16-byte frame of the oldest record must lie inside the ring.
    if (!qx::InRange(S, pos, 16)) return dropAll("Malformed record");
    const uint32_t type = LoadShared32(data + pos + rec::kType);
    const uint32_t total = LoadShared32(data + pos + rec::kTotalSize);
    const uint32_t min = MinRecordSize(type);
    // MinRecordSize gives 0 for an unknown type.
    if (min == 0 || total < min || !RecordInFilledPart(w, r, wrap, S, pos, total))
      return dropAll("Malformed record");
    const uint32_t slotIndex = LoadShared32(data + pos + rec::kSlot);
    auto sl = SlotStart(a, g, slotIndex);
    if (sl.empty()) {
      // A well-framed record naming no slot: skip just this one.
      StoreShared32(rh + ring::kRead, pos + total);
      if (!InCrashHandler())
        Report(qx::Format("Record of type %u with slot index %u skipped", type, slotIndex));
      continue;
    }
    if (copyOut) copyOut->assign(data + pos, data + pos + total);
    // A closed record sets the slot's state word to 0.
    if (type == kClosed) StoreShared32(sl.data() + slot::kState, 0);
    if (repeatOut) {
      uint32_t repeat = 0;
      // Consecutive records with the same timestamp count up, so three at one time give 0, 1 and
      // 2, while a new timestamp is stored and resets the counter to 0.
      if (type >= kInfo && type <= kThreadNamed && g.headerSize >= 128) {
        const uint64_t ts = qx::LoadLE<uint64_t>(data + pos + rec::kTime);
        if (ts == qx::LoadLE<uint64_t>(a.data() + hdr::kLastTime)) {
          repeat = qx::LoadLE<uint32_t>(a.data() + hdr::kRepeat) + 1;
        } else {
          qx::StoreLE<uint64_t>(a.data() + hdr::kLastTime, ts);
        }
        qx::StoreLE<uint32_t>(a.data() + hdr::kRepeat, repeat);
      }
      *repeatOut = repeat;
    }
    if (discard && type != kClosed) {
      // Nothing is lost silently: the server writes the count into the
      // client's session. Attributes (types 8 to 10) carry no time.
      const uint32_t dropped = LoadShared32(sl.data() + slot::kDroppedCount);
      // The dropped count stops at UINT32_MAX instead of wrapping to 0.
      if (dropped != UINT32_MAX) StoreShared32(sl.data() + slot::kDroppedCount, dropped + 1);
      if (type < kProcessAttr || type > kModuleAttr) {
        const int64_t start = static_cast<int64_t>(qx::LoadLE<uint64_t>(sl.data() + slot::kStartCounter));
        const uint64_t us = qx::LoadLE<uint64_t>(data + pos + rec::kTime);
        // For example, a start counter of 2,000,000,000 at f=10^9 gives 2000 ms, and a record time
        // of 1,500 µs then gives 2001.
        const uint32_t ms = static_cast<uint32_t>(CounterMs(start) + us / 1000);
        if (dropped == 0 || LoadShared32(sl.data() + slot::kDroppedFirstMs) == 0)
          StoreShared32(sl.data() + slot::kDroppedFirstMs, ms);
        StoreShared32(sl.data() + slot::kDroppedLastMs, ms);
      }
    }
    // Without consume the record stays and a later Read sees it again.
    if (consume) {
      AddShared32(sl.data() + slot::kPending, -1);
      StoreShared32(rh + ring::kRead, pos + total);
    }
    return ReadResult::Taken;
  }
}

// ---------------------------------------------------------------------------

std::span<uint8_t> CZoJournixBase::Field(uint32_t slotIndex, std::span<uint8_t> image, size_t capField,
                                         size_t offField) const {
  Geometry g;
  if (image.empty()) image = Area();
  // The geometry is read from the given image, not the cached snapshot, so copies of the area work
  // too; version 2 is the oldest with slots.
  if (!ReadGeometry(image, g) || g.version < 2) return {};
  // The project name exists only from version 3 on.
  if (offField == slot::kProjectOff && g.version < 3) return {};
  return SlotField(image, g, slotIndex, capField, offField);
}

std::span<uint8_t> CZoJournixBase::SlotOf(uint32_t slotIndex, std::span<uint8_t> image) const {
  Geometry g;
  if (image.empty()) image = Area();
  if (!ReadGeometry(image, g) || g.version < 2) return {};
  return SlotStart(image, g, slotIndex);
}
std::span<uint8_t> CZoJournixBase::ModuleTable(uint32_t i, std::span<uint8_t> image) const {
  return Field(i, image, slot::kModuleCap, slot::kModuleOff);
}
std::span<uint8_t> CZoJournixBase::ThreadTable(uint32_t i, std::span<uint8_t> image) const {
  return Field(i, image, slot::kThreadCap, slot::kThreadOff);
}
std::span<uint8_t> CZoJournixBase::ProgramName(uint32_t i, std::span<uint8_t> image) const {
  return Field(i, image, slot::kNameCap, slot::kNameOff);
}
std::span<uint8_t> CZoJournixBase::Folder(uint32_t i, std::span<uint8_t> image) const {
  return Field(i, image, slot::kFolderCap, slot::kFolderOff);
}
std::span<uint8_t> CZoJournixBase::ProjectName(uint32_t i, std::span<uint8_t> image) const {
  return Field(i, image, slot::kProjectCap, slot::kProjectOff);
}
std::span<uint8_t> CZoJournixBase::RingHeader(std::span<uint8_t> image) const {
  Geometry g;
  if (image.empty()) image = Area();
  if (!ReadGeometry(image, g) || g.version < 2) return {};
  return image.subspan(g.ringHeader, kRingHeaderSize);
}
// The span covers exactly ringSize bytes from the ring data offset that the image's own header
// gives.
std::span<uint8_t> CZoJournixBase::RingData(std::span<uint8_t> image) const {
  Geometry g;
  if (image.empty()) image = Area();
  if (!ReadGeometry(image, g) || g.version < 2) return {};
  return image.subspan(g.ringData, g.ringSize);
}
