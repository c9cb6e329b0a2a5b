#pragma once
// ZoMovie: a loaded movie. Its action records in stream order, its Group
// records, the files it unpacked into the private temporary folder, its
// sound tracks, its clipping rectangle and the two flags that tell a save
// what must be rewritten. Loading, queries, edits that keep the side lists
// consistent, saving and compaction.
//
//   ZoMovie m;
//   bool seq = false;
//   if (m.LoadMovie(bdmFile, bdmFile + ".tse", &seq) != 0) ...  // 1 wrong version, 2 cannot open
//   for (auto& rec : m.actions()) rec->Type() ...
//   int64_t t = m.GetActionTime(i, true);   // movie time of record i in ms
//   m.DeleteAction(i, false, false);        // its delay goes to the next record
//   m.SaveMovie(movie + ".tsc", movie, seqFile, false);
//
// Main thread only. Records are owned by their list; a record's address
// stays the same while it is in the list (text-box lists and searches by
// identity rely on it).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::sound {
class TSoundPlayer;
}

#include "engine/format/actions.h"
#include "engine/format/bitmap.h"
#include "engine/format/screenimage.h"
#include "engine/movie/geometry.h"
#include "engine/movie/progress.h"
#include "platform/common/error.h"
#include "platform/common/files.h"

namespace qx::engine {

class TStream;
using sound::TSoundPlayer;

using ActionList = std::vector<std::unique_ptr<ActionRecord>>;
// Text records of the action list in effect at some point, oldest first.
// The records belong to the movie.
using TextBoxList = std::vector<ActionRecord*>;

// A file the movie unpacked (or reserved) in the temporary folder; deleted
// from the disk when the movie's externals are cleared.
struct ExternalTempFile {
  ExternalTempFile(int32_t type, int32_t index) : actionIndex(index), actionType(type) {}
  int32_t actionIndex;   // the record it was made for; -1 when that record is gone
  int32_t actionType;    // 24 pause image, 25 editor sequence file, 26 sound
  std::string fileName;  // full name; empty when made
  uint32_t dataOffset = 0;  // sounds: offset in the bdm data; 0 = not stored there yet
};

struct SoundPlayerDeleter {
  void operator()(TSoundPlayer* p) const;
};

// One sound track: a Sound record with its player and its unpacked file.
struct ExtSoundFile {
  explicit ExtSoundFile(int32_t index) : actionIndex(index) {}
  std::unique_ptr<TSoundPlayer, SoundPlayerDeleter> player;  // null until the document makes it
  ExternalTempFile* file = nullptr;  // not owned; several entries may share one
  int32_t actionIndex;
  int32_t frame = -1;
  uint32_t id = 0;  // what the Sound record's +592 holds while loaded
};

using ExternalList = std::vector<std::unique_ptr<ExternalTempFile>>;
using SoundList = std::vector<std::unique_ptr<ExtSoundFile>>;

// A new file name in the private temporary folder for a record's unpacked
// data, reserved by creating the (empty) file: "(stored_image)" (type 24) or
// "(stored_sound)" (type 26) plus a safe extension of the record's stored
// name, "(temp_file).tmp" for other types; "_1", "_2" ... before the
// extension when taken. Type 25 gets "". "" also when no file can be made.
std::string MakeActionTempFileName(const ActionRecord* rec);

class ZoMovie {
 public:
  ZoMovie();
  ~ZoMovie();
  ZoMovie(const ZoMovie&) = delete;
  ZoMovie& operator=(const ZoMovie&) = delete;

  // ---- lists
  ActionList& actions() { return actions_; }
  const ActionList& actions() const { return actions_; }
  ActionList& groups() { return groups_; }
  const ActionList& groups() const { return groups_; }
  ExternalList& externals() { return externals_; }
  const ExternalList& externals() const { return externals_; }
  SoundList& sounds() { return sounds_; }
  const SoundList& sounds() const { return sounds_; }
  int Count() const { return static_cast<int>(actions_.size()); }

  void ClearActions();
  void ClearGroups();
  void ClearExternals();  // deletes each file from the disk
  void ClearSounds();     // deletes each entry with its player

  // The bdm file whose payloads the records address. A save or compaction
  // of a movie whose bdm file is not a working copy in the temporary folder
  // moves the working data to a new file there: take the name from here.
  const std::string& GetDataFileName() const { return dataFileName_; }

  // New bdm data made by an edit (compaction, clipping), written to Path()
  // and made the movie's data by CommitNewData. A working copy in the
  // private temporary folder is replaced under its own name; the user's
  // own bdm file (an uncompressed movie is its own bdm file) is never
  // touched: the new data becomes a new working copy, and only a save
  // writes the user's file. Dropped uncommitted, the new file is removed.
  class NewDataFile {
   public:
    ~NewDataFile();
    const std::string& Path() const { return replacement_ ? replacement_->Path() : fresh_; }
    bool IsOpen() const { return !Path().empty(); }
    void Discard();

   private:
    friend class ZoMovie;
    std::unique_ptr<qx::AtomicFile> replacement_;
    std::string fresh_;
  };
  [[nodiscard]] std::unique_ptr<NewDataFile> BeginNewData(qx::Error* err = nullptr);
  [[nodiscard]] bool CommitNewData(NewDataFile& data, qx::Error* err = nullptr);

  // ---- loading
  // 0 loaded, 1 wrong format version (the movie is then empty), 2 the
  // action stream cannot be opened or read, kLoadDamaged (3) its records
  // contradict each other or claim more than a movie can be (`err` says
  // how, for the user). `sequenceFile` receives an embedded editor
  // sequence file; `editorFileFound` (may be null) tells.
  static constexpr int kLoadDamaged = 3;
  [[nodiscard]] int LoadMovie(const std::string& fileName, const std::string& sequenceFile, bool* editorFileFound,
                              qx::Error* err = nullptr);
  // The same load when the engine reads a movie again for its own work
  // (the duplicate search): an Editor File record is read past without a
  // sequence file and without a message; every other record as above.
  [[nodiscard]] int ReloadMovie(const std::string& fileName);
  // What the last LoadMovie or SaveMovie went on past (a stored file that
  // could not be read, made or opened), in order, as the user is told it.
  // The engine shows no message: the caller does, or ignores them.
  const std::vector<std::string>& Warnings() const { return warnings_; }

  // ---- queries
  ActionRecord* GetAction(int index);
  const ActionRecord* GetAction(int index) const;
  const ActionRecord* GetEditorInfo() const;
  // Width and height: the Editor Information record when there is one,
  // else record 0; 0 x 0 for an empty movie.
  TPoint GetScreenSize() const;
  // The area a drawable record covers; false for other types. A Mouse
  // Click answers true and leaves `rect` as given.
  bool GetActionRect(int index, TRect& rect) const;
  // cumulative: movie time in ms (sum of the delays of records 0..index);
  // otherwise the record's own time (+24, microseconds). Sequential calls
  // (index, index + 1, ...) cost one addition each.
  int64_t GetActionTime(int index, bool cumulative);
  // Text boxes in effect after records first..last, starting from `start`
  // (may be null): a new list, or null when it ends empty.
  std::unique_ptr<TextBoxList> CollectTextBoxes(int first, int last, const TextBoxList* start) const;
  // The same, updating `list` in place.
  void CollectTextBoxes(int first, int last, TextBoxList& list) const;
  // Index of `rec` searching from `start` down to 0; -1 when not found.
  int FindActionBackwards(int start, const ActionRecord* rec) const;
  TRect GetClippingRect() const { return clip_; }
  // Clamps the rectangle to the screen and writes it into the movie and
  // its first Clipping Rect record.
  void SetClippingRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

  // ---- edits
  // Inserts at index (0..count). With split the record goes `delay` ms
  // before the action now at the index (taking its group id, capture tag
  // and reserved +32..+39), and no later time moves. Shifts the externals'
  // and sounds' indices at or above the index. Returns the record, or null
  // when the index is outside 0..count (the record is then freed).
  [[nodiscard]] ActionRecord* InsertAction(int index, std::unique_ptr<ActionRecord> rec, uint32_t delay, bool split);
  [[nodiscard]] ActionRecord* InsertActionToList(ActionList& list, int index, uint32_t delay, bool split,
                                   std::unique_ptr<ActionRecord> rec);
  // True when the record was removed. Without force, types 4, 7, 19, 20,
  // 24, 26 and 27 stay. A Cursor Shape always stays, turned into a
  // RemovedCursorShape with delay 0 (false). Unless keepDelay, the
  // record's delay passes to the next record.
  [[nodiscard]] bool DeleteAction(int index, bool keepDelay, bool force);
  [[nodiscard]] bool DeleteActionFromList(ActionList& list, int index, bool keepDelay, bool force);
  // Changes a record's delay (and forgets the cached movie time). Code that
  // writes a delay field directly must call InvalidateTimeCache.
  void SetActionDelay(int index, uint32_t delay);
  void InvalidateTimeCache();

  // Sound tracks: the entry a Sound record points to (+592), or null.
  ExtSoundFile* SoundEntryOf(const ActionRecord* rec) const;
  // Adds an entry for the Sound record at its index and links the record
  // to it.
  ExtSoundFile* AddSound(std::unique_ptr<ExtSoundFile> entry, ActionRecord* rec);

  // ---- screen images and cursors
  // Reads the payload of the Screen Image at `index` from `data` (the bdm
  // data) into `bitmap`; `header` and `recordCopy` may be null.
  [[nodiscard]] bool LoadScreenImage(int index, TStream& data, Dib32& bitmap, ScreenImageHeader* header = nullptr,
                                     ActionRecord* recordCopy = nullptr);
  // Cuts `cut` out of `source`, appends it to `data` as a payload and
  // makes (replace: in place of the record at index; else a new record
  // right after it, index moving to it) the Screen Image that points to it.
  [[nodiscard]] bool CreateScreenImageEvent(int& index, const Dib32& source, ActionList& list, TStream& data,
                                            bool replace, const ScreenImageCut& cut);
  // The cursor in effect at record `index` (records index..1): position
  // into x, y; the picture with its hot spot and colour flag. The standard
  // arrow when no shape is found; `found` false when no position was found
  // either. countRemoved also counts RemovedCursorShape records.
  CursorPicture GetLatestCursor(int index, int32_t& x, int32_t& y, bool countRemoved, bool& found) const;

  // ---- saving
  // Writes the action stream (Editor File record from `sequenceFile` when
  // given, the actions, the groups) and then either rewrites the whole
  // movie file (compact, or payloads changed) through a temporary file
  // beside it, or replaces only its action part, or (no movie file with a
  // tail) leaves the new stream in `actionFile`. False when the save did
  // not complete; the previous movie file is then unchanged.
  [[nodiscard]] bool SaveMovie(const std::string& actionFile, const std::string& movieFile, const std::string& sequenceFile,
                 bool compact, const ProgressCallback& progress = {}, qx::Error* err = nullptr);
  // Rewrites the bdm data with only the payloads the records use. True when
  // the movie now works on the compacted data; on false nothing changed.
  [[nodiscard]] bool CompactMovie(qx::Error* err = nullptr);

  // Clipping, the duplicate search and callouts are built with the renderer:
  // engine/render/clipping.h, duplicates.h and callout.h.
  bool ImagesModified() const { return imagesModified_; }
  void SetImagesModified(bool on) { imagesModified_ = on; }
  bool NeedsCompacting() const { return needsCompacting_; }
  void SetNeedsCompacting(bool on) { needsCompacting_ = on; }

 private:
  struct CompactionPlan;
  // Steps of the save, the compaction and the load: `fn` is the caller's
  // name for their log lines.
  [[nodiscard]] bool PrepareCompaction(const char* fn, CompactionPlan& plan, qx::Error* err);
  [[nodiscard]] bool CommitCompaction(CompactionPlan& plan, qx::Error* err);
  void UseDataFile(const std::string& newFile);
  [[nodiscard]] bool WriteActionStream(const char* fn, const std::string& file, const std::string& sequenceFile,
                                       uint64_t& movieLength, qx::Error* err);
  [[nodiscard]] bool WriteMovieFile(const char* fn, const std::string& movieFile, const std::string& streamFile,
                                    uint64_t movieLength, const ProgressCallback& progress, qx::Error* err);
  void ShiftIndices(int from, int by);
  void RemoveSoundOf(ActionRecord* rec, int index, bool inActionList);
  ExternalTempFile* AddSoundEntry(ActionRecord* rec, int index);
  void LoadStoredFile(const char* fn, std::unique_ptr<ActionRecord> rec, TStream& in, const std::string& sequenceFile,
                      bool* editorFileFound);
  struct LoadState;
  void ResetForLoad(const std::string& fileName);
  void ReadRecords(const char* fn, const std::string& streamName, TStream& in, LoadState& st,
                   const std::string& sequenceFile, bool* editorFileFound);
  void TakeRecord(const char* fn, std::unique_ptr<ActionRecord> rec, LoadState& st, TStream& in,
                  const std::string& sequenceFile, bool* editorFileFound);
  void SetDefaultClipping(const ActionRecord* editorInfo);
  // Empties the lists a load fills (the groups too when `groups`).
  void ClearLoaded(bool groups);

  std::string dataFileName_;
  std::string ownedDataFile_;  // a working copy of the data this movie made; deleted with it
  ActionList actions_;
  // Where GetEditorInfo found the record last (or that there was none),
  // for the list of that length and storage: the renderer asks for the
  // screen size every frame, and a movie without the record would be read
  // whole each time. Any thread.
  mutable std::mutex editorInfoMu_;
  mutable size_t editorInfoCount_ = SIZE_MAX;
  mutable const void* editorInfoList_ = nullptr;
  mutable size_t editorInfoIndex_ = SIZE_MAX;  // SIZE_MAX: none
  mutable const ActionRecord* editorInfo_ = nullptr;
  ActionList groups_;
  ExternalList externals_;
  SoundList sounds_;
  int cachedIndex_ = -2;
  uint64_t cachedSum_ = 0;
  TRect clip_;
  bool engineReload_ = false;  // inside ReloadMovie
  std::vector<std::string> warnings_;
  bool imagesModified_ = false;
  bool needsCompacting_ = false;
  uint32_t nextSoundId_ = 1;
};

}  // namespace qx::engine
