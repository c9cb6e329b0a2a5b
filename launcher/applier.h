#pragma once
// The update step of the launcher: waits for the program that asked for the
// update to end, then puts the unpacked package's files in place.
//
// Every entry of the package's lists is checked before anything is copied:
// one that would land outside its folder (or cannot be placed here) refuses
// the whole package. Files are replaced through a new file beside them and
// a rename, so a failed copy keeps the old file and a running reader sees
// either whole version.
#include <stdexcept>
#include <string>
#include <sys/types.h>

#include "launcher/cmdline.h"

namespace qx::launcher {

// The "-update" step; returns the "-AppPath" value to start afterwards
// ("" when none was taken).
std::string ApplyUpdates(const TAppCmdLine& cmd, const std::string& programFile);
// An exception that stopped DoUpdate part way: what() says where (the entry
// being applied) and why. DoUpdate has logged it.
class UpdateStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Waits for pid and applies the package. programFile: the program the
// settings name (its file is tried for writing until the old one lets go).
// Throws UpdateStopped when an exception ends it before it is done.
void DoUpdate(const std::string& packageFolder, pid_t pid, const std::string& appFolder,
              const std::string& programFile);
// Seconds of each wait for the old program (5); tests shorten it.
void SetWaitSliceMsForTest(int ms);

}  // namespace qx::launcher
