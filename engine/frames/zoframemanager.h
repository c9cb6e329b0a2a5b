#pragma once
// The frame sequence of a loaded movie: the movie's action list cut into
// frames at a fixed frame rate, built by one of two methods, kept consistent
// by the edits, saved to and loaded from the editor sequence file (".tse"),
// and read by the timeline, the event list, the exports and the playback
// threads.
//
// Threads: the frame array changes on the main thread only, always between a
// stop of the buffer thread and the cache thread and their restart (counted,
// so brackets nest). The player thread writes the current frame and asks for
// pictures through SelectFrame.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frames/zoframeinfo.h"
#include "platform/common/error.h"
#include "engine/frames/zoframethreads.h"
#include "engine/frames/zoshownpictures.h"

namespace qx::engine {

class ZoMovie;
class ActionRecord;

// Version of the editor sequence file.
constexpr int32_t SEQ_VER = 1;
// Frame rates the sequence accepts; anything else never reaches a division.
constexpr int32_t kMinFramesPerSec = 1;
constexpr int32_t kMaxFramesPerSec = 1000;
// The building makes no more dummy frames than fit under this many frames
// (46 hours at 25 frames per second), nor more than fit under 16 frames an
// action or kIdleFrames (5.8 hours, 32 MB of frame records), whichever is
// more: idle time past that is shortened, so a small file that claims days
// of still screen opens as quickly and in as little memory as a short one.
constexpr int32_t kMaxSequenceFrames = 1 << 22;
constexpr int32_t kIdleFrames = 1 << 19;
constexpr int32_t kFramesPerAction = 16;

// Answer of SelectFrame: the picture to show, the frame it was asked for,
// and whether the picture differs from the one handed out before. The flag
// travels with the picture: a caller that shows only changed pictures and
// loses the flag keeps showing an old one.
struct ZoSelectedFrame {
  ZoDrawItem* item = nullptr;
  int32_t frame = -1;
  bool changed = false;
};

class ZoFrameManager {
 public:
  explicit ZoFrameManager(ZoMovie* movie);
  ~ZoFrameManager();
  ZoFrameManager(const ZoFrameManager&) = delete;
  ZoFrameManager& operator=(const ZoFrameManager&) = delete;

  // Puts the drawing threads in place of the idle stand-ins (the manager
  // owns them). Both must be stopped as they were at construction.
  void SetDrawingThreads(std::unique_ptr<ZoFrameBufferThread> buffer,
                         std::unique_ptr<ZoFrameCacheThread> cache);
  ZoFrameBufferThread* GetBufferManager() const { return pBufferManager.get(); }
  ZoFrameCacheThread* GetCacheManager() const { return pCacheManager.get(); }
  // The pictures the player paints (see ZoShownPictures for the rule every
  // reuse and free of a picture follows).
  ZoShownPictures& Shown() { return shown_; }
  ZoMovie* GetMovie() const { return pZoMovie; }

  // Frees the frame array; no frames, no text id handed out.
  void Reset();

  // --- settings
  // Stores the rate (1 to 1000; others are refused with a warning) and
  // rebuilds when the movie has actions.
  void SetFramesPerSec(int32_t fps);
  int32_t GetFramesPerSec() const { return nFramesPerSec; }
  int32_t GetNumFrames() const { return nTotalFrames; }
  // 1 flow, 2 proportional; takes effect at the next building.
  void SetPrepMetod(int32_t method) { nPrepMetod = method; }
  int32_t GetPrepMetod() const { return nPrepMetod; }
  int32_t GetLastTextId() const { return nLastTextId; }
  // The frame count past which a building stops adding dummy frames.
  void SetFrameLimit(int32_t limit) { nFrameLimit = std::max(limit, 1); }
  int32_t GetFrameLimit() const { return nFrameLimit; }
  // What a building of a movie of that many actions may make of it.
  int32_t FrameLimitFor(int32_t actions) const;
  // Frame length in ms, 1000 / frame rate.
  int32_t FrameLength() const;

  // The frame being shown: written by the player thread every frame, read
  // as a hint (clamped to the last frame) by the edits.
  int32_t GetCurrentFrame() const { return nCurrentFrame.load(std::memory_order_relaxed); }
  void SetCurrentFrame(int32_t frame) { nCurrentFrame.store(frame, std::memory_order_relaxed); }
  // The current frame clamped to 0 .. last frame.
  int32_t CurrentFrameClamped() const;

  // --- building
  // Stops the threads, releases every picture, builds by the current method
  // and finishes (FinalProcessing restarts the threads at frame 0).
  void PrepareSequence();
  void PrepareSequence1();  // flow: each action goes to the frame its time falls in
  void PrepareSequence2();  // proportional: bursts stay in one frame
  void FinalProcessing();
  // Drops trailing frames with empty ranges.
  void ClearOut();
  // to = -1: the last frame.
  void CalculateFramesComplexity(int32_t fromFrame, int32_t toFrame);
  // Rebuilds the movie's Group records from the frames (before saves and exports).
  void CreateGroups();
  // One above the highest text-box id in use (rescan) or the last handed out.
  int32_t GetNewMessageId(bool rescan);

  // --- upkeep used by the edits
  // Rebuilds the text-box lists of a frame range (to < 0: the last frame).
  void UpdateFramesTextBoxes(int32_t fromFrame, int32_t toFrame);
  // Takes a text box out of the lists from a frame on (matched by identity;
  // the record may already be freed when removeOnly), then, unless
  // removeOnly, shows it in the real frames up to its Remove Text.
  void UpdateFrameTextBox(const ActionRecord* textRecord, bool removeOnly, int32_t fromFrame);
  // Gives the dummies after frame `after` its range and the frames up to the
  // next marker the marker in effect.
  void AssignDummies(int32_t first, int32_t after);

  // --- drawing support
  ActionRecord* GetAction(int32_t index) const;
  // to = -1: the last frame.
  void ReleaseDrawItems(int32_t fromFrame, int32_t toFrame);
  ZoSelectedFrame SelectFrame(int32_t frame, bool playing);
  // Counted stop of the buffer thread, then the cache thread; with release
  // every picture is released.
  void StopAllOperations(bool release);
  // With rebuild the sequence is built again (restarting at frame 0);
  // without, both threads restart where they were.
  void StartAllOperations(bool rebuild);

  // --- queries (the frame index must exist; GetFrame alone checks it)
  ZOFRAME_INFO* GetFrame(int32_t frame);
  const ZOFRAME_INFO* GetFrame(int32_t frame) const;
  int32_t GetActionIndex(int32_t frame, int32_t n) const;
  int64_t GetActionTime(int32_t frame, int32_t n) const;
  ActionRecord* GetFrameTextBox(int32_t frame) const;
  ActionRecord* GetMarkerAction(int32_t frame) const;
  ActionRecord* FindFrameAction(int32_t frame, int32_t type, int32_t* index = nullptr) const;
  int32_t GetFrameTextId(int32_t frame) const;
  // The marker text in effect at the frame and the frame holding it.
  const char* GetMarkerText(int32_t frame, int32_t* markerFrame = nullptr) const;
  int32_t FindRealFrame(int32_t frame, bool forward) const;
  int32_t FindActionFrame(int32_t action, int32_t startFrame) const;
  // Display time in ms of the frame's text box.
  int32_t GetTextDuration(int32_t frame) const;
  // Action index of the topmost text box at a point; -1 when none.
  int32_t FindTextBoxAt(int32_t frame, int32_t x, int32_t y) const;
  // The key presses of a frame as text (Windows-1252).
  std::string GetFrameKeysText(int32_t frame) const;
  // The next real frame after `frame` whose recorded text contains `text`
  // (Windows-1252, any case); -1 when none.
  int32_t FindTextOutNext(int32_t frame, std::string_view text) const;
  TRect GetClippingRect() const;

  // --- edits of actions and text boxes (each keeps the frame array
  // consistent and runs between a stop and a restart of the drawing threads)
  // Deletes action `action` (an index of the movie's action list) of a
  // frame; its delay passes to the next record. True when the movie
  // changed: the record was removed, or a Cursor Shape was turned into a
  // RemovedCursorShape, which stays (`removed` tells the two apart).
  [[nodiscard]] bool DeleteAction(int32_t frame, int32_t action, bool force, bool* removed = nullptr);
  // Inserts a record (zero-filled, size and type set) at action index
  // `position`, held to the frame's range with its end, at the frame's
  // time. The movie owns it; null (record freed) when refused.
  [[nodiscard]] ActionRecord* InsertAction(int32_t frame, std::unique_ptr<ActionRecord> record, int32_t position);
  // Turns a dummy frame into a real frame with an empty range.
  void InsertKeyframe(int32_t frame);
  void DeleteMarker(int32_t frame);
  // Places the Remove Text record of a text box of `frame` (id 0: its
  // first) about `duration` ms later.
  void RemoveText(int32_t frame, int32_t duration, int32_t id);
  // keep: fills in missing display times; otherwise also moves each text
  // box's end back to its stored display time.
  void ResetTextsTime(bool keep);
  void DeleteText(int32_t frame);
  void DeleteRemoveText(int32_t id);
  // Adds the Clipping Rect record when missing and sets the rectangle.
  void SetClippingRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

  // --- frame edits
  // Deletes frames from..to with their deletable actions; the movie gets
  // shorter by their time. The last frame always stays.
  void DeleteFrames(int32_t from, int32_t to);
  // One step of DeleteFrames: deletes the deletable actions of one real
  // frame and hands the kept ones to the next frame.
  void DeleteFrameActions(int32_t frame);
  // Drops the frame records from..to (actions untouched) and takes their
  // time from the next real frame.
  void RemoveFrames(int32_t from, int32_t to);
  // Or-s cursor, click and flag bits derived from the frame's actions into it.
  void RefreshFrameInfo(int32_t frame);
  // Inserts dummy frames repeating frame `after`; the movie gets longer by
  // their time.
  [[nodiscard]] bool InsertFrame(int32_t after);
  [[nodiscard]] bool InsertFrames(int32_t after, int32_t count);
  // Splits a real frame before action `splitPosition` (-1: half way).
  [[nodiscard]] bool SplitFrame(int32_t frame, int32_t splitPosition = -1);
  // Moves the actions of real frame `source` into frame `target` before it,
  // at the target's time; the frames between must be dummies.
  [[nodiscard]] bool Merge(int32_t target, int32_t source);
  // Merges frames from + 1..to into frame from; without keepFrames they are
  // deleted (the movie gets shorter), with it they stay as dummies.
  void MergeFrames(int32_t from, int32_t to, bool keepFrames);

  // --- editor sequence file
  [[nodiscard]] bool Save(const std::string& fileName, qx::Error* err = nullptr);
  // Replaces the frame array with the file's when the file is sound and
  // matches the movie; otherwise nothing changes and the answer is false.
  [[nodiscard]] bool Load(const std::string& fileName);

 private:
  // Grows the array so that frame `index` exists (zero-filled).
  ZOFRAME_INFO& FrameAt(int32_t index);
  struct BuildCommon;
  [[nodiscard]] bool BeginBuilding(bool flow, BuildCommon& c, const char* fn);
  void CloseFrames(BuildCommon& c, int32_t k, int32_t end, TPoint cursor, bool hidden);
  void EndBuilding(const BuildCommon& c, const char* fn);
  void RefreshAllFrames();
  static void AddComplexity(ZOFRAME_INFO& f, const ActionRecord& rec);
  // Edit helpers (action_edits.cpp, frame_edits.cpp).
  void TextRecordInserted(const ActionRecord* rec, int32_t index, int32_t frame);
  void TextRecordDeleted(const ActionRecord* rec, int32_t type, int32_t id, int32_t index, int32_t frame);
  int32_t TextDurationOf(int32_t frame, int32_t id) const;
  int32_t MarkerBefore(int32_t frame) const;
  // Re-derives a frame's marker (flag and text, the last Bookmark of its
  // range as a building takes it) and the marker frame of it and the frames
  // after it up to the next marker.
  void RefreshMarker(int32_t frame);
  void InsertDummyFrames(int32_t after, int32_t count);
  void MergeInto(int32_t target, int32_t source);
  // Logged under `fn` (the caller's name).
  void DeleteRangeActions(const char* fn, int32_t from, int32_t to);
  void DropTrailingEmptyFrames();

  std::vector<ZOFRAME_INFO> pFrames;  // capacity may exceed nTotalFrames
  // Declared before the threads: it outlives them and frees what they retired.
  ZoShownPictures shown_;
  // ---- the picture SelectFrame last handed out and its frame: the player
  // thread's during a play, the main thread's otherwise (SelectFrame when
  // stopped, ReleaseDrawItems, FinalProcessing). Never both at once: the
  // main thread moves, edits and rebuilds only after StopPlay has waited
  // for the play to end, and that wait orders the two threads' accesses.
  ZoDrawItem* pCurDrawItem = nullptr;
  int32_t nCurDrawFrame = -1;

  int32_t nTotalFrames = 0;
  int32_t nFramesPerSec = 25;
  int32_t nPrepMetod = 1;
  int32_t nLastTextId = 0;
  ZoMovie* pZoMovie = nullptr;
  std::unique_ptr<ZoFrameBufferThread> pBufferManager;
  std::unique_ptr<ZoFrameCacheThread> pCacheManager;
  std::atomic<int32_t> nCurrentFrame{0};
  int32_t nFrameLimit = kMaxSequenceFrames;
  size_t nFreshFrames = 0;  // frames a building has taken so far
};

}  // namespace qx::engine
