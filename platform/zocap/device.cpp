/*
 * Attaches a capture source, maps a shared area that holds the head and tail words followed by the
 * record ring, and drives the source through escape codes. Attach picks the source from QX_ZOCAP
 * ("x11" by default, or "script:" followed by a file), opens it, sets Attach.ToDesktop in the
 * device key and maps the area. The start escape resets the ring, installs the caller's events,
 * reports the area offsets and starts the source. The source then fills the ring through PutImage,
 * PutCursorShape or RingWriter::Put until the stop escape stops it. Events are manual-reset
 * handles shared by the caller and the ring writer.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/common/text.h"
#include "platform/registry/registry.h"
#include "platform/timer/clock.h"
#include "platform/zocap/source.h"

namespace qx::zocap {

namespace {

// Attach opens this key and its kDeviceName subkey, both with the last argument true.
constexpr const char* kProfileKey =
    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Services\\zocap";
// Subkey whose Attach.ToDesktop value Attach sets to 1 before mapping the area and to 0 after.
constexpr const char* kDeviceName = "DEVICE0";

// std::atomic_ref requires the word at `off` to be aligned to 4 bytes.
std::atomic_ref<uint32_t> Word(uint8_t* area, uint32_t off) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area + off));
}

// Codes pixels into run words (count << 24 | RGB), runs continuing across
// rows; returns the number of words.
size_t RunLengthCode(uint32_t* p, size_t n) {
  // Works in place: one word is written per run and `i` advances by at least one, so `out` never
  // passes `i`. Example: pixels A A A B give 3<<24|A and 1<<24|B and return 2. Runs stop at 255
  // (300 equal pixels give 255 then 45) and also where the top byte differs.
  size_t out = 0, i = 0;
  while (i < n) {
    uint32_t c = p[i] & 0xFFFFFFu;
    size_t run = 1;
    while (i + run < n && run < 255 && (p[i + run] & 0xFFFFFFu) == c && ((p[i + run] >> 24) == (p[i] >> 24))) ++run;
    p[out++] = static_cast<uint32_t>(run) << 24 | c;
    i += run;
  }
  return out;
}

}  // namespace

// ---- events

uint32_t Device::Events::Create() {
  std::lock_guard<std::mutex> l(mu);
  // Slot 0 is never handed out, so 0 means "no event"; Create returns 0 once slots 1 to 15 are all
  // taken.
  for (uint32_t i = 1; i < kSlots; ++i)
    if (!used[i]) {
      used[i] = true;
      set[i] = false;
      return i;
    }
  return 0;
}
void Device::Events::Close(uint32_t h) {
  std::lock_guard<std::mutex> l(mu);
  // Waiters on a closed handle wake, see !used[h] with set[h] false, and return false.
  if (h > 0 && h < kSlots) used[h] = set[h] = false;
  cv.notify_all();
}
void Device::Events::Set(uint32_t h) {
  std::lock_guard<std::mutex> l(mu);
  // Setting an unused handle is ignored.
  if (h > 0 && h < kSlots && used[h]) set[h] = true;
  cv.notify_all();
}
void Device::Events::Reset(uint32_t h) {
  std::lock_guard<std::mutex> l(mu);
  if (h > 0 && h < kSlots) set[h] = false;
}
bool Device::Events::Wait(uint32_t h, int timeoutMs) {
  if (h == 0 || h >= kSlots) return false;
  std::unique_lock<std::mutex> l(mu);
  // True only when the event is set; a timeout or a closed handle gives false. A set event stays
  // set until Reset, so every waiter sees it.
  return cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return set[h] || !used[h]; }) && set[h];
}

// ---- ring

RingWriter::RingWriter(uint8_t* area, uint32_t ringSize, Device::Events* events)
    : area_(area), ring_(area + kAreaRingOffset), size_(ringSize), events_(events) {}

std::atomic_ref<uint32_t> RingWriter::HeadWord() const { return Word(area_, kAreaHeadOffset); }
std::atomic_ref<uint32_t> RingWriter::TailWord() const { return Word(area_, kAreaTailOffset); }

void RingWriter::Reset() {
  std::lock_guard<std::mutex> l(mu_);
  // Equal head and tail mean an empty ring.
  HeadWord().store(0, std::memory_order_release);
  TailWord().store(0, std::memory_order_release);
}

void RingWriter::SetEvents(uint32_t dataReady, uint32_t space) {
  // Both are atomics, so Put and WaitSpace read them without mu_; 0 disables signalling.
  dataReady_ = dataReady;
  space_ = space;
}

void RingWriter::SetStatistics(int fd) {
  std::lock_guard<std::mutex> l(mu_);
  statsFd_ = fd;
}

namespace {
// The statistics record of a drawing record: a copy or a solid fill is a
// block transfer (SRCCOPY 0xCCCC, PATCOPY 0xF0F0), anything else the screen
// damage that a bitmap copy makes. Kinds that draw nothing are left out.
std::vector<uint8_t> StatisticsRecord(const uint8_t* r) {
  std::vector<uint8_t> s;
  // Non-drawing kinds give an empty record, which Put writes nothing for.
  if (r[rec::Kind] != kDrawing) return s;
  const int64_t time = Get<int64_t>(r, rec::Time);
  const bool copy = r[rec::Copy] != 0, fill = r[rec::Fill] != 0;
  if (!copy && !fill) {
    // Kind 1, 32 bytes: time at 3, the four rectangle ints from rec::Left at 11, and byte 31 set.
    s.assign(32, 0);
    s[0] = 1;
    s[1] = 0;  // the damaged pixels came from memory
    Put<int64_t>(s.data(), 3, time);
    for (int i = 0; i < 4; ++i) Put<int32_t>(s.data(), 11 + 4 * i, Get<int32_t>(r, rec::Left + 4 * i));
    s[31] = 1;
    return s;
  }
  // Kind 2, 41 bytes: copy flag at 1, fill flag at 3, colour at 4 (all ones without a fill),
  // raster code at 8, time at 12, rectangle at 20, byte 40 set.
  s.assign(41, 0);
  s[0] = 2;
  s[1] = copy ? 1 : 0;
  s[3] = fill ? 1 : 0;
  Put<uint32_t>(s.data(), 4, fill ? Get<uint32_t>(r, rec::FillColour) : 0xFFFFFFFFu);
  Put<uint32_t>(s.data(), 8, copy ? 0xCCCCu : 0xF0F0u);
  Put<int64_t>(s.data(), 12, time);
  for (int i = 0; i < 4; ++i) Put<int32_t>(s.data(), 20 + 4 * i, Get<int32_t>(r, rec::Left + 4 * i));
  s[40] = 1;
  return s;
}
}  // namespace

bool RingWriter::Put(uint8_t* record, const uint8_t* data, uint32_t len) {
  std::lock_guard<std::mutex> l(mu_);
  // In statistics mode the ring is untouched and Put always succeeds, counting the record even
  // when nothing was written.
  if (statsFd_ >= 0) {
    std::vector<uint8_t> s = StatisticsRecord(record);
    if (!s.empty() && ::write(statsFd_, s.data(), s.size()) != ssize_t(s.size())) {
      // A statistics file that cannot be written loses records; the run goes on.
    }
    written_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // Only producers, serialised by mu_, store head, so a relaxed load is enough; the acquire on
  // tail makes the reader's freed bytes safe to reuse.
  const uint32_t head = HeadWord().load(std::memory_order_relaxed);
  const uint32_t tail = TailWord().load(std::memory_order_acquire);
  // Free bytes from `head` on: up to the end (head >= tail) or one short of
  // the tail, so that a full ring never looks empty.
  const bool ahead = head >= tail;
  const uint64_t limit = ahead ? size_ : uint64_t(tail) - 1;
  // Example with size 10000, head 8000, tail 3000: ahead, limit 10000. With head 500 and tail 3000
  // the limit is 2999.
  if (uint64_t(head) + kRecordSize > limit) return false;
  uint64_t dataAt;
  if (uint64_t(head) + kRecordSize + len <= limit) {
    dataAt = head + kRecordSize;
  } else if (ahead && uint64_t(len) < tail) {
    dataAt = 0;
  } else {
    return false;
  }
  uint32_t next = WrapNext(static_cast<uint32_t>(dataAt + len), size_);
  // Going back to the start is only safe behind the reader's records, and
  // the new head must not meet the tail (a full ring would read as empty).
  if (next == 0 && !(ahead && dataAt != 0 && tail != 0)) return false;
  if (next == tail) return false;

  // Buffer and DataOffset both hold the data's ring offset.
  zocap::Put<uint32_t>(record, rec::Buffer, static_cast<uint32_t>(dataAt));
  zocap::Put<uint32_t>(record, rec::CompressSize, len);
  zocap::Put<uint32_t>(record, rec::DataOffset, static_cast<uint32_t>(dataAt));
  for (uint32_t f : {rec::MaskBits, rec::ColourBits}) {
    uint32_t v = Get<uint32_t>(record, f);
    // A value of 1 + offset becomes an area offset; for example 1 with dataAt 0 gives
    // kAreaRingOffset.
    if (v != 0) zocap::Put<uint32_t>(record, f, static_cast<uint32_t>(kAreaRingOffset + dataAt + v - 1));
  }
  // Record and data are copied before the release store of head, so a reader that acquires head
  // sees complete bytes.
  std::memcpy(ring_ + head, record, kRecordSize);
  if (len) std::memcpy(ring_ + dataAt, data, len);
  HeadWord().store(next, std::memory_order_release);
  written_.fetch_add(1, std::memory_order_relaxed);
  if (uint32_t e = dataReady_.load()) events_->Set(e);
  return true;
}

void RingWriter::WaitSpace(int timeoutMs) {
  uint32_t e = space_.load();
  if (e == 0) {
    // Without a space event, sleeps at most 5 ms so the caller polls.
    timer::GetClock().SleepUntilNs(timer::GetClock().NowNs() + int64_t(std::min(timeoutMs, 5)) * 1000000);
    return;
  }
  // Resetting after a successful wait makes the next wait need a new signal.
  if (events_->Wait(e, timeoutMs)) events_->Reset(e);
}

void StampNow(uint8_t* record) { Put<int64_t>(record, rec::Time, timer::GetClock().NowNs()); }

// Returns an empty string for a valid record, otherwise the reason.
std::string CheckRecord(const uint8_t* ring, uint32_t ringSize, uint32_t at) {
  if (uint64_t(at) + kRecordSize > ringSize) return "record beyond the ring";
  const uint8_t* r = ring + at;
  uint32_t size = Get<uint32_t>(r, rec::CompressSize), off = Get<uint32_t>(r, rec::DataOffset);
  if (uint64_t(off) + size > ringSize) return "data beyond the ring";
  uint8_t kind = r[rec::Kind];
  if ((kind == kDrawing) && Get<uint32_t>(r, rec::TextCount) > kMaxTextUnits) return "text count above 300";
  if (kind == kReadyAction) {
    if (size < 40) return "action shorter than its header";
    // An action's data begins with its own 32-bit length, which must lie between 40 and the data
    // size.
    uint32_t n = Get<uint32_t>(ring + off, 0);
    if (n < 40 || n > size) return "action length does not fit its data";
  }
  return {};
}

// `px` is taken by value because RunLengthCode rewrites it in place; only the first words * 4
// bytes are sent.
bool PutImage(RingWriter& ring, const ImageHead& head, std::vector<uint32_t> px) {
  const int left = head.left, top = head.top, w = head.w, h = head.h;
  const std::u16string& text = head.text;
  std::vector<uint8_t> r(kRecordSize, 0);
  Put<int32_t>(r.data(), rec::Left, left);
  Put<int32_t>(r.data(), rec::Top, top);
  Put<int32_t>(r.data(), rec::Right, left + w);
  Put<int32_t>(r.data(), rec::Bottom, top + h);
  r[rec::Kind] = head.kind;
  Put<uint32_t>(r.data(), rec::Tag, head.tag);
  // Text is cut to kMaxTextUnits UTF-16 units of 2 bytes each.
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), kMaxTextUnits));
  Put<uint32_t>(r.data(), rec::TextCount, n);
  if (n) std::memcpy(r.data() + rec::Text, text.data(), n * 2);
  size_t words = RunLengthCode(px.data(), px.size());
  StampNow(r.data());
  return ring.Put(r.data(), reinterpret_cast<const uint8_t*>(px.data()), static_cast<uint32_t>(words * 4));
}

bool PutCursorShape(RingWriter& ring, const CursorImage& c) {
  // Rejects shapes whose pixel vector is shorter than width times height.
  if (c.width <= 0 || c.height <= 0 || c.argb.size() < size_t(c.width) * c.height) return false;
  std::vector<uint8_t> r(kRecordSize, 0);
  r[rec::Kind] = 1;
  Put<int32_t>(r.data(), rec::HotX, c.hotX);
  Put<int32_t>(r.data(), rec::HotY, c.hotY);
  Put<uint32_t>(r.data(), rec::PointerFlags, kPointerAlpha);
  Put<int32_t>(r.data(), rec::ColourWidth, c.width);
  Put<int32_t>(r.data(), rec::ColourHeight, c.height);
  Put<int32_t>(r.data(), rec::ColourRowBytes, c.width * 4);
  Put<int32_t>(r.data(), rec::ColourBpp, 32);
  // The value 1 means offset 0 in the data; RingWriter::Put turns it into an area offset.
  Put<uint32_t>(r.data(), rec::ColourBits, 1);  // at the data's start
  StampNow(r.data());
  return ring.Put(r.data(), reinterpret_cast<const uint8_t*>(c.argb.data()),
                  static_cast<uint32_t>(size_t(c.width) * c.height * 4));
}

// ---- device

Device::Device() : events_(std::make_unique<Events>()) {}

Device::~Device() {
  // Detaching first stops the source before the area it writes into is unmapped.
  Detach();
  if (area_) munmap(area_, areaSize_);
}

std::unique_ptr<Device> Device::Attach(Error* err) {
  auto fail = [&](const char* m) {
    SetError(err, m);
    return nullptr;
  };
  const char* env = getenv("QX_ZOCAP");
  std::string which = env && *env ? env : "x11";
  std::unique_ptr<Source> src;
  // An unknown QX_ZOCAP value leaves `src` null and fails with "No zocap driver found."
  if (which == "x11") src = MakeX11Source();
  else if (which.rfind("script:", 0) == 0) src = MakeScriptSource(which.substr(7));
  if (!src) return fail("No zocap driver found.");
  Error why;
  if (!src->Open(&why)) {
    // The reason goes on a line of its own under the message.
    const std::string reason = why.Message();
    SetError(err, "Can't get display settings." + (reason.empty() ? std::string() : "\n" + reason));
    return nullptr;
  }

  reg::Key profile, device;
  if (reg::Key::Open(reg::Hive::LocalMachine, kProfileKey, profile, true) != reg::Status::Ok)
    return fail("Can't access registry.");
  if (reg::Key::Open(reg::Hive::LocalMachine, std::string(kProfileKey) + "\\" + kDeviceName, device, true) !=
      reg::Status::Ok)
    return fail("Can't access DEVICE# hardware profiles key.");
  if (device.SetDword("Attach.ToDesktop", 1) != reg::Status::Ok) return fail("Can't set Attach.ToDesktop to 0x1");

  std::unique_ptr<Device> d(new Device());
  d->areaSize_ = kAreaRingOffset + size_t(src->RingSize());
  // Anonymous shared mapping of kAreaRingOffset plus the ring size; the head and tail words lie
  // before the ring.
  void* m = mmap(nullptr, d->areaSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return fail("Can't change display settings");
  d->area_ = static_cast<uint8_t*>(m);
  if (device.SetDword("Attach.ToDesktop", 0) != reg::Status::Ok) return fail("Can't set Attach.ToDesktop to 0x0");
  d->source_ = std::move(src);
  d->ring_ = std::make_unique<RingWriter>(d->area_, d->source_->RingSize(), d->events_.get());
  d->attached_ = true;
  return d;
}

void Device::Detach() {
  if (!attached_) return;
  int x = 0, y = 0;
  // The pointer position is read before the source stops and is put back afterwards, but only when
  // it could be read.
  bool have = source_->CursorPos(x, y);
  if (started_) {
    source_->Stop();
    started_ = false;
  }
  CloseStatistics();
  attached_ = false;
  if (have) source_->SetCursorPos(x, y);
}

void Device::Escape(uint32_t code, void* param) {
  if (!attached_) return;
  auto* p = static_cast<uint8_t*>(param);
  switch (code) {
    case kEscVersion:
      if (p) Put<uint32_t>(p, 0, source_->Version());
      break;
    case kEscStart: {
      if (!p) break;
      // A second start stops the running source before the ring is reset under it.
      if (started_) source_->Stop();
      ring_->Reset();
      ring_->SetEvents(Get<uint32_t>(p, sp::DataReadyEvent), Get<uint32_t>(p, sp::SpaceEvent));
      // The caller gets back the area offsets of head, tail and ring, and the ring size.
      Put<uint32_t>(p, sp::Head, kAreaHeadOffset);
      Put<uint32_t>(p, sp::Tail, kAreaTailOffset);
      Put<uint32_t>(p, sp::UserBuffer, kAreaRingOffset);
      Put<uint32_t>(p, sp::BufferSize, ring_->RingSize());
      paused_ = false;
      started_ = true;
      OpenStatistics(p);
      source_->Start(ring_.get(), p[sp::RemoveDuplicates] != 0, p[sp::LeaveOutOwn] != 0);
      break;
    }
    case kEscStop:
      // Stopping first lets the source write its last records; then the first word of the
      // parameter is set to 1 as the done flag, and clearing the events makes later Puts signal
      // nothing.
      if (started_) source_->Stop();
      started_ = false;
      CloseStatistics();
      if (p) std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).store(1, std::memory_order_release);
      ring_->SetEvents(0, 0);
      break;
    case kEscPauseToggle:
      // Pausing toggles only while started.
      if (!started_) break;
      paused_ = !paused_;
      source_->SetPaused(paused_);
      break;
    case kEscFullScreen:
      if (started_ && !paused_) source_->FullScreen();
      break;
    case kEscInject: {
      // The block: +0 offset of the action from the block's start, +4 its
      // length; the action follows in the caller's memory.
      if (!p || !started_) break;
      uint32_t off = Get<uint32_t>(p, 0), len = Get<uint32_t>(p, 4);
      // An offset of at least 8 keeps the action clear of the two header words; lengths run from
      // 40 to 4000.
      if (off < 8 || len < 40 || len > 4000) break;
      std::vector<uint8_t> r(kRecordSize, 0);
      r[rec::Kind] = kReadyAction;
      StampNow(r.data());
      const int64_t deadline = timer::GetClock().NowNs() + 2000000000LL;
      while (!ring_->Put(r.data(), p + off, len) && timer::GetClock().NowNs() < deadline) ring_->WaitSpace(20);
      break;
    }
    default:
      break;
  }
}

void Device::OpenStatistics(const uint8_t* p) {
  CloseStatistics();
  if (!p[sp::Statistics]) return;
  // The file name: UTF-16 with the native "\\??\\" prefix.
  std::string name;
  // Reads at most 1000 UTF-16 units, stopping at a zero unit.
  for (uint32_t i = 0; i < 1000; ++i) {
    uint16_t c = Get<uint16_t>(p, sp::StatisticsFile + 2 * i);
    if (c == 0) break;
    AppendUtf8(name, c);
  }
  if (name.rfind("\\??\\", 0) == 0) name.erase(0, 4);
  if (name.empty()) return;
  // A failed open stores -1, so SetStatistics(-1) keeps the ring mode.
  statsFd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ring_->SetStatistics(statsFd_);
}

void Device::CloseStatistics() {
  if (statsFd_ < 0) return;
  // The ring stops using the descriptor under its lock before it is closed.
  ring_->SetStatistics(-1);
  ::close(statsFd_);
  statsFd_ = -1;
}

uint32_t Device::CreateEvent() { return events_->Create(); }
void Device::CloseEvent(uint32_t h) { events_->Close(h); }
void Device::SetEvent(uint32_t h) { events_->Set(h); }
void Device::ResetEvent(uint32_t h) { events_->Reset(h); }
bool Device::WaitEvent(uint32_t h, int timeoutMs) { return events_->Wait(h, timeoutMs); }

// Each query gives 0 or false when there is no source.
int Device::Width() const { return source_ ? source_->Width() : 0; }
int Device::Height() const { return source_ ? source_->Height() : 0; }
int Device::BitsPerPixel() const { return source_ ? source_->BitsPerPixel() : 0; }
bool Device::GrabScreen(int x, int y, int w, int h, std::vector<uint32_t>& px) {
  // Rejects empty or negative sizes before asking the source.
  return source_ && w > 0 && h > 0 && source_->Grab(x, y, w, h, px);
}
void Device::LeaveOutOwnWindows(bool on) {
  if (source_) source_->LeaveOutOwn(on);
}
bool Device::GetCursorImage(CursorImage& out) { return source_ && source_->Cursor(out); }
bool Device::GetCursorPos(int& x, int& y) { return source_ && source_->CursorPos(x, y); }
void Device::SetCursorPos(int x, int y) {
  if (source_) source_->SetCursorPos(x, y);
}
void Device::RestartPicture() {
  if (source_ && started_) source_->Restart();
}
uint64_t Device::RecordsWritten() const { return ring_ ? ring_->Written() : 0; }

}  // namespace qx::zocap
