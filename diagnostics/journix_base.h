#pragma once
// The logging channel: one shared-memory area (header, 21 client slots, a
// ring of records) guarded by three named mutexes. CZoJournixBase opens or
// creates it, converts older layouts, writes and reads records. The
// logging client and the server derive from it.
//
// Lock order: registration before write or read; a writer that must make
// room holds write, then takes read; a layout conversion takes read, then
// write (each with a time limit).
//
// Every object lives in the user's own runtime folder (0600, per-user names):
// the channel is shared by the processes of one user, not by everyone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/crash_state.h"
#include "diagnostics/journix_layout.h"
#include "platform/kernel/kernel.h"

namespace journix {
// Kernel id of the calling thread (cached per thread).
uint32_t CurrentThreadId();
// In a fork child: the cached id of the forking thread is stale.
void ForgetThreadIdAfterFork();
}  // namespace journix

// Scoped hold of one named mutex. An abandoned mutex (its owner died
// holding it) is owned all the same; the caller checks the guarded data.
class CZoLogMutexLock {
 public:
  explicit CZoLogMutexLock(qx::kernel::NamedMutex* mutex, uint32_t timeoutMs = qx::kernel::kInfinite);
  ~CZoLogMutexLock();
  CZoLogMutexLock(const CZoLogMutexLock&) = delete;
  CZoLogMutexLock& operator=(const CZoLogMutexLock&) = delete;
  bool Acquired() const { return acquired_; }
  bool Abandoned() const { return abandoned_; }
  void Release();

 private:
  qx::kernel::NamedMutex* mutex_;
  bool acquired_ = false;
  bool abandoned_ = false;
};

class CZoJournixBase {
 public:
  CZoJournixBase();
  virtual ~CZoJournixBase();
  CZoJournixBase(const CZoJournixBase&) = delete;
  CZoJournixBase& operator=(const CZoJournixBase&) = delete;

  // Opens or creates the channel; every failure is reported and leaves the
  // object closed.
  [[nodiscard]] virtual bool Open();
  // Releases and closes the mutexes, unmaps the area. Always true.
  virtual bool Close();  // result optional: always true
  // Copies one complete record (total size at +8) into the ring. With
  // `wait` the oldest records are discarded until it fits. A record larger
  // than the ring is refused without touching the ring.
  [[nodiscard]] virtual bool Write(std::span<const uint8_t> record, bool wait);
  // Looks at the oldest record: `copyOut` gets a copy, `consume` takes it
  // out, `repeatOut` (with copyOut) gets the repeat counter. False when the
  // ring is empty or the channel is closed. Malformed records are skipped
  // and reported, never followed.
  [[nodiscard]] virtual bool Read(std::vector<uint8_t>* copyOut, bool consume, uint32_t* repeatOut);

  bool IsOpen() const { return opened_; }
  uint32_t Version() const { return version_.load(std::memory_order_acquire); }
  int OwnSlot() const { return slot_.load(std::memory_order_relaxed); }

  // The mapped area (empty while closed).
  std::span<uint8_t> Area() const;
  // Slot accessors; `image` defaults to the mapped area. Empty spans when a
  // field lies outside its slot.
  std::span<uint8_t> SlotOf(uint32_t slotIndex, std::span<uint8_t> image = {}) const;
  std::span<uint8_t> ModuleTable(uint32_t slotIndex, std::span<uint8_t> image = {}) const;
  std::span<uint8_t> ThreadTable(uint32_t slotIndex, std::span<uint8_t> image = {}) const;
  std::span<uint8_t> ProgramName(uint32_t slotIndex, std::span<uint8_t> image = {}) const;
  std::span<uint8_t> Folder(uint32_t slotIndex, std::span<uint8_t> image = {}) const;
  std::span<uint8_t> ProjectName(uint32_t slotIndex, std::span<uint8_t> image = {}) const;
  std::span<uint8_t> RingHeader(std::span<uint8_t> image = {}) const;
  std::span<uint8_t> RingData(std::span<uint8_t> image = {}) const;

  // Converts an area of an older layout in place; the caller holds the
  // registration mutex.
  [[nodiscard]] bool ConvertLayout();
  // Takes a new base time at a millisecond edge (nothing when the
  // frequency is 0).
  void SetBaseTime();
  // The counter of this channel: monotonic nanoseconds when the header's
  // frequency is non-zero, else a tick count in milliseconds.
  int64_t CounterNow() const;
  uint64_t Frequency() const;

  // The mutexes, for the derived classes and for tests.
  qx::kernel::NamedMutex* RegMutex() const { return regMutex_.get(); }
  qx::kernel::NamedMutex* ReadMutex() const { return readMutex_.get(); }
  qx::kernel::NamedMutex* WriteMutex() const { return writeMutex_.get(); }

  // Waits in Write, Read and thread naming. A process that stops while it
  // holds a mutex (debugger, SIGSTOP) must not stall every other program:
  // after one time-out the next waits are short until a wait succeeds.
  static constexpr uint32_t kAccessWaitMs = 10'000;
  static constexpr uint32_t kStalledWaitMs = 50;
  static constexpr uint32_t kRegistrationWaitMs = 60'000;

 protected:
  // The remap check: the area's geometry, re-read and validated when its
  // layout version changed. Null when the area is unusable.
  const journix::Geometry* CheckedGeometry();
  uint32_t AccessWait() const;
  void NoteWait(bool acquired);
  // Reporting of the channel's own failures (source "ZoJournixBase").
  void Report(const std::string& message) const;

  enum class ReadResult { Taken, Empty };
  // Read with the read mutex held. `discard`: the record is thrown away to
  // make room, and counted in its slot's dropped records for the server.
  ReadResult ReadLocked(const journix::Geometry& g, std::vector<uint8_t>* copyOut, bool consume,
                        uint32_t* repeatOut, bool discard = false);
  // The channel counter in milliseconds.
  uint64_t CounterMs(int64_t counter) const;

  int osKind_;
  std::atomic<uint32_t> version_{0};
  // Read by every log call; changed at registration and at the end.
  std::atomic<int> slot_{-1};
  std::unique_ptr<qx::kernel::SharedMemory> mapping_;
  std::unique_ptr<qx::kernel::NamedMutex> regMutex_;
  uint32_t layoutTotalSize_;
  uint32_t layoutSlotSize_;
  std::atomic<bool> opened_{false};
  std::unique_ptr<qx::kernel::NamedMutex> readMutex_;
  std::unique_ptr<qx::kernel::NamedMutex> writeMutex_;

 private:
  [[nodiscard]] bool Fail(const std::string& message);
  std::span<uint8_t> Field(uint32_t slotIndex, std::span<uint8_t> image, size_t capField,
                           size_t offField) const;

  // Geometry snapshots: replaced (never changed) when the version changes,
  // so threads holding different mutexes can read them without a lock.
  std::atomic<const journix::Geometry*> geometry_{nullptr};
  std::vector<std::unique_ptr<journix::Geometry>> geometries_;
  bool regHeld_ = false;  // Open holds the registration mutex
  std::atomic<bool> stalled_{false};
  std::atomic<bool> damageReported_{false};
};
