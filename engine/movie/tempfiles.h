#pragma once
// Names of the temporary files a movie unpacks. They live in the process's
// private temporary folder; a name is reserved by creating the file, so two
// users of one name cannot race.
#include <string>
#include <string_view>

namespace qx::engine {

// The extension of a name stored in a movie, as ".ext", when it is short
// and made of letters and digits only; "" otherwise. Stored names come from
// the file, so nothing else of them reaches a path.
std::string SafeExtension(std::string_view storedName);

// Creates a new, empty file (mode 0600) named stem + ext in `folder`, or
// stem + "_1" + ext, "_2" ... when the name is taken; returns its full name,
// or "" when no file could be made.
std::string CreateUniqueFile(const std::string& folder, const std::string& stem,
                             const std::string& ext);

}  // namespace qx::engine
