#pragma once
// Client keys under HKLM "...\Clients" and the session files of a client,
// as the options dialog deletes them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/error.h"

namespace jx {

// Deletes the client's key, then every client key whose "Project Name" is
// that name. The names deleted; false with the reason (the system's error)
// when the first deletion fails.
[[nodiscard]] bool DeleteClientKeys(const std::string& name, std::vector<std::string>& deleted, qx::Error* err = nullptr);
// The session folder of each client name, made as the collector makes it
// (the name without its extension). Names that are not plain file names
// have none, so nothing outside the session root is ever named.
std::vector<std::string> ClientSessionFolders(const std::vector<std::string>& names);
// Bytes in regular files under the folders (links not followed).
uint64_t SessionFilesSize(const std::vector<std::string>& folders);
// "%2.2lf %s" with bytes, KB, MB, GB or TB.
std::string SizeText(uint64_t bytes);
// Deletes the regular "*.txt" files of the folder, then the folder; false
// with the reason at the first file that cannot be deleted.
[[nodiscard]] bool DeleteSessionFolder(const std::string& folder, qx::Error* err = nullptr);

}  // namespace jx
