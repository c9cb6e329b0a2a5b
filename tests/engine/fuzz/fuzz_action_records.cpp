// The action-stream reader: records, their fields and the bytes that follow
// Pause Graphics and Editor File records, as a loader reads them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/format/actions.h"
#include "engine/format/stream.h"
#include "tests/support/engine/memory_stream.h"

using namespace qx::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSpanStream s(data, size);
  ActionRecord r;
  uint64_t sink = 0;
  for (;;) {
    ActionReadStatus st = ReadActionRecord(s, r);
    if (st != ActionReadStatus::kRecord) break;
    // Each record the reader hands back must have a size from the header size up to
    // kMaxActionSize, a buffer at least that size and at least the type's read size, and a delay
    // no more than kMaxDelay.
    if (r.Size() < kActionHeaderSize || r.Size() > kMaxActionSize || r.BufferSize() < static_cast<size_t>(r.Size()) ||
        static_cast<int32_t>(r.BufferSize()) < ReadActionSize(r.Type()) || r.Delay() > kMaxDelay)
      __builtin_trap();
    sink += ActionTypeName(r.Type()).size() + r.Time() + r.GroupId();
    sink += r.GetString(act::Message::Text).size() + r.GetString(act::Text::Body).size() +
            r.GetString(act::Sound::Name).size() + r.GetString(act::FlashControl::Visibility).size() +
            r.GetTextOutChars().size() + r.SoundSize(0x30001) + r.Get(act::EditorInformation::ScreenHeight);
    // In the stream these two record types are followed by FileBytes of file data; reading them
    // here keeps the next record read in step.
    if (r.Type() == kPauseGraphics || r.Type() == kEditorFile) {
      uint32_t n = r.Get(act::PauseGraphics::FileBytes);
      int64_t left = s.Size() - s.Position();
      if (n > left) break;  // a loader checks before it allocates
      std::vector<uint8_t> file(n);
      if (!s.ReadBuffer(file.data(), n)) break;
    }
    TMemoryStream out;
    // Writing a record back must give exactly the number of bytes its size field declares.
    if (!WriteActionRecord(out, r) || out.Data().size() != static_cast<size_t>(r.Size())) __builtin_trap();
  }
  // Returning a value that depends on sink makes every getter call above count toward the result.
  return sink == 1 ? 1 : 0;
}
