#pragma once
// Helpers for the logging channel tests: a reader that opens the channel
// the way the server does, a raw writer that owns a slot number, and
// record builders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/journix_base.h"
#include "diagnostics/journix_client.h"

class TestChannel : public CZoJournixBase {
 public:
  // Opens the channel without taking a slot; `slot` is the slot index the
  // raw writes count as pending for.
  bool OpenChannel(int slot = -1) {
    opened_ = Open();
    slot_ = slot;
    return opened_;
  }
  // Takes every record out, in order.
  std::vector<std::vector<uint8_t>> Drain();
  uint32_t W() const;
  uint32_t R() const;
  uint32_t Wrap() const;
  void SetOffsets(uint32_t w, uint32_t r, uint32_t wrap);
  // Puts raw bytes into the ring data.
  void Poke(uint32_t at, const std::vector<uint8_t>& bytes);
  uint8_t* SlotField(uint32_t slotIndex, size_t off);
};

// A record of `type` with a text (types 1-7) or a bare header of `size`.
std::vector<uint8_t> TextRecord(uint32_t type, uint32_t slot, std::string_view text, uint64_t timeStamp = 0);
uint32_t U32(const std::vector<uint8_t>& b, size_t off);
uint32_t U32(const uint8_t* p);
std::string RecordText(const std::vector<uint8_t>& rec);
