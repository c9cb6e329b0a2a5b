#pragma once
// Action records: the timed records of a movie's action stream. A record is
// a byte buffer (40-byte header, then its type's fields) read and written
// only through bounds-checked little-endian accessors; reserved bytes are
// kept as found. Fields are named by typed descriptors:
//   rec.Get(act::ScreenImage::Width)  rec.Set(act::Sound::Volume, 100)
//   rec.GetString(act::Bookmark::Text)
// A field that lies outside the record reads as 0 (or "") and is not written.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/format/recordpool.h"

namespace qx::engine {

class TStream;

enum ActionType : int32_t {
  kCursorPosition = 1,
  kCursorShape = 2,
  kScreenImage = 3,
  kMovieDescription = 4,
  kMessage = 5,
  kOutputFrame = 6,
  kEditorInformation = 7,
  kBookmark = 9,
  kText = 10,
  kRemoveText = 11,
  kUnsavedType12 = 12,
  kGroup = 13,
  kRectangle = 15,
  kLine = 16,
  kPoint = 17,
  kFlashControl = 18,
  kRemovedCursorShape = 19,
  kAuthorInfo = 20,
  kTextOut = 21,
  kShiftImage = 22,
  kMouseClick = 23,
  kPauseGraphics = 24,
  kEditorFile = 25,
  kSound = 26,
  kClippingRect = 27,
  kMainSoundTrack = 28,
  kKeyPress = 29,
  kHideCursor = 30,
  kShowCursor = 31,
  kScreenImageEx = 32,
};

constexpr int32_t kActionHeaderSize = 40;
constexpr int32_t kMaxActionSize = 4000;
constexpr uint32_t kMaxDelay = 4000000000u;  // a larger delay reads as 0
constexpr uint32_t kMovieFormatVersion = 0x30002;

// Size a writer gives a new record of the type; 0 for types nothing writes.
[[nodiscard]] int32_t WrittenActionSize(int32_t type);
// Size a reader widens a shorter record of the type to: the written size,
// or for read-only types the end of their last field; 40 for unknown types.
[[nodiscard]] int32_t ReadActionSize(int32_t type);
// Event name of a type: "Cursor Position", ... or "Other (" n ")".
std::string ActionTypeName(int32_t type);
// Mouse Click names by message (513..521), "Mouse Click" for any other.
const char* MouseClickName(uint32_t message);
// Records a movie keeps when a deletion is not forced.
bool IsKeptOnDelete(int32_t type);

template <class T>
struct Field {
  uint32_t off;
};
// An 8-bit (Windows-1252) string in a fixed field; no NUL when it fills it.
struct StrField {
  uint32_t off;
  uint32_t len;
};

namespace act {
struct Header {
  static constexpr Field<int32_t> Size{0};
  static constexpr Field<int32_t> Type{4};
  static constexpr Field<uint32_t> Delay{8};  // ms since the previous record
  static constexpr Field<int32_t> GroupId{12};
  static constexpr Field<int32_t> CaptureTag{16};
  static constexpr Field<int64_t> Time{24};  // microseconds since the start
};
struct CursorPosition {
  static constexpr int32_t kSize = 48;
  static constexpr Field<int32_t> X{40}, Y{44};
};
// Cursor Shape (2) and RemovedCursorShape (19).
struct CursorShape {
  static constexpr int32_t kSize = 64;
  static constexpr Field<int32_t> HotX{40}, HotY{44};
  static constexpr Field<uint32_t> DataOffset{48};  // in the bdm data
  static constexpr Field<uint32_t> MaskSize{52};    // first bitmap; 0 for a colour cursor
  static constexpr Field<uint32_t> ImageSize{56};   // second bitmap
  static constexpr Field<uint32_t> Colour{60};      // 1 = one 32-bit image, no mask
};
// Screen Image (3) and Screen Image Ex (32).
struct ScreenImage {
  static constexpr int32_t kSize = 72;
  static constexpr Field<int32_t> Width{40}, Height{44};
  static constexpr Field<int32_t> Coded{48};  // 1 = run-length coded
  static constexpr Field<uint32_t> DataOffset{52};
  static constexpr Field<uint32_t> DataSize{56};  // 66-byte header + pixel bytes
  static constexpr Field<int32_t> X{60}, Y{64};
};
struct MovieDescription {
  static constexpr int32_t kSize = 80;
  static constexpr Field<int32_t> ScreenWidth{40}, ScreenHeight{44}, ColourDepth{48};
  static constexpr Field<int64_t> TicksPerMs{56};
  static constexpr Field<uint32_t> Version{64};  // high 16 bits: major, must be 3
  static constexpr Field<uint16_t> RecorderMajor{70}, RecorderMinor{72}, RecorderRelease{74},
      RecorderBuild{76};
};
struct Message {
  static constexpr StrField Text{40, kMaxActionSize - 40};  // up to the record's end
};
struct OutputFrame {
  static constexpr Field<int32_t> Width{40}, Height{44}, X{48}, Y{52};
};
struct EditorInformation {
  static constexpr Field<int32_t> ScreenWidth{560}, ScreenHeight{564};
};
struct Bookmark {
  static constexpr int32_t kSize = 768;
  static constexpr StrField Text{40, 200};
  static constexpr Field<uint8_t> Pause{240};
  static constexpr Field<int32_t> PauseImageX{244}, PauseImageY{248}, PauseImageValue{252};
  static constexpr StrField PauseImageFile{256, 512};
};
struct Text {
  static constexpr int32_t kSize = 3048;
  static constexpr Field<int32_t> Id{40};
  static constexpr StrField Body{44, 2048};
  static constexpr Field<int32_t> Left{2092}, Top{2096}, Width{2100}, Height{2104};
  static constexpr Field<uint32_t> FontColour{2108}, BackColour{2112}, BorderColour{2116};
  static constexpr Field<int32_t> FontSize{2120};
  static constexpr StrField FontName{2124, 64};
  static constexpr Field<int32_t> FontStyle{2188};  // 1 bold, 2 italic, 4 underline, 8 strikeout
  static constexpr Field<int32_t> Alignment{2192};  // 1/2/4 left/centre/right, 8/0x10/0x20 top/middle/bottom
  static constexpr Field<uint8_t> Solid{2196}, Border{2197};
  static constexpr Field<int32_t> BorderWidth{2200}, Margin{2204};
  static constexpr Field<uint8_t> Pause{2208};
  static constexpr Field<int32_t> DisplayTime{2484};
  static constexpr Field<int32_t> PauseButtonX{2492}, PauseButtonY{2496}, PauseButtonValue{2500};
  static constexpr StrField PauseButtonFile{2504, 512};
  static constexpr Field<uint8_t> Callout{3016};
  static constexpr Field<int32_t> TipX{3020}, TipY{3024}, Base1X{3028}, Base1Y{3032}, Base2X{3036},
      Base2Y{3040};
  static constexpr Field<uint8_t> Rounded{3044}, Shadow{3045};
};
struct RemoveText {
  static constexpr int32_t kSize = 48;
  static constexpr Field<int32_t> Id{40};
};
struct Group {
  static constexpr int32_t kSize = 144;
  static constexpr Field<int32_t> Id{12};  // the header's group id
  static constexpr StrField Name{40, 104};
};
struct Rectangle {
  static constexpr int32_t kSize = 64;
  static constexpr uint32_t kButtonFace = 0x11FFFFFF;  // stands for the system's button face
  static constexpr Field<uint32_t> Colour{40};          // COLORREF 0x00BBGGRR
  static constexpr Field<int32_t> Width{44}, Height{48}, Left{52}, Top{56};
};
struct Line {
  static constexpr Field<uint32_t> Colour{40};
  static constexpr Field<int32_t> X1{44}, Y1{48}, X2{52}, Y2{56};
};
struct Point {
  static constexpr Field<uint32_t> Colour{40};
  static constexpr Field<int32_t> X{44}, Y{48};
};
struct FlashControl {
  static constexpr Field<uint8_t> Load{40};
  static constexpr StrField Url{41, 100}, Target{141, 100}, Level{241, 10}, X{251, 20}, Y{271, 20},
      Width{291, 20}, Height{311, 20}, XScale{331, 20}, YScale{351, 20}, Rotation{371, 20},
      Visibility{391, 20};
};
struct AuthorInfo {
  static constexpr int32_t kSize = 392;
  static constexpr StrField Title{40, 50}, RecordedBy{90, 100}, Notes{190, 200};
};
struct TextOut {
  static constexpr int32_t kSize = 664;
  static constexpr int32_t kMaxChars = 300;
  static constexpr Field<int32_t> Count{40};
  static constexpr uint32_t CharsOffset = 44;  // UTF-16 units
  static constexpr Field<int32_t> Width{644}, Height{648}, Left{652}, Top{656};
};
struct ShiftImage {
  static constexpr int32_t kSize = 64;
  static constexpr Field<int32_t> SrcX{40}, SrcY{44}, Left{48}, Top{52}, Right{56}, Bottom{60};
};
struct MouseClick {
  static constexpr int32_t kSize = 56;
  static constexpr Field<uint32_t> Message{40};  // 513..521
  static constexpr Field<int32_t> X{44}, Y{48};
};
struct PauseGraphics {
  static constexpr int32_t kSize = 584;
  static constexpr Field<uint32_t> FileBytes{40};  // bytes that follow the record
  static constexpr StrField FileName{44, 520};
  static constexpr Field<int32_t> X{568}, Y{572};
};
struct EditorFile {
  static constexpr int32_t kSize = 568;
  static constexpr Field<uint32_t> FileBytes{40};
  static constexpr StrField FileName{44, 520};
};
struct Sound {
  static constexpr int32_t kSize = 608;
  static constexpr Field<uint32_t> Size{40};
  static constexpr StrField Name{44, 520};
  static constexpr Field<uint32_t> DataOffset{568};
  static constexpr Field<int32_t> Length{572};  // ms; -1 = not yet known
  static constexpr Field<uint8_t> Loop{576};
  static constexpr Field<int32_t> Format{580};  // 1 WAV, 2 MP3
  static constexpr Field<uint32_t> OldSize{584};  // the size in versions 0x30001 and below
  static constexpr Field<int32_t> StartOffset{588};
  static constexpr Field<uint32_t> ListEntry{592};  // in memory only
  static constexpr Field<uint8_t> Muted{596};
  static constexpr Field<int32_t> Volume{600}, Track{604};
};
struct ClippingRect {
  static constexpr int32_t kSize = 56;
  static constexpr Field<int32_t> Left{40}, Top{44}, Right{48}, Bottom{52};
};
struct MainSoundTrack {
  static constexpr int32_t kSize = 56;
  static constexpr Field<uint32_t> DataOffset{40};
  static constexpr Field<int32_t> Format{44};
  static constexpr Field<uint32_t> Size{48};
};
struct KeyPress {
  static constexpr int32_t kSize = 56;
  static constexpr Field<uint16_t> Char{40};     // UTF-16, 0 = none
  static constexpr Field<uint8_t> Modifiers{42};  // 1 Shift, 2 Ctrl, 4 Alt
  static constexpr Field<uint8_t> Extended{43};
  static constexpr Field<uint32_t> VirtualKey{44}, ScanCode{48};
};
}  // namespace act

// A record's bytes, in record-pool memory (a movie holds a million).
class PooledBytes {
 public:
  PooledBytes() = default;
  explicit PooledBytes(size_t n) : p_(n ? static_cast<uint8_t*>(recordpool::Allocate(n)) : nullptr), n_(n) {}
  PooledBytes(const PooledBytes& o);
  PooledBytes& operator=(const PooledBytes& o);
  PooledBytes(PooledBytes&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  PooledBytes& operator=(PooledBytes&& o) noexcept;
  ~PooledBytes() { recordpool::Free(p_, n_); }

  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  operator std::span<uint8_t>() { return {p_, n_}; }
  operator std::span<const uint8_t>() const { return {p_, n_}; }

 private:
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

class ActionRecord {
 public:
  // Records live in the record pool too: a movie's list holds them one by
  // one.
  static void* operator new(size_t n) { return recordpool::Allocate(n); }
  static void operator delete(void* p, size_t n) noexcept { recordpool::Free(p, n); }

  ActionRecord() = default;
  // A zero-filled record of `size` bytes (at least the header) with +0 and
  // +4 set.
  ActionRecord(int32_t type, int32_t size);
  // A record of the type's written size (40 for types nothing writes).
  static ActionRecord Make(int32_t type);
  // Takes bytes as they are (no checks beyond what the accessors do).
  static ActionRecord FromBytes(std::span<const uint8_t> bytes);
  // The same, zero-filled to at least `minSize` in one allocation, +0 set
  // to the size when it grew (as Widen would).
  static ActionRecord FromBytes(std::span<const uint8_t> bytes, int32_t minSize);

  bool Empty() const { return bytes_.empty(); }
  std::span<uint8_t> Bytes() { return bytes_; }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  size_t BufferSize() const { return bytes_.size(); }

  template <class T>
  T Get(Field<T> f) const;
  // The value converts to the field's type (Set(act::Sound::Volume, 100)).
  // Records are made at their type's size or widened to it when read, so
  // every field of the type is there; a field beyond the record is left
  // unwritten. TrySet says whether it was written, for records kept as found.
  template <class T>
  void Set(Field<T> f, std::type_identity_t<T> v) { (void)TrySet(f, v); }
  template <class T>
  [[nodiscard]] bool TrySet(Field<T> f, std::type_identity_t<T> v);
  std::string GetString(StrField f) const;
  void SetString(StrField f, std::string_view s);

  int32_t Size() const { return Get(act::Header::Size); }
  int32_t Type() const { return Get(act::Header::Type); }
  uint32_t Delay() const { return Get(act::Header::Delay); }
  void SetDelay(uint32_t ms) { Set(act::Header::Delay, ms); }
  int32_t GroupId() const { return Get(act::Header::GroupId); }
  void SetGroupId(int32_t id) { Set(act::Header::GroupId, id); }
  int32_t CaptureTag() const { return Get(act::Header::CaptureTag); }
  int64_t Time() const { return Get(act::Header::Time); }
  void SetTime(int64_t us) { Set(act::Header::Time, us); }

  // Grows the buffer to `size` (zero-filled) and sets +0 to it; never shrinks.
  void Widen(int32_t size);
  // TextOut characters (at most 300, bounded by the record).
  std::u16string GetTextOutChars() const;
  void SetTextOutChars(std::u16string_view s);
  // Size of a Sound record's file: +584 for format versions up to 0x30001.
  uint32_t SoundSize(uint32_t formatVersion) const;

 private:
  PooledBytes bytes_;
};

enum class ActionReadStatus {
  kRecord,   // a whole record was read (rules applied)
  kEnd,      // the stream ended, possibly inside a record, which is lost
  kBadSize,  // a size field below 40 or above 4000: the stream ends here
};

// Reads one record: a 4-byte size, then size - 4 bytes. Applies the reading
// rules: a delay above 4,000,000,000 reads as 0; a record shorter than its
// type's read size is widened (zero-filled, +0 updated). Pause Graphics and
// Editor File bytes that follow a record are left to the caller.
[[nodiscard]] ActionReadStatus ReadActionRecord(TStream& s, ActionRecord& out);
void ApplyActionReadRules(ActionRecord& rec);
// Writes the record's +0 bytes (bounded by the buffer); false on a short write.
[[nodiscard]] bool WriteActionRecord(TStream& s, const ActionRecord& rec);

template <class T>
T ActionRecord::Get(Field<T> f) const {
  T v{};
  if (f.off <= bytes_.size() && sizeof(T) <= bytes_.size() - f.off)
    __builtin_memcpy(&v, bytes_.data() + f.off, sizeof(T));
  return v;
}

template <class T>
bool ActionRecord::TrySet(Field<T> f, std::type_identity_t<T> v) {
  if (!(f.off <= bytes_.size() && sizeof(T) <= bytes_.size() - f.off)) return false;
  __builtin_memcpy(bytes_.data() + f.off, &v, sizeof(T));
  return true;
}

}  // namespace qx::engine
