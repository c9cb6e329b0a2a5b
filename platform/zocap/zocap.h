#pragma once
// The capture device ("zocap"): stands in for the mirror display driver.
// It is attached to the desktop, takes escapes with the driver's codes and
// fills a ring of 1768-byte driver records in one mapped area that the
// recorder reads. Where the driver's layouts hold 32-bit addresses or
// handles, the fields here hold offsets into the area (head and tail words,
// the ring, a record's data) or small handle numbers (the two events).
//
// Sources, chosen by QX_ZOCAP:
//   unset or "x11"    the X server of $DISPLAY (damage, shared-memory
//                     images, the pointer)
//   "script:<file>"   records read from a script (tests), see script_source
//   "none"            no device ("No zocap driver found.")
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/error.h"

namespace qx::zocap {

constexpr uint32_t kEscStart = 123456782;
constexpr uint32_t kEscStop = 123456783;
constexpr uint32_t kEscPauseToggle = 123456784;
constexpr uint32_t kEscVersion = 123456785;
constexpr uint32_t kEscFullScreen = 123456786;
constexpr uint32_t kEscInject = 123456788;
constexpr uint32_t kProtocolVersion = 65538;

constexpr uint32_t kRecordSize = 1768;
constexpr uint32_t kMaxTextUnits = 300;

// Driver record offsets.
namespace rec {
constexpr uint32_t Left = 4, Top = 8, Right = 12, Bottom = 16;
constexpr uint32_t Buffer = 20;  // area offset of the record's data
constexpr uint32_t SrcX = 32, SrcY = 36;
constexpr uint32_t Copy = 40, Fill = 41;
constexpr uint32_t FillColour = 42;
constexpr uint32_t TextCount = 46, Text = 50;
constexpr uint32_t Kind = 650;
constexpr uint32_t Tag = 651;
constexpr uint32_t HotX = 656, HotY = 660;
constexpr uint32_t CursorX = 664, CursorY = 668;
constexpr uint32_t PointerFlags = 672;
constexpr uint32_t MaskWidth = 676, MaskHeight = 680, MaskRowBytes = 684;
constexpr uint32_t ColourWidth = 692, ColourHeight = 696, ColourRowBytes = 700, ColourBpp = 704;
constexpr uint32_t MaskBits = 708, ColourBits = 712;  // area offsets, 0 = none
constexpr uint32_t PaletteCount = 716, Palette = 720;
constexpr uint32_t MaxPalette = (1752 - 720) / 4;
constexpr uint32_t CompressSize = 1752, DataOffset = 1756;
constexpr uint32_t Time = 1760;
}  // namespace rec

enum Kind : uint8_t {
  kDrawing = 0,
  kCursorHidden = 8,
  kCursorShown = 9,
  kCursorMoved = 10,
  kFullScreen = 11,
  kReadyAction = 12,
};
constexpr uint32_t kPointerAlpha = 0x10;

// Start parameter block (packed, 2044 bytes).
namespace sp {
constexpr uint32_t RemoveDuplicates = 0;
constexpr uint32_t Statistics = 1;
constexpr uint32_t StatisticsFile = 2;  // WCHAR[1000]
constexpr uint32_t LeaveOutOwn = 2002;
constexpr uint32_t Process = 2003;
constexpr uint32_t Callback = 2007;
constexpr uint32_t DataReadyEvent = 2011;
constexpr uint32_t SpaceEvent = 2015;
constexpr uint32_t Head = 2019;        // out: area offset of the head word
constexpr uint32_t Tail = 2023;        // out: area offset of the tail word
constexpr uint32_t UserBuffer = 2027;  // out: area offset of the ring
constexpr uint32_t BufferSize = 2031;  // out: ring size
constexpr uint32_t Frequency = 2035;   // int64 ticks per second
constexpr uint32_t MmxSseOff = 2043;
constexpr uint32_t kSize = 2044;
}  // namespace sp

template <class T>
inline T Get(const uint8_t* base, uint32_t off) {
  T v;
  std::memcpy(&v, base + off, sizeof(T));
  return v;
}
template <class T>
inline void Put(uint8_t* base, uint32_t off, T v) {
  std::memcpy(base + off, &v, sizeof(T));
}

// The offset where the record after one ending at `next` starts: 0 when
// fewer than 1769 bytes would be left before the ring's end, next itself
// otherwise. A next equal to the ring size wraps as well.
[[nodiscard]] inline uint32_t WrapNext(uint32_t next, uint32_t ringSize) {
  if (next >= ringSize) return 0;
  return ringSize - next - 1 < kRecordSize ? 0 : next;
}

// Why a ring record cannot be read, or "" when it can: the record and its
// data lie inside the ring, the text count and a ready-made action's
// length fit.
std::string CheckRecord(const uint8_t* ring, uint32_t ringSize, uint32_t at);

// A cursor picture as the screen has it: ARGB pixels, top-down rows.
struct CursorImage {
  int32_t width = 0, height = 0;
  int32_t hotX = 0, hotY = 0;
  std::vector<uint32_t> argb;
};

class Source;
class RingWriter;

// The device. Escapes come from one thread (the recorder's user-interface
// thread); the source writes the ring from its own thread; the reader may
// run on a third.
class Device {
 public:
  // Finds, switches on and opens the device (see the recorder's attach).
  // Null with the failure's message in *err.
  [[nodiscard]] static std::unique_ptr<Device> Attach(Error* err);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Switches the device off: the source stops, the pointer is put back.
  void Detach();

  // The driver's commands; the parameter points into the caller's memory
  // (start block, stop result, version word, inject block) or is null.
  void Escape(uint32_t code, void* param);

  // The mapped area: control words and the ring.
  uint8_t* Area() const { return area_; }
  size_t AreaSize() const { return areaSize_; }

  // Manual-reset events addressed by handle number (0 is never a handle).
  [[nodiscard]] uint32_t CreateEvent();
  void CloseEvent(uint32_t handle);
  void SetEvent(uint32_t handle);
  void ResetEvent(uint32_t handle);
  // True when the event was set within timeoutMs.
  [[nodiscard]] bool WaitEvent(uint32_t handle, int timeoutMs);

  // The screen that the device mirrors (the recorder's screen device
  // context and cursor calls).
  int Width() const;
  int Height() const;
  int BitsPerPixel() const;
  // The rectangle's pixels as a bottom-up 32-bit bitmap (B, G, R, 0).
  [[nodiscard]] bool GrabScreen(int x, int y, int w, int h, std::vector<uint32_t>& bottomUp);
  // The recorder leaves its own windows out: so do its pictures (GrabScreen).
  void LeaveOutOwnWindows(bool on);
  [[nodiscard]] bool GetCursorImage(CursorImage& out);
  [[nodiscard]] bool GetCursorPos(int& x, int& y);
  // The movie's picture was moved about (a new screen mode): the whole
  // screen is sent again, after what the device has queued.
  void RestartPicture();
  void SetCursorPos(int x, int y);

  // Where the source stands (for tests and logs): records written, records
  // that found no room and were merged or dropped.
  uint64_t RecordsWritten() const;

  struct Events;

 private:
  Device();
  // Statistics mode (start block byte 1 and the file name at 2).
  void OpenStatistics(const uint8_t* startBlock);
  void CloseStatistics();
  bool attached_ = false;
  int statsFd_ = -1;
  uint8_t* area_ = nullptr;
  size_t areaSize_ = 0;
  bool started_ = false;
  bool paused_ = false;
  std::unique_ptr<Source> source_;
  std::unique_ptr<Events> events_;
  std::unique_ptr<RingWriter> ring_;
};

// Area layout: the control words come first, the ring follows.
constexpr uint32_t kAreaHeadOffset = 64;
constexpr uint32_t kAreaTailOffset = 68;
constexpr uint32_t kAreaRingOffset = 4096;

}  // namespace qx::zocap
