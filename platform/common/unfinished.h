#pragma once
// A record of the files this process is writing beside their targets (the
// new file of an AtomicFile: an export, a save), so that what a killed
// process left half written goes at the next start. Each process that asks
// for it keeps one record file, "<pid>.files" in a folder of the user's
// own, locked for its life; a record that can be locked belongs to a
// process that has ended. Only the names in such a record are removed, and
// only when each is still a regular file of this user whose name is its
// target's with a ".XXXXXX" suffix, as AtomicFile names them: never a file
// of the user's.
#include <string>
#include <vector>

namespace qx::unfinished {

// Removes what the records of ended processes name, then starts this
// process's record in `folder` (made 0700). The removed files; nothing is
// recorded for this process when the folder cannot be used.
std::vector<std::string> Start(const std::string& folder);
// The folder the programs use: <StateHome>/quellix/unfinished.
std::string DefaultFolder();

// A new file is being written / is done (renamed or removed). Nothing
// happens before Start. Any thread.
void Note(const std::string& path);
void Forget(const std::string& path);

}  // namespace qx::unfinished
