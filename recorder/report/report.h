#pragma once
// Report packages and the helpers of the send-report window: the PC
// information, the package maker, the mail hand-over, the movie length
// from a movie's tail, folder creation and the folder picker.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/error.h"

namespace qx::recorder {

// The PC information file's name inside a package.
inline constexpr const char* kPCInfoFileName = "Information about this PC.xml";

// The name after the last "/" (a "\\" belongs to the name here).
std::string FileNameOf(const std::string& path);

// Writes the short PC information (root "PCInfo") to `fileName`, created or
// replaced. False when the file cannot be written.
[[nodiscard]] bool GenerateMachineXML(const std::string& fileName);

// Packs the movie, the PC information and "review.xsl" from the program's
// folder into "<movie name less its last four characters>.qxz", made in a
// folder of its own in the private temporary folder, so that nothing beside
// the movie is touched. Returns the package's path, or the movie's own when
// no complete package could be made.
[[nodiscard]] std::string MakeReportPackage(const std::string& movieFile);
// Removes a package that MakeReportPackage made, with its folder; any
// other file is left alone.
void DeleteReportPackage(const std::string& packageFile);

// The movie's length in ms from its tail; 0 when it is no compressed movie
// or its tail has no length.
int64_t GetMovieLength(const std::string& movieFile);
// "1h 02m 03.04s", "05m 00.00s", "07.12s".
std::string FormatMovieLength(int64_t ms);

// Makes every missing folder of `path` and appends "/" when it has none.
[[nodiscard]] bool MakeFolders(std::string& path);
// Lets the user pick a folder into `path` (which also proposes one); false
// when cancelled.
[[nodiscard]] bool SelectFolder(void* owner, const std::string& title, std::string& path);

// Whether a mail can be handed to the desktop's mail program.
[[nodiscard]] bool CheckMAPIInstalled();
// Hands a mail with the files as attachments to the mail program, which
// shows it for the user to complete and send. True when it was handed on
// or the user cancelled (`sent` tells which); false on a failure, whose
// text is logged and, when `err` is given, left there.
[[nodiscard]] bool SendFilesViaMAPI(void* owner, const std::vector<std::string>* files, const std::string& address,
                                    const std::string& subject, const std::string& noteText, bool& sent,
                                    Error* err = nullptr);

}  // namespace qx::recorder
