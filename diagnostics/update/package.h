#pragma once
// The downloaded package: checked against the service's CRC, then unpacked
// into a fresh "~ZoQuellix" folder. Entries are confined to that folder.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/error.h"

namespace qx::update {

inline constexpr const char* kExtractFolderName = "~ZoQuellix";

// Whether the package file may be used. crc: 32 bytes are its SHA-256; 8
// bytes the file check sum, big-endian (a corruption check only); empty
// (no checksum) and any other length are refused. A package fetched over
// plain http needs a SHA-256 that came from an https service. *err gets a
// sentence for the user.
[[nodiscard]] bool VerifyPackage(const std::string& file, const std::vector<uint8_t>& crc, const std::string& packageUrl,
                   bool serviceWasHttps, Error* err = nullptr);
// SHA-256 of a file (32 bytes), empty when it cannot be read.
[[nodiscard]] std::vector<uint8_t> FileSha256(const std::string& path);

// A new extract folder: "<mkdtemp under $TMPDIR>/~ZoQuellix", outside the
// program's private temporary folder so that it outlives the program for
// the launcher. "" when it cannot be made.
[[nodiscard]] std::string MakeExtractFolder();
// Unpacks every entry with its folder path. Refuses (false) "..",
// absolute names, links, devices and duplicates; writes nothing outside
// the folder. Refuses before writing anything a package whose entries add
// up to more than any real package or than the disk has free.
[[nodiscard]] bool UnpackPackage(const std::string& zipFile, const std::string& folder, Error* err = nullptr);
// Deletes what is inside a folder without following links; the folder
// stays. False when something could not be removed.
[[nodiscard]] bool DeleteFolderContents(const std::string& folder);
// Whether a folder is one of ours to delete after an update: named
// "~ZoQuellix", a real folder (no link) owned by this user, holding
// "basedir.txt" and "newfiles.txt".
bool IsOwnPackageFolder(const std::string& folder);
// Copies src over dst through a temporary file beside dst; dst keeps its
// mode (a new file takes the source's). False leaves dst as it was, and a
// reader sees either the whole old or the whole new file.
[[nodiscard]] bool ReplaceFile(const std::string& src, const std::string& dst);
// Removes an extract folder with its contents, and the mkdtemp folder
// around it when that is then empty.
void RemoveExtractFolder(const std::string& folder);

}  // namespace qx::update
