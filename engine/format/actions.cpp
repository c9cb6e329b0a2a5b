/*
 * Sizes, display names and byte-level operations for action records. A new record is sized by
 * WrittenActionSize, and a record that is read is widened to ReadActionSize so that every field of
 * its type lies inside the buffer. ReadActionRecord reads the 4-byte size and then the rest of the
 * record into a stack buffer. It copies that into pooled memory, already widened, and then applies
 * the delay rule. WriteActionRecord writes back only the bytes that the size field names, and
 * PooledBytes owns the record-pool memory behind every record, freeing it on destruction and on
 * move assignment.
 */
#include "engine/format/actions.h"

#include <algorithm>
#include <cstring>

#include "engine/format/stream.h"
#include "platform/common/bytes.h"

namespace qx::engine {

// Sizes match the kSize constants where a type declares one, and Hide Cursor and Show Cursor are
// bare 40-byte headers.
int32_t WrittenActionSize(int32_t type) {
  switch (type) {
    case kCursorPosition: return 48;
    case kCursorShape: return 64;
    case kScreenImage: return 72;
    case kMovieDescription: return 80;
    case kBookmark: return 768;
    case kText: return 3048;
    case kRemoveText: return 48;
    case kGroup: return 144;
    case kRectangle: return 64;
    case kRemovedCursorShape: return 64;
    case kAuthorInfo: return 392;
    case kTextOut: return 664;
    case kShiftImage: return 64;
    case kMouseClick: return 56;
    case kPauseGraphics: return 584;
    case kEditorFile: return 568;
    case kSound: return 608;
    case kClippingRect: return 56;
    case kMainSoundTrack: return 56;
    case kKeyPress: return 56;
    case kHideCursor: return 40;
    case kShowCursor: return 40;
    case kScreenImageEx: return 72;
    default: return 0;
  }
}

// A written size wins. Read-only types end at their last field: Line's Y2 at +56 plus 4 bytes
// gives 60, and Flash Control's Visibility at +391 plus 20 gives 411. Message, type 12 and unknown
// types get only the header, so nothing is widened for them.
int32_t ReadActionSize(int32_t type) {
  if (int32_t w = WrittenActionSize(type)) return w;
  switch (type) {
    case kOutputFrame: return 56;
    case kEditorInformation: return 568;
    case kLine: return 60;
    case kPoint: return 52;
    case kFlashControl: return 411;
    default: return kActionHeaderSize;  // Message (text up to the record's end), 12, unknown
  }
}

// Group, Editor File, Main Sound Track, Flash Control and type 12 have no case here, so they come
// out as "Other (n)", for example "Other (13)" for Group.
std::string ActionTypeName(int32_t type) {
  switch (type) {
    case kCursorPosition: return "Cursor Position";
    case kCursorShape: return "Cursor Shape";
    case kScreenImage: return "Screen Image";
    case kMovieDescription: return "Movie Description";
    case kMessage: return "Message";
    case kOutputFrame: return "Output Frame";
    case kEditorInformation: return "Editor Information";
    case kBookmark: return "Bookmark";
    case kText: return "Text";
    case kRemoveText: return "Remove Text";
    case kRectangle: return "Rectangle";
    case kLine: return "Line";
    case kPoint: return "Point";
    case kRemovedCursorShape: return "RemovedCursorShape";
    case kAuthorInfo: return "Author Info";
    case kTextOut: return "TextOut";
    case kShiftImage: return "Shift Image";
    case kMouseClick: return "Mouse Click";
    case kPauseGraphics: return "Pause Graphics";
    case kSound: return "Sound";
    case kClippingRect: return "Clipping Rect";
    case kKeyPress: return "Key Press";
    case kHideCursor: return "Hide Cursor";
    case kShowCursor: return "Show Cursor";
    case kScreenImageEx: return "Screen Image Ex";
    default: return "Other (" + std::to_string(type) + ")";
  }
}

const char* MouseClickName(uint32_t message) {
  switch (message) {
    case 513: return "Left Mouse Down";
    case 514: return "Left Mouse Up";
    case 515: return "Left Mouse DblClick";
    case 516: return "Right Mouse Down";
    case 517: return "Right Mouse Up";
    case 518: return "Right Mouse DblClick";
    case 519: return "Middle Mouse Down";
    case 520: return "Middle Mouse Up";
    case 521: return "Middle Mouse DblClick";
    default: return "Mouse Click";
  }
}

// Delegating to the size constructor gets a pool block of the same length; an empty source
// allocates and copies nothing.
PooledBytes::PooledBytes(const PooledBytes& o) : PooledBytes(o.n_) {
  if (n_) std::memcpy(p_, o.p_, n_);
}

// Copies into a temporary first and then move-assigns it, so this buffer is freed only after the
// new one has been allocated.
PooledBytes& PooledBytes::operator=(const PooledBytes& o) {
  if (this != &o) *this = PooledBytes(o);
  return *this;
}

// Returns this buffer to the pool before taking the other's, and leaves the source empty so its
// destructor frees nothing.
PooledBytes& PooledBytes::operator=(PooledBytes&& o) noexcept {
  if (this != &o) {
    recordpool::Free(p_, n_);
    p_ = o.p_;
    n_ = o.n_;
    o.p_ = nullptr;
    o.n_ = 0;
  }
  return *this;
}

// The size is clamped to 40..4000, so a request of 0 gives a bare header and 5000 gives 4000; the
// zero-fill makes every field not set afterwards read as 0.
ActionRecord::ActionRecord(int32_t type, int32_t size)
    : bytes_(static_cast<size_t>(std::clamp(size, kActionHeaderSize, kMaxActionSize))) {
  std::memset(bytes_.data(), 0, bytes_.size());
  // The buffer holds at least the header.
  Set(act::Header::Size, static_cast<int32_t>(bytes_.size()));
  Set(act::Header::Type, type);
}

// Types with no written size still get a 40-byte header rather than a zero-length buffer.
ActionRecord ActionRecord::Make(int32_t type) {
  int32_t size = WrittenActionSize(type);
  return ActionRecord(type, size ? size : kActionHeaderSize);
}

ActionRecord ActionRecord::FromBytes(std::span<const uint8_t> bytes) {
  ActionRecord r;
  r.bytes_ = PooledBytes(bytes.size());
  if (!bytes.empty()) std::memcpy(r.bytes_.data(), bytes.data(), bytes.size());
  return r;
}

// When the bytes already cover minSize they are taken unchanged, +0 included. Otherwise one
// allocation of minSize holds the bytes followed by zeros: 48 bytes with minSize 3048 leave 3000
// zero bytes and set +0 to 3048.
ActionRecord ActionRecord::FromBytes(std::span<const uint8_t> bytes, int32_t minSize) {
  if (minSize <= static_cast<int32_t>(bytes.size())) return FromBytes(bytes);
  ActionRecord r;
  r.bytes_ = PooledBytes(static_cast<size_t>(minSize));
  if (!bytes.empty()) std::memcpy(r.bytes_.data(), bytes.data(), bytes.size());
  std::memset(r.bytes_.data() + bytes.size(), 0, static_cast<size_t>(minSize) - bytes.size());
  // A buffer under 4 bytes has no room for the size field.
  if (r.bytes_.size() >= 4) r.Set(act::Header::Size, static_cast<int32_t>(r.bytes_.size()));
  return r;
}

std::string ActionRecord::GetString(StrField f) const { return ReadFixedString(bytes_, f.off, f.len); }

void ActionRecord::SetString(StrField f, std::string_view s) {
  (void)WriteFixedString(bytes_, f.off, f.len, s);  // a field beyond the record stays unwritten
}

// +0 is rewritten to the buffer size even when nothing grows, so a call with a smaller size still
// corrects a stale size field.
void ActionRecord::Widen(int32_t size) {
  if (size > static_cast<int32_t>(bytes_.size())) {
    PooledBytes wider(static_cast<size_t>(size));
    if (!bytes_.empty()) std::memcpy(wider.data(), bytes_.data(), bytes_.size());
    std::memset(wider.data() + bytes_.size(), 0, wider.size() - bytes_.size());
    bytes_ = std::move(wider);
  }
  if (bytes_.size() >= 4) Set(act::Header::Size, static_cast<int32_t>(bytes_.size()));
}

std::u16string ActionRecord::GetTextOutChars() const {
  // The stored count is clamped to 0..300 and the loop stops at the buffer's end, so a short or
  // corrupt record yields fewer characters instead of a read past it.
  int32_t n = std::clamp(Get(act::TextOut::Count), 0, act::TextOut::kMaxChars);
  std::u16string s;
  for (int32_t i = 0; i < n; ++i) {
    size_t off = act::TextOut::CharsOffset + 2 * static_cast<size_t>(i);
    if (!InRange(bytes_.size(), off, 2)) break;
    s.push_back(static_cast<char16_t>(ReadLE<uint16_t>(bytes_, off)));
  }
  return s;
}

void ActionRecord::SetTextOutChars(std::u16string_view s) {
  // The whole 300-unit area, bytes 44..643, must fit or nothing is written, count included. Text
  // past 300 units is cut, and unused units are zeroed so no earlier text lingers.
  if (!InRange(bytes_.size(), act::TextOut::CharsOffset, 2 * act::TextOut::kMaxChars)) return;
  size_t n = std::min<size_t>(s.size(), act::TextOut::kMaxChars);
  for (size_t i = 0; i < act::TextOut::kMaxChars; ++i)
    (void)WriteLE<uint16_t>(bytes_, act::TextOut::CharsOffset + 2 * i,  // in range: checked above
                            i < n ? static_cast<uint16_t>(s[i]) : 0);
  Set(act::TextOut::Count, static_cast<int32_t>(n));
}

uint32_t ActionRecord::SoundSize(uint32_t formatVersion) const {
  // Version 0x30001 and below keep the size at +584, later versions at +40.
  return formatVersion <= 0x30001 ? Get(act::Sound::OldSize) : Get(act::Sound::Size);
}

void ApplyActionReadRules(ActionRecord& rec) {
  // Widen only grows, so a record already at or above its read size stays as read.
  if (rec.Delay() > kMaxDelay) rec.SetDelay(0);
  int32_t want = ReadActionSize(rec.Type());
  if (static_cast<int32_t>(rec.BufferSize()) < want) rec.Widen(want);
}

ActionReadStatus ReadActionRecord(TStream& s, ActionRecord& out) {
  uint8_t head[4];
  // Fewer than 4 bytes left means the end of the stream, or a truncated tail.
  if (!s.ReadBuffer(head, 4)) return ActionReadStatus::kEnd;
  int32_t size = LoadLE<int32_t>(head);
  // Checked before the body is read, so the stack buffer always holds the whole record, and the
  // type at +4 is inside it because size is at least 40.
  if (size < kActionHeaderSize || size > kMaxActionSize) return ActionReadStatus::kBadSize;
  uint8_t buf[kMaxActionSize];
  std::memcpy(buf, head, 4);
  if (!s.ReadBuffer(buf + 4, size - 4)) return ActionReadStatus::kEnd;
  // Widened to the read size in the same allocation: a load makes a million
  // of these, and a grown copy per record doubles the allocator's work.
  out = ActionRecord::FromBytes({buf, static_cast<size_t>(size)}, ReadActionSize(LoadLE<int32_t>(buf + 4)));
  ApplyActionReadRules(out);
  return ActionReadStatus::kRecord;
}

bool WriteActionRecord(TStream& s, const ActionRecord& rec) {
  // A negative size writes nothing, and a size beyond the buffer writes only the buffer.
  int64_t n = std::clamp<int64_t>(rec.Size(), 0, static_cast<int64_t>(rec.BufferSize()));
  return s.WriteBuffer(rec.Bytes().data(), n);
}

// Exactly seven types are kept: Movie Description, Editor Information, RemovedCursorShape, Author
// Info, Pause Graphics, Sound and Clipping Rect.
bool IsKeptOnDelete(int32_t type) {
  switch (type) {
    case kMovieDescription:
    case kEditorInformation:
    case kRemovedCursorShape:
    case kAuthorInfo:
    case kPauseGraphics:
    case kSound:
    case kClippingRect:
      return true;
    default:
      return false;
  }
}

}  // namespace qx::engine
