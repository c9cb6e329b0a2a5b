/*
 * Opens and keeps the collector's session files. A session file is accepted only when it ends in
 * the closing line; its fixed-width size line is found once in the file's head, so the counts can
 * later be rewritten in place. New lines are held in pending and written over the closing line,
 * which is then written again after them, and the size line is flushed before each file is closed.
 */
#include "journixserver/session_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "journixserver/session_file.h"

namespace jx {

// The folder of a session (the session folder, or one program folder in
// it); -1 on failure.
int OpenSubDir(int root, const std::string& rel, bool create) {
  // An empty rel still gives a new descriptor, so the caller always has one to close.
  if (rel.empty()) return dup(root);
  if (create && mkdirat(root, rel.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  // O_NOFOLLOW refuses a symbolic link as the folder itself.
  return openat(root, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string FreeSessionName(int dirfd, const std::string& prefix) {
  // The folder is read once: a folder of thousands of sessions is read
  // once per new session, not once per name tried.
  std::vector<std::string> names;
  // fdopendir takes over the descriptor and closedir closes it, so a duplicate is used; the
  // duplicate shares the folder's read offset, hence the rewind.
  if (int fd = dup(dirfd); fd >= 0) {
    if (DIR* d = fdopendir(fd)) {
      rewinddir(d);
      while (dirent* e = readdir(d)) {
        const std::string_view n = e->d_name;
        if (n.size() >= 4 && n.substr(n.size() - 4) == ".txt") names.emplace_back(n);
      }
      closedir(d);
    } else {
      close(fd);
    }
  }
  std::sort(names.begin(), names.end());
  // Taken: a file named name + anything + ".txt".
  auto taken = [&](const std::string& name) {
    // Example: with "app.txt" and "app1-x.txt", "app" and "app1" are taken and "app2" is returned.
    // If the folder cannot be read, the prefix is returned as it stands.
    for (auto it = std::lower_bound(names.begin(), names.end(), name);
         it != names.end() && it->compare(0, name.size(), name) == 0; ++it)
      if (it->size() >= name.size() + 4) return true;
    return false;
  };
  std::string name = prefix;
  for (unsigned i = 0; taken(name);) name = prefix + std::to_string(++i);
  return name;
}

OpenResult OpenSession(OpenFiles& open, const std::string& path, int dirfd, const std::string& fname, OpenFile*& out) {
  auto it = open.find(path);
  if (it != open.end()) {
    out = &it->second;
    return OpenResult::Ok;
  }
  int fd = openat(dirfd, fname.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  // A missing file is told apart from other failures; a file that is not regular also counts as
  // failed.
  if (fd < 0) return errno == ENOENT ? OpenResult::NoFile : OpenResult::Failed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return OpenResult::Failed;
  }
  OpenFile f;
  f.fd = fd;
  f.end = static_cast<uint64_t>(st.st_size);
  constexpr size_t kClosingLen = kClosingLine.size();
  char tail[kClosingLen];
  // A file too short for the closing line, or not ending in it, is Broken and is not kept.
  if (f.end < kClosingLen || pread(fd, tail, kClosingLen, static_cast<off_t>(f.end - kClosingLen)) != static_cast<ssize_t>(kClosingLen) ||
      std::string_view(tail, kClosingLen) != kClosingLine) {
    close(fd);
    return OpenResult::Broken;
  }
  // The size line: the first size element.
  char head[2300];
  // Only the first 2300 bytes are searched, and a line without '\n' there is not looked at; when
  // no valid size line is found, sizeLineAt is left as it was.
  const ssize_t n = pread(fd, head, sizeof head, 0);
  std::string_view hv(head, n > 0 ? static_cast<size_t>(n) : 0);
  size_t pos = 0;
  while (pos < hv.size()) {
    size_t eol = hv.find('\n', pos);
    if (eol == std::string_view::npos) break;
    std::string_view line = hv.substr(pos, eol - pos);
    if (ElementOfLine(line) == Element::Size) {
      std::string m, e;
      if (GetAttributeValue(line, "msgs", m) && GetAttributeValue(line, "errs", e) && m.size() == 10 && e.size() == 10) {
        f.sizeLineAt = static_cast<int64_t>(pos);
        f.msgs = static_cast<uint32_t>(std::strtoul(m.c_str(), nullptr, 10));
        f.errs = static_cast<uint32_t>(std::strtoul(e.c_str(), nullptr, 10));
      }
      break;
    }
    pos = eol + 1;
  }
  out = &open.emplace(path, f).first->second;
  return OpenResult::Ok;
}

// The counts are written only when changed and the line's offset is known; SizeLine's fixed width
// keeps the line's length.
void FlushSizeLine(OpenFile& f) {
  // Failures ignored: see CloseOpenFiles.
  if (f.sizeDirty && f.sizeLineAt >= 0) (void)WriteAt(f.fd, SizeLine(f.msgs, f.errs), static_cast<uint64_t>(f.sizeLineAt), nullptr);
}

void CloseOpenFiles(OpenFiles& open) {
  for (auto& [path, f] : open) {
    // f.end is just past the closing line, so pending goes over it and the closing line follows
    // again.
    if (!f.pending.empty()) (void)WriteAt(f.fd, f.pending + std::string(kClosingLine), f.end - kClosingLine.size(), nullptr);
    FlushSizeLine(f);
    close(f.fd);
  }
  open.clear();
}

// Retries after EINTR and stops on a zero or failed write; written gets the bytes done even when
// the result is false.
bool WriteAt(int fd, const std::string& s, uint64_t at, size_t* written) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t k = pwrite(fd, s.data() + done, s.size() - done, static_cast<off_t>(at + done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    done += static_cast<size_t>(k);
  }
  if (written) *written = done;
  return done == s.size();
}

}  // namespace jx
