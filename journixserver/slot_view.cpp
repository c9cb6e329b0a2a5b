/*
 * Copies one client slot of the shared area into a SlotInfo, then looks up module records in that
 * slot's module table. The strings are copied out, but threads, modules and slot point into the
 * shared area itself.
 */
#include "journixserver/slot_view.h"

#include <algorithm>

using namespace journix;

namespace jx {

// Returns false only when SlotStart yields an empty span. The used counts are clamped to their
// tables, so a used count of 900 over a 512-byte table reads as 512.
bool ReadSlot(CZoJournixServer& srv, const Geometry& g, uint32_t index, SlotInfo& s) {
  auto a = srv.Area();
  auto sl = SlotStart(a, g, index);
  if (sl.empty()) return false;
  s.slot = sl.data();
  s.pid = LoadShared32(sl.data() + slot::kPid);
  s.program = SlotString(a, g, index, slot::kNameCap, slot::kNameOff);
  s.folder = SlotString(a, g, index, slot::kFolderCap, slot::kFolderOff);
  s.project = SlotString(a, g, index, slot::kProjectCap, slot::kProjectOff);
  s.session = SlotString(a, g, index, slot::kSessionCap, slot::kSessionOff);
  s.description = SlotString(a, g, index, slot::kDescCap, slot::kDescOff);
  s.descPresent = sl[slot::kDescPresent] != 0;
  s.perThread = sl[slot::kPerThread] != 0;
  s.perModule = sl[slot::kPerModule] != 0;
  s.threads = SlotField(a, g, index, slot::kThreadCap, slot::kThreadOff);
  s.modules = SlotField(a, g, index, slot::kModuleCap, slot::kModuleOff);
  s.threadsUsed = std::min<uint32_t>(LoadShared32(sl.data() + slot::kThreadUsed), static_cast<uint32_t>(s.threads.size()));
  s.modulesUsed = std::min<uint32_t>(LoadShared32(sl.data() + slot::kModuleUsed), static_cast<uint32_t>(s.modules.size()));
  return true;
}

// When ReadModule finds no record at offset, 0 is returned and *name is left unchanged.
uint32_t ModuleHandleAt(const SlotInfo& s, uint32_t offset, std::string* name) {
  ModuleEntry m;
  if (!ReadModule(s.modules, s.modulesUsed, offset, m)) return 0;
  if (name) *name = m.name;
  return m.handle;
}

}  // namespace jx
