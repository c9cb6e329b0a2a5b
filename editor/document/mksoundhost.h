#pragma once
// What the document's sound commands need of the window around them: the
// sound file dialog, and the rows of the sound track list. The editor
// installs the Qt dialog (editor/dialogs/sounddialogs.h); tests give their
// own. Main thread only.
#include <cstdint>
#include <string>

namespace qx::editor {

// The sound file dialog's state, as the document prepares and reads it.
struct SoundFormValues {
  std::string fileText;       // what the file box shows
  std::string soundFileName;  // the file the dialog stands for (full name)
  std::string storedCopy;     // edit mode: the movie's own copy of the sound (the preview plays it)
  bool loop = false;
  bool loopEnabled = true;
  bool editMode = false;
  bool fileChanged = false;   // the user chose another file
};

// One row of the sound track list (one track, all its pieces).
struct SoundTrackRow {
  int32_t frame = 0;
  std::string name;  // the file-name part of the track name
  bool mute = false;
  std::string volume;  // as shown and typed; empty stays as it was
  int64_t startPos = 0, length = 0, sizeKb = 0;
  int32_t track = 0;  // hidden: the track number
};

class MkSoundHost {
 public:
  virtual ~MkSoundHost() = default;
  // Shows the sound file dialog modally; true on OK with the values read back.
  [[nodiscard]] virtual bool RunSoundDialog(SoundFormValues& values) { return false; }
};

}  // namespace qx::editor
