#pragma once
// What the collector reads of one client slot of the channel, and walks
// over the slot's thread and module tables. Callers hold the read mutex.
#include <cstdint>
#include <span>
#include <string>

#include "diagnostics/journix_layout.h"
#include "journixserver/server_channel.h"
#include "platform/common/bytes.h"

namespace jx {

// What the collector reads of one client slot (under the read mutex).
struct SlotInfo {
  uint32_t pid = 0;
  std::string program, folder, project, session, description;
  bool descPresent = false, perThread = false, perModule = false;
  std::span<uint8_t> threads, modules;
  uint32_t threadsUsed = 0, modulesUsed = 0;
  uint8_t* slot = nullptr;
};

[[nodiscard]] bool ReadSlot(CZoJournixServer& srv, const journix::Geometry& g, uint32_t index, SlotInfo& s);

// Calls fn(threadId, name) for every record of a thread table.
template <class Fn>
void ForEachThread(std::span<const uint8_t> table, uint32_t used, Fn fn) {
  uint32_t off = 0;
  while (off + journix::kThreadRecordHeader <= used && used <= table.size()) {
    const uint8_t* p = table.data() + off;
    const uint32_t total = qx::LoadLE<uint32_t>(p + 4);
    const uint32_t tid = qx::LoadLE<uint32_t>(p + 8);
    const uint32_t nameOff = qx::LoadLE<uint32_t>(p + 16);
    if (total < journix::kThreadRecordHeader || total > used - off) break;
    std::string name = nameOff < total ? qx::ReadFixedString(table.subspan(off, total), nameOff, total - nameOff) : "";
    fn(tid, name);
    off += total;
  }
}
template <class Fn>
void ForEachModule(std::span<const uint8_t> table, uint32_t used, Fn fn) {
  uint32_t off = 0;
  while (off + journix::kModuleRecordHeader <= used && used <= table.size()) {
    const uint32_t total = qx::LoadLE<uint32_t>(table.data() + off + 4);
    if (total < journix::kModuleRecordHeader || total > used - off) break;
    journix::ModuleEntry m;
    if (journix::ReadModule(table, used, off, m)) fn(m);
    off += total;
  }
}

// The handle (and name) of the module record at `offset`; 0 when none.
uint32_t ModuleHandleAt(const SlotInfo& s, uint32_t offset, std::string* name = nullptr);

}  // namespace jx
