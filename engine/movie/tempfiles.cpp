/*
 * Turns names stored in a movie into temporary-file names. SafeExtension reduces a stored name to
 * a short alphanumeric extension, and CreateUniqueFile reserves a name in a folder by creating it
 * exclusively, trying numbered variants until one is free.
 */
#include "engine/movie/tempfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>

#include "platform/common/paths.h"

namespace qx::engine {

std::string SafeExtension(std::string_view storedName) {
  size_t slash = storedName.find_last_of("/\\");
  if (slash != std::string_view::npos) storedName.remove_prefix(slash + 1);
  size_t dot = storedName.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = storedName.substr(dot + 1);
  // "clip.wav" gives ".wav" and "a.tar.gz" gives ".gz", while "x." or an extension with a space
  // gives "".
  if (ext.empty() || ext.size() > 10) return {};
  for (char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  std::string out(1, '.');
  out.append(ext);
  return out;
}

std::string CreateUniqueFile(const std::string& folder, const std::string& stem,
                             const std::string& ext) {
  if (folder.empty()) return {};  // no private folder: never a name relative to the working folder
  for (int n = 0; n < 100000; ++n) {
    std::string name = qx::paths::Join(folder, n == 0 ? stem + ext
                                                      : stem + "_" + std::to_string(n) + ext);
    // O_EXCL fails with EEXIST when the name is taken, and O_NOFOLLOW refuses a symbolic link in
    // its place.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Any error other than a taken name stops the search at once.
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace qx::engine
