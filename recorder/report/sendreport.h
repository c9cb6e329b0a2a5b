#pragma once
// The send-report window: the user's recorded movies, to review one in the
// player or send the chosen ones as a problem report, packed with the PC
// information and mailed, or copied into the reporting folder with a mail
// that says where they are.
#include <cstdint>
#include <functional>
#include <string>

namespace qx::recorder {

struct ReportingOptions {  // the options window's "Reporting" values
  int32_t Mode = 1;        // 1 = mail the packages, other = copy into the folder
  std::string Address, Subject, Folder;
};

// Opens the send-report window on the movies matching `pattern` (folder +
// prefix + "*" + ext), or brings the open one to the front.
// `launchPlayer(movie)` starts the player on a movie (Review).
void ShowSendReport(const std::string& pattern, const ReportingOptions& options,
                    const std::function<void(const std::string&)>& launchPlayer);

}  // namespace qx::recorder
