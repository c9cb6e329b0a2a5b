#pragma once
// Session files held open through one drain of the channel: opened below
// the session folder without following links, checked to end with their
// closing line, appended to over it, their size line rewritten once when
// the drain lets go of them.
#include <cstdint>
#include <map>
#include <string>

namespace jx {

// A session file held open through one drain.
struct OpenFile {
  int fd = -1;
  uint64_t end = 0;         // file size on disk
  std::string pending;      // lines not yet written: they go over the closing line in one write
  int64_t sizeLineAt = -1;  // offset of the size line
  uint32_t msgs = 0, errs = 0;
  bool sizeDirty = false;   // the size line is rewritten when the file is closed
};
using OpenFiles = std::map<std::string, OpenFile>;  // path -> file

// The folder of a session (the session folder, or one program folder in
// it); -1 on failure.
[[nodiscard]] int OpenSubDir(int root, const std::string& rel, bool create);
// The first of prefix, prefix1, prefix2, ... that no file of the folder
// named that + anything + ".txt" has taken.
std::string FreeSessionName(int dirfd, const std::string& prefix);

enum class OpenResult { Ok, NoFile, Broken, Failed };
// Opens `fname` in `dirfd` for this drain (or finds it open). Broken when
// it is not a whole session file (no closing line).
OpenResult OpenSession(OpenFiles& open, const std::string& path, int dirfd, const std::string& fname, OpenFile*& out);
// Rewrites the size line of a file whose counts changed; the file stays open.
void FlushSizeLine(OpenFile& f);
// Ends the drain's hold on its files, each size line brought up to date
// (lines still pending are written first, failures ignored: the collector
// writes them itself before, with its own failure handling).
void CloseOpenFiles(OpenFiles& open);

[[nodiscard]] bool WriteAt(int fd, const std::string& s, uint64_t at, size_t* written);

}  // namespace jx
