#pragma once
// Named kernel objects shared between processes of this user: mutexes,
// events and memory mappings. Names are the programs' own ("Quellix Player
// Running", "ZoJournixRegMMF_V2"); a leading "Global\" or "Local\" is
// dropped. Objects live in paths::RuntimeDir() (0700 folder, 0600 files) and
// as POSIX shared memory whose name carries the uid. As on Windows, one name
// is one object: creating or opening another kind under a live name fails.
// An empty name makes an unnamed object, shared only with forked children.
//
// Lifetime: an object exists while some live process holds a handle to it.
// Each handle holds a shared flock on a per-name lock file; the last closer
// (or the next creator, after a crash) removes the stale object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qx::kernel {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult {
  Signaled,   // acquired / event set
  Abandoned,  // acquired, but the previous owner died holding it
  Timeout,
  Failed,
};

class NamedMutex {
 public:
  // Creates or opens. `existed` tells whether another holder had it already.
  [[nodiscard]] static std::unique_ptr<NamedMutex> Create(std::string_view name, bool initialOwner = false,
                                                          bool* existed = nullptr);
  // Opens an existing one; nullptr if no live process holds it.
  [[nodiscard]] static std::unique_ptr<NamedMutex> Open(std::string_view name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Recursive for the owning thread, like a Windows mutex.
  WaitResult Lock(uint32_t timeoutMs = kInfinite);
  [[nodiscard]] bool Unlock();
  const std::string& Name() const;

  struct Impl;
 private:
  explicit NamedMutex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class NamedEvent {
 public:
  [[nodiscard]] static std::unique_ptr<NamedEvent> Create(std::string_view name, bool manualReset,
                                                          bool initialState, bool* existed = nullptr);
  [[nodiscard]] static std::unique_ptr<NamedEvent> Open(std::string_view name);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Neither can fail once the event is open.
  void Set();
  void Reset();
  // Auto-reset events release one waiter and reset themselves.
  WaitResult Wait(uint32_t timeoutMs = kInfinite);

  struct Impl;
 private:
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class SharedMemory {
 public:
  // Creates (zero-filled) or opens a mapping of `size` bytes; an existing one
  // smaller than `size` fails.
  [[nodiscard]] static std::unique_ptr<SharedMemory> Create(std::string_view name, size_t size,
                                                            bool* existed = nullptr);
  // Opens an existing mapping with its own size; nullptr if none is held.
  [[nodiscard]] static std::unique_ptr<SharedMemory> Open(std::string_view name);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  uint8_t* Data() const;
  size_t Size() const;

  struct Impl;
 private:
  explicit SharedMemory(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Why named objects cannot be used: the runtime folder is refused, or an
// entry in it was refused when an object was made or opened (a link, a
// folder or another user's file planted in place of an object's file; the
// first one is told). A sentence for the user, else "".
std::string ObjectsProblem();

// True while some live process holds a mutex, event or mapping of that name.
[[nodiscard]] bool NamedObjectExists(std::string_view name);

}  // namespace qx::kernel
