/*
 * Checks, unpacks and cleans up a downloaded update package, and swaps single files into place.
 * VerifyPackage compares the file with the service's SHA-256 or 8-byte check sum,
 * MakeExtractFolder creates a fresh private folder, and UnpackPackage fills it. UnpackPackage
 * first totals every entry's declared size against a size cap and the free disk space, and only
 * then writes entries through CleanRelative so that none lands outside the folder. After the
 * update, IsOwnPackageFolder, DeleteFolderContents and RemoveExtractFolder check and remove that
 * folder; ReplaceFile copies one file over another through a temporary file.
 */
#include "diagnostics/update/package.h"

#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "diagnostics/log.h"
#include "diagnostics/update/checksum.h"
#include "diagnostics/update/curl_util.h"
#include "diagnostics/update/package_paths.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"

namespace qx::update {
namespace {

// Logs the sentence as a warning, then hands it to SetError; every caller returns that result as
// its own failure.
bool Fail(Error* err, std::string text) {
  LogWarning("Update package: %s", text.c_str());
  return SetError(err, std::move(text));
}

// Far above the unpacked size of any real package: 1 GB, and 20 times the
// packed size (programs and data pack to a half or a third; only a package
// made to fill the disk packs tighter). Small packages may reach 1 MB.
constexpr uint64_t kMaxUnpackedBytes = uint64_t{1} << 30;
// Limits taken from the packed size: a 100 KB package may unpack to 2,048,000 bytes, and a 10 KB
// one to the 1 MB floor rather than 204,800.
constexpr uint64_t kMaxUnpackRatio = 20;
constexpr uint64_t kSmallUnpackedBytes = uint64_t{1} << 20;
// Left free on the disk after unpacking.
constexpr uint64_t kUnpackReserve = uint64_t{16} << 20;

// Used only on paths built as folder + "/" + name, so a slash is always present; a slash at index
// 0 gives "/".
std::string Parent(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos || s == 0 ? "/" : p.substr(0, s);
}

}  // namespace

// The file is hashed in 64 KB reads, and a read interrupted by a signal is retried. Any failure to
// open, read, hash or finish gives an empty vector, which never equals a 32-byte checksum.
std::vector<uint8_t> FileSha256(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  unsigned char buf[65536];
  while (ok) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(r)) == 1;
  }
  ::close(fd);
  std::vector<uint8_t> out(32);
  unsigned len = 0;
  // The context exists whenever ok is true, because a failed EVP_MD_CTX_new makes ok false before
  // this point.
  if (!ok || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != 32) return {};
  return out;
}

// Checks are made in order: no checksum, then the transport rule, then the length. So a package
// over http with an 8-byte sum is refused by the transport rule before its length is looked at.
bool VerifyPackage(const std::string& file, const std::vector<uint8_t>& crc, const std::string& packageUrl,
                   bool serviceWasHttps, Error* err) {
  // Whatever the address: a package nobody can check is never used.
  if (crc.empty()) return Fail(err, "The update service gave no checksum for the package.");
  const bool httpsPackage = IsHttpsUrl(packageUrl);
  // Over plain http the checksum is the only guard. It must therefore be a SHA-256 that itself
  // arrived over https; an https package may use either length.
  if (!httpsPackage && !(crc.size() == 32 && serviceWasHttps))
    return Fail(err, "A package over http needs a SHA-256 checksum from a secure (https) update service.");
  if (crc.size() == 32) {
    if (FileSha256(file) != crc) return Fail(err, "The package does not match its SHA-256 checksum.");
    return true;
  }
  if (crc.size() == 8) {
    uint64_t want = 0;
    // Big-endian: the bytes 00 00 00 00 00 00 01 02 give 0x0102, which is 258.
    for (uint8_t b : crc) want = (want << 8) | b;
    uint64_t have = 0;
    if (!FileCheckSum(file, &have) || have != want) return Fail(err, "The package does not match its checksum.");
    return true;
  }
  return Fail(err, "The package's checksum has " + std::to_string(crc.size()) + " bytes, not 8 or 32.");
}

// mkdtemp creates the outer folder with mode 0700 and a random suffix. $TMPDIR is used only when
// it is an absolute path, and trailing slashes are stripped so that no "//" appears. If the inner
// folder cannot be made, the outer one is removed again.
std::string MakeExtractFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string base = t && *t == '/' ? t : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string tmpl = base + "/qx-update-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return "";
  const std::string folder = tmpl + "/" + kExtractFolderName;
  if (::mkdir(folder.c_str(), 0700) != 0) {
    ::rmdir(tmpl.c_str());
    return "";
  }
  return folder;
}

// Opens the archive read-only with a consistency check, and discards it rather than closing, so
// nothing is ever written back to the archive. The first pass only reads the directory; the second
// pass writes.
bool UnpackPackage(const std::string& zipFile, const std::string& folder, Error* err) {
  int zerr = 0;
  zip_t* z = zip_open(zipFile.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (!z) return Fail(err, "The package is not a zip archive.");
  std::unique_ptr<zip_t, void (*)(zip_t*)> closer(z, [](zip_t* a) { zip_discard(a); });
  const zip_int64_t n = zip_get_num_entries(z, 0);
  // Sizes before anything is written: the directory's sizes bound what is
  // unpacked (each entry is cut off at its own), and must fit the disk.
  std::vector<uint64_t> sizes(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
  struct stat zst {};
  // When stat fails, packed is 0 and the limit falls to the 1 MB floor.
  const uint64_t packed = ::stat(zipFile.c_str(), &zst) == 0 ? static_cast<uint64_t>(zst.st_size) : 0;
  const uint64_t byRatio = std::max(packed * kMaxUnpackRatio, kSmallUnpackedBytes);
  const uint64_t limit = std::min(byRatio, kMaxUnpackedBytes);
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return Fail(err, "The package has an entry of unknown size.");
    sizes[static_cast<size_t>(i)] = st.size;
    // Each entry adds at most limit + 1 before the check below. The total therefore stays under 2
    // × limit + 2 and cannot overflow, even with huge declared sizes.
    total += std::min<uint64_t>(st.size, limit + 1);
    if (total > limit)
      return Fail(err, limit == kMaxUnpackedBytes
                           ? "The package is too large to unpack (more than " + std::to_string(limit) + " bytes)."
                           : "The package would unpack to more than " + std::to_string(limit) + " bytes, over " +
                                 std::to_string(kMaxUnpackRatio) + " times its size of " + std::to_string(packed) +
                                 " bytes: it is not unpacked.");
  }
  struct statvfs fs {};
  // When statvfs fails, the free-space check is skipped and unpacking goes on.
  if (::statvfs(folder.c_str(), &fs) == 0) {
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (total + kUnpackReserve > free)
      return Fail(err, "There is not enough free disk space to unpack the package (" + std::to_string(total) +
                           " bytes needed, " + std::to_string(free) + " free).");
  }
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) return Fail(err, "The package has an entry with an unreadable name.");
    std::string name = raw;
    for (char& c : name)
      if (c == '\\') c = '/';
    // Backslashes are already turned into '/' here, so a name such as "\etc\x" is refused as
    // absolute.
    if (name.empty() || name[0] == '/') return Fail(err, "The package has an entry with an absolute path: " + name);
    // Whether the entry is a folder is taken from the raw name's trailing '/'; CleanRelative then
    // drops that slash from rel.
    const bool isDir = name.back() == '/';
    std::string rel;
    if (!CleanRelative(name, &rel)) return Fail(err, "The package has an entry outside its folder: " + name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Zip entries written on Unix keep st_mode in the upper 16 bits of the external attributes.
      // A type of 0 carries no type information and is accepted as a plain entry.
      const mode_t mode = attr >> 16;
      const mode_t type = mode & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) return Fail(err, "The package has a link or device entry: " + name);
    }
    const std::string target = folder + "/" + rel;
    if (isDir) {
      if (!paths::MakeDirs(target, 0700)) return Fail(err, "Cannot create the folder " + target);
      continue;
    }
    // Parent folders are created for entries whose folders are not listed on their own.
    if (!paths::MakeDirs(Parent(target), 0700)) return Fail(err, "Cannot create the folder for " + target);
    // O_EXCL and O_NOFOLLOW: a second entry of the same name, or a link
    // planted on the way, is refused rather than written through.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The file has already been created when an entry fails below. A failure leaves that partial
    // file in the folder, for RemoveExtractFolder to clear.
    if (fd < 0) return Fail(err, "Cannot create " + target);
    zip_file_t* zf = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    bool ok = zf != nullptr;
    std::vector<char> buf(65536);
    uint64_t left = sizes[static_cast<size_t>(i)];
    while (ok) {
      const zip_int64_t r = zip_fread(zf, buf.data(), buf.size());
      if (r < 0) ok = false;
      if (r <= 0) break;
      // The directory size recorded in the first pass bounds each entry. An entry whose data runs
      // past it fails, so the disk check made above still holds.
      if (static_cast<uint64_t>(r) > left) {  // more than the directory said
        ok = false;
        break;
      }
      left -= static_cast<uint64_t>(r);
      ok = WriteAll(fd, buf.data(), static_cast<size_t>(r));
    }
    if (zf && zip_fclose(zf) != 0) ok = false;  // reports a CRC error of the entry
    if (::close(fd) != 0) ok = false;
    if (!ok) return Fail(err, "Cannot unpack " + name);
  }
  return true;
}

namespace {
// The count is reset by DeleteFolderContents before each walk. It is thread-local because nftw's
// callback takes no user data.
thread_local int g_failures = 0;  // of the current walk
// nftw calls this for every path. With FTW_DEPTH, a folder's children come before the folder
// itself, so each rmdir finds its folder already emptied. The callback always returns 0, so one
// failure does not stop the walk.
int RemoveOne(const char* path, const struct stat*, int flag, struct FTW* ftw) {
  if (ftw->level == 0) return 0;  // the folder itself stays
  const int r = flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
  if (r != 0) ++g_failures;
  if (r != 0) LogWarning(flag == FTW_DP ? "Couldn't remove directory '%s', error: %d" : "Couldn't delete file '%s', error: %d",
                         path, errno);
  return 0;
}
}  // namespace

bool DeleteFolderContents(const std::string& folder) {
  struct stat st {};
  // lstat: a link to a folder is refused rather than walked.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  g_failures = 0;
  // FTW_PHYS: links are removed, never followed.
  if (::nftw(folder.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0) return false;
  return g_failures == 0;
}

// Trailing slashes are dropped first, so that BaseName sees "~ZoQuellix" and lstat checks the
// folder rather than a link's target.
bool IsOwnPackageFolder(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (paths::BaseName(f) != kExtractFolderName) return false;
  struct stat st {};
  if (::lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  for (const char* need : {"basedir.txt", "newfiles.txt"}) {
    struct stat fs {};
    if (::lstat((f + "/" + need).c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) return false;
  }
  return true;
}

void RemoveExtractFolder(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  struct stat st {};
  if (::lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!DeleteFolderContents(f)) LogWarning("%s cannot empty '%s'", QX_FUNC, f.c_str());
  // When the folder itself cannot be removed, its mkdtemp parent is left untouched.
  if (::rmdir(f.c_str()) != 0) return;
  const std::string parent = Parent(f);
  // The parent is removed only when its name has the "qx-update-" prefix given by
  // MakeExtractFolder. rmdir fails on a parent that is not empty.
  if (paths::BaseName(parent).rfind("qx-update-", 0) == 0) ::rmdir(parent.c_str());  // only when empty
}

namespace {
// Unlike Parent, a bare file name gives ".", so the temporary file is created in the current
// folder beside that name.
std::string ParentDir(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? "." : s == 0 ? "/" : p.substr(0, s);
}
}  // namespace

bool ReplaceFile(const std::string& src, const std::string& dst) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat sst {};
  ::fstat(in, &sst);
  // Permission bits only, including setuid, setgid and sticky bits. An existing dst overrides them
  // with its own bits.
  mode_t mode = sst.st_mode & 07777;
  struct stat dst_st {};
  if (::stat(dst.c_str(), &dst_st) == 0) mode = dst_st.st_mode & 07777;
  // The temporary file sits in dst's own folder, on the same file system, so that rename replaces
  // dst in one step. mkstemp fills in the six X's and creates the file with mode 0600.
  std::string tmp = ParentDir(dst) + "/." + paths::BaseName(dst) + ".qxnew-XXXXXX";
  const int out = ::mkstemp(tmp.data());
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    if (!WriteAll(out, buf.data(), static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // The mode is set and the data flushed before the rename, so the name never points at a file
  // that is incomplete or has the wrong mode.
  if (ok) ok = ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
  if (::close(out) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), dst.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  (void)SyncDir(ParentDir(dst));  // in place: a failed folder flush only risks it after a power cut
  return true;
}

}  // namespace qx::update
