#pragma once
// Movies whose recording ended without the movie being finished (the
// recorder was killed, the power went, a write failed): while a part is
// written a note of it is kept under the recorder's key, and a movie whose
// note outlives its process is finished from what reached the disk.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx {
struct Error;
}

namespace qx::recorder {

inline constexpr const char* kUnfinishedKey = "Software\\Corvane\\Quellix Recorder\\Unfinished";

inline constexpr const char* kRotatedKey = "Software\\Corvane\\Quellix Recorder\\Unfinished\\Rotated";

// The sound of `movie` is recorded into the WAVE file `wave` and encoded
// to MP3 with `codec` at the stop: a repair does the same.
inline constexpr const char* kSoundCacheKey = "Software\\Corvane\\Quellix Recorder\\Unfinished\\Sound";
void NoteSoundCache(const std::string& movie, const std::string& wave, int codec);

// This process writes `movie` now / has finished with it (every note goes).
void NoteRecording(const std::string& movie);
void ForgetRecording(const std::string& movie);
// A keep-only-last recording of `movie` moved its part to the previous
// part: a stop would join the two, keeping the last limitMs.
void NoteRotation(const std::string& movie, uint32_t limitMs);
// Movies noted by processes that no longer run (their notes stay until
// ForgetRecording).
std::vector<std::string> UnfinishedRecordings();

// Builds the movie file M from its streams as they are on disk: the data
// part is closed after its last complete block (a gzip sync point), the
// actions are kept up to the last complete record whose data is there
// (".exb" records likewise), and the sound, as a stop adds it, goes into
// the data part's one gzip member: the side file, or the WAVE file of an
// MP3 made at the stop, encoded then; both cut to the movie's length. The
// actions and tail are appended, and the side files (".snd", ".rsv", that
// WAVE file) go. A movie that has its tail already is left alone. fileLimit:
// the largest size the movie file may reach (0: no limit); under a limit
// the sound is left out. The movie's length in ms, or nothing when it
// cannot be finished (the reason in *err); *withSound (may be null) says
// whether the finished movie has its sound.
[[nodiscard]] std::optional<uint64_t> FinishFromDisk(const std::string& movie, uint64_t fileLimit = 0, Error* err = nullptr,
                                                     bool* withSound = nullptr);

// FinishFromDisk, and then for a keep-only-last recording that had rotated
// the join with its previous part that the stop would have made
// (JoinRecordingParts, showing `window`); the length is the joined movie's.
struct JoinWindow;
[[nodiscard]] std::optional<uint64_t> RecoverMovie(const std::string& movie, const JoinWindow& window, Error* err = nullptr);

// "1h 02m 03.04s", "05m 00.00s", "07.12s".
std::string MovieLengthText(uint64_t ms);

}  // namespace qx::recorder
