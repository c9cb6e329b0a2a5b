/*
 * Stores a registry-like tree of keys and typed values in ordinary folders, with one root folder
 * per hive. Resolve turns a path split at backslashes or slashes into nested key folders, and
 * MakeKeyFolder creates any missing level in one step. An opened Key remembers its folder and the
 * random identity read from that folder's .name file. Every read goes through Load, and every
 * change goes through Update: Update takes the key's .lock, reloads the values, lets a function
 * edit the list, then writes the whole .values file again. CheckAlive compares the stored identity
 * before each operation, so a Key whose folder was deleted or replaced reports KeyDeleted.
 */
#include "platform/registry/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/common/bytes.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"

// Layout of a key folder:
//   .name    a random identity (16 hex digits), a line end, then the key's
//            name as first spelled
//   .values  every value: magic, then per value u32 name length, u32 type,
//            u32 data length, name, data (little-endian)
//   .lock    flock'ed exclusively by writers
//   <child>  one folder per subkey, named by EncodeKeyName
// Files starting with '.' are never subkeys: encoded names never start so.

namespace qx::reg {
namespace {

// The first 8 bytes of every non-empty .values file; a file without them is rejected as damaged.
constexpr char kMagic[8] = {'Q', 'X', 'R', 'E', 'G', 'V', '1', '\n'};
constexpr size_t kMaxFolderName = 200;

using ValueList = std::vector<std::pair<std::string, Value>>;

// Owns one descriptor and closes it on every return path. For the .lock descriptors, closing also
// releases the flock held through them.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Upper-case letters never reach this test, because names are lower-cased first. Bytes outside
// ASCII, '.', '/', '\\' and '%' itself are all percent-encoded.
bool KeepInName(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ' ';
}

// Folder name of a key: lower-cased (names compare without case), everything
// outside a small safe set as %XX, so ".", ".." or "/" cannot escape and the
// name never starts with '.'.
std::string EncodeKeyName(std::string_view name) {
  std::string lower = ToLowerAscii(name);
  std::string out = PercentEncode(lower, KeepInName);
  // An over-long name keeps 183 characters plus "~" and 16 hex digits of the lower-cased name's
  // hash, giving exactly 200. A '%XX' escape cut after its '%' or after its first digit is dropped
  // whole, so no broken escape remains before the '~'.
  if (out.size() > kMaxFolderName) {
    out.resize(kMaxFolderName - 17);
    if (out.size() >= 2 && out[out.size() - 1] == '%') out.pop_back();
    if (out.size() >= 2 && out[out.size() - 2] == '%') out.resize(out.size() - 2);
    out += Format("~%016llx", static_cast<unsigned long long>(Fnv1a(lower)));
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Only for folders made by hand, which have no name file.
std::string DecodeKeyName(const std::string& enc) {
  std::string out;
  for (size_t i = 0; i < enc.size(); ++i) {
    int hi = -1, lo = -1;
    // A '%' without two valid hex digits after it is kept as a literal character. For example,
    // "a%2eb" decodes to "a.b", while "a%zz" stays as it is.
    if (enc[i] == '%' && i + 2 < enc.size()) {
      hi = HexDigit(enc[i + 1]);
      lo = HexDigit(enc[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += enc[i];
    }
  }
  return out;
}

// Empty pieces are dropped, so "\\Software//X\\" gives {"Software", "X"}, and an empty path gives
// no parts, which resolves to the hive folder itself.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string HiveDir(Hive hive) {
  return paths::Join(paths::RegistryRoot(), hive == Hive::CurrentUser ? "HKCU" : "HKLM");
}

// Maps errno values to the status callers test: missing paths become NotFound, permission and
// read-only errors become AccessDenied, and every other error becomes IoError.
Status FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return Status::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return Status::AccessDenied;
    default:
      return Status::IoError;
  }
}

// The identity is what tells a key folder from a later one made at the same path. Random bits are
// mixed with the pid, a per-process counter and the time, so two ids differ even when getrandom
// fails and r starts at 0.
std::string NewId() {
  static std::atomic<uint64_t> counter{0};
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = 0;
  r ^= static_cast<uint64_t>(::getpid()) << 32 ^ counter.fetch_add(1) ^
       static_cast<uint64_t>(::time(nullptr)) << 16;
  return Format("%016llx", static_cast<unsigned long long>(r));
}

bool IsDir(const std::string& p, struct stat* st = nullptr) {
  struct stat s {};
  if (::stat(p.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return false;
  if (st) *st = s;
  return true;
}

// err is set only on failure, and out is cleared only after the open succeeds.
bool ReadAll(const std::string& path, std::string& out, int* err) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    *err = errno;
    return false;
  }
  out.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Writes `data` to `path` through a new file in the same folder (0600).
Status WriteAtomically(const std::string& path, const std::string& data) {
  Error err;
  if (ReplaceFileContents(path, data.data(), data.size(), FileMode::kPrivate, &err)) return Status::Ok;
  // ENOENT while replacing the file means the key's folder itself has gone.
  if (err.sysErrno == ENOENT) return Status::KeyDeleted;
  return err.sysErrno ? FromErrno(err.sysErrno) : Status::IoError;
}

// An empty file is a key with no values. Each record is a 12-byte header followed by the name and
// the data. For example, a value named "a" holding a DWORD takes 12 + 1 + 4 = 17 bytes. Any record
// running past the end makes the whole file fail.
bool ParseValues(const std::string& raw, ValueList& out) {
  out.clear();
  if (raw.empty()) return true;
  std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  if (raw.size() < sizeof kMagic || std::memcmp(raw.data(), kMagic, sizeof kMagic) != 0)
    return false;
  size_t off = sizeof kMagic;
  while (off < b.size()) {
    if (!InRange(b.size(), off, 12)) return false;
    uint32_t nameLen = ReadLE<uint32_t>(b, off);
    uint32_t type = ReadLE<uint32_t>(b, off + 4);
    uint32_t dataLen = ReadLE<uint32_t>(b, off + 8);
    off += 12;
    if (!InRange(b.size(), off, nameLen)) return false;
    std::string name(raw.data() + off, nameLen);
    off += nameLen;
    if (!InRange(b.size(), off, dataLen)) return false;
    Value v;
    v.type = type;
    v.data.assign(b.begin() + static_cast<ptrdiff_t>(off),
                  b.begin() + static_cast<ptrdiff_t>(off + dataLen));
    off += dataLen;
    out.emplace_back(std::move(name), std::move(v));
  }
  return true;
}

// Writes records in list order, so the order of values on disk is the order in which they were
// first set.
std::string SerializeValues(const ValueList& values) {
  std::string out(kMagic, sizeof kMagic);
  auto put32 = [&out](uint32_t v) {
    uint8_t b[4];
    StoreLE<uint32_t>(b, v);
    out.append(reinterpret_cast<char*>(b), 4);
  };
  for (const auto& [name, v] : values) {
    put32(static_cast<uint32_t>(name.size()));
    put32(v.type);
    put32(static_cast<uint32_t>(v.data.size()));
    out += name;
    out.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  }
  return out;
}

// Compares names without case and returns the first match; values keep the spelling they were
// created with.
ValueList::iterator FindValue(ValueList& values, std::string_view name) {
  return std::find_if(values.begin(), values.end(),
                      [&](const auto& p) { return EqualsNoCase(p.first, name); });
}

// Makes the folder of one key: built aside with its name file and renamed
// into place, so a key folder never exists without its name. Returns true
// when this call made it.
Status MakeKeyFolder(const std::string& parent, const std::string& name, const std::string& dir,
                     bool* made) {
  *made = false;
  // The leading '.' keeps the half-built folder out of EnumSubKeys. An ENOENT from mkdtemp means
  // the parent key was deleted meanwhile.
  std::string tmpl = paths::Join(parent, ".new-XXXXXX");
  if (!::mkdtemp(tmpl.data())) return errno == ENOENT ? Status::KeyDeleted : FromErrno(errno);
  ::chmod(tmpl.c_str(), 0700);
  std::string nameFile = paths::Join(tmpl, ".name");
  Status st = WriteAtomically(nameFile, NewId() + "\n" + name);
  if (st == Status::Ok) {
    // Another process may have made the same key first; its rename wins, ours fails with EEXIST or
    // ENOTEMPTY, and that is not an error as long as the folder now exists.
    if (::rename(tmpl.c_str(), dir.c_str()) == 0) {
      *made = true;
      return Status::Ok;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) st = FromErrno(errno);
  }
  ::unlink(nameFile.c_str());
  ::rmdir(tmpl.c_str());
  if (st == Status::Ok && !IsDir(dir)) st = Status::IoError;
  return st;
}

// Walks one level per path part and creates missing levels only when `create` is set. *created
// ends up with the answer for the last missing level; if nothing was missing, it stays false.
Status Resolve(const std::string& base, std::string_view path, bool create, std::string& dir,
               bool* created) {
  if (created) *created = false;
  dir = base;
  for (const std::string& part : SplitPath(path)) {
    std::string child = paths::Join(dir, EncodeKeyName(part));
    if (!IsDir(child)) {
      if (!create) return Status::NotFound;
      bool made = false;
      Status st = MakeKeyFolder(dir, part, child, &made);
      if (st != Status::Ok) return st;
      if (created) *created = made;
    }
    dir = child;
  }
  return Status::Ok;
}

// Reads a key folder's identity and name. False when the folder is gone.
bool ReadKeyInfo(const std::string& dir, std::string* id, std::string* name) {
  std::string raw;
  int err = 0;
  // A folder without a readable .name gives an empty identity and an empty name. It still counts
  // as alive as long as the folder exists.
  if (!ReadAll(paths::Join(dir, ".name"), raw, &err)) {
    if (!IsDir(dir)) return false;
    raw.clear();  // made by hand: no identity, name from the folder
  }
  auto nl = raw.find('\n');
  if (id) *id = nl == std::string::npos ? std::string() : raw.substr(0, nl);
  if (name) *name = nl == std::string::npos ? std::string() : raw.substr(nl + 1);
  return true;
}

Status OpenDir(const std::string& dir, std::string& id) {
  return ReadKeyInfo(dir, &id, nullptr) ? Status::Ok : Status::NotFound;
}

// Tries up to five times and then gives up silently; the moved-aside folder starts with '.', so
// anything left over is never listed as a subkey.
void RemoveTree(const std::string& dir) {
  for (int i = 0; i < 5; ++i) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ec) return;
  }
}

}  // namespace

Status Key::Open(Hive hive, std::string_view path, Key& out, bool create, bool* created) {
  out = Key();
  std::string base = HiveDir(hive);
  // Creates the hive folder on first use, so opening in a fresh hive reaches Resolve.
  if (!paths::MakeDirs(base, 0700)) return FromErrno(errno);
  std::string dir;
  Status st = Resolve(base, path, create, dir, created);
  // A parent that vanished during creation is reported to callers of Open as NotFound.
  if (st == Status::KeyDeleted) st = Status::NotFound;
  if (st != Status::Ok) return st;
  return OpenAt(dir, out);
}

bool Key::Exists(Hive hive, std::string_view path) {
  Key k;
  return Open(hive, path, k) == Status::Ok;
}

Status Key::DeleteTree(Hive hive, std::string_view path) {
  if (SplitPath(path).empty()) return Status::AccessDenied;  // never the hive itself
  std::string base = HiveDir(hive);
  std::string dir;
  Status st = Resolve(base, path, false, dir, nullptr);
  if (st != Status::Ok) return st;
  // Under the key's write lock, move it aside in one step (readers of the old
  // path see it gone), then remove it at leisure.
  Fd lock(::open(paths::Join(dir, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.ok()) return FromErrno(errno);
  ::flock(lock.get(), LOCK_EX);
  static std::atomic<unsigned> counter{0};
  // The grave name starts with '.' so EnumSubKeys skips it. The pid and the counter keep
  // concurrent deletes in this or any other process from choosing the same name.
  std::string parent = dir.substr(0, dir.rfind('/'));
  std::string grave = Format("%s/.deleted-%d-%u", parent.c_str(), static_cast<int>(::getpid()),
                             counter.fetch_add(1));
  // The rename happens while writers are locked out. An Update that was waiting for the lock then
  // reloads, finds the identity gone and returns KeyDeleted instead of writing into the grave.
  if (::rename(dir.c_str(), grave.c_str()) != 0) return FromErrno(errno);
  ::flock(lock.get(), LOCK_UN);
  RemoveTree(grave);
  return Status::Ok;
}

Status Key::CheckAlive() const {
  if (!IsOpen()) return Status::NotFound;
  std::string id;
  // A key deleted and made again at the same path gets a new identity, so an old Key to it reports
  // KeyDeleted rather than reading the new key's values.
  if (!ReadKeyInfo(dir_, &id, nullptr) || id != id_) return Status::KeyDeleted;
  return Status::Ok;
}

Status Key::Load(ValueList& values) const {
  values.clear();
  Status st = CheckAlive();
  if (st != Status::Ok) return st;
  std::string raw;
  int err = 0;
  if (!ReadAll(paths::Join(dir_, ".values"), raw, &err)) {
    if (err != ENOENT) return FromErrno(err);
    // A missing .values file means no values only while the key still exists; CheckAlive tells the
    // two cases apart.
    return CheckAlive();  // no values yet, unless the key went meanwhile
  }
  return ParseValues(raw, values) ? Status::Ok : Status::IoError;
}

Status Key::Update(const std::function<Status(ValueList&)>& fn) {
  Status st = CheckAlive();
  if (st != Status::Ok) return st;
  Fd lock(::open(paths::Join(dir_, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.ok()) return errno == ENOENT ? Status::KeyDeleted : FromErrno(errno);
  // Retries the lock after signals; any other flock failure ends the update with nothing written.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Status::IoError;
  }
  ValueList values;
  st = Load(values);  // also sees a delete that won the lock before us
  if (st != Status::Ok) return st;
  // A status other than Ok from fn aborts the update, and the file stays as it was. The lock is
  // released when `lock` closes on return.
  st = fn(values);
  if (st != Status::Ok) return st;
  return WriteAtomically(paths::Join(dir_, ".values"), SerializeValues(values));
}

Status Key::Get(std::string_view name, Value& out) const {
  ValueList values;
  Status st = Load(values);
  if (st != Status::Ok) return st;
  auto it = FindValue(values, name);
  if (it == values.end()) return Status::NotFound;
  out = std::move(it->second);
  return Status::Ok;
}

bool Key::HasValue(std::string_view name) const {
  Value v;
  return Get(name, v) == Status::Ok;
}

Status Key::Set(std::string_view name, const Value& v) {
  // Setting an existing name overwrites only its data; a new name is appended at the end of the
  // list.
  return Update([&](ValueList& values) {
    auto it = FindValue(values, name);
    if (it != values.end())
      it->second = v;  // keeps the first spelling and the place in the order
    else
      values.emplace_back(std::string(name), v);
    return Status::Ok;
  });
}

Status Key::SetValues(const ValueList& changes) {
  return Update([&](ValueList& values) {
    // All changes are written in one update. A name that appears twice in `changes` ends with its
    // last value.
    for (const auto& [name, v] : changes) {
      auto it = FindValue(values, name);
      if (it != values.end())
        it->second = v;
      else
        values.emplace_back(name, v);
    }
    return Status::Ok;
  });
}

Status Key::Delete(std::string_view name) {
  return Update([&](ValueList& values) {
    auto it = FindValue(values, name);
    // Deleting a missing name returns NotFound and writes nothing.
    if (it == values.end()) return Status::NotFound;
    values.erase(it);
    return Status::Ok;
  });
}

Status Key::GetString(std::string_view name, std::string& out) const {
  Value v;
  Status st = Get(name, v);
  if (st != Status::Ok) return st;
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return Status::WrongType;
  // The string ends at the first NUL, or at the end of the data when there is none.
  auto end = std::find(v.data.begin(), v.data.end(), uint8_t{0});
  out.assign(v.data.begin(), end);
  return Status::Ok;
}

Status Key::OpenAt(const std::string& dir, Key& out) {
  Key k;
  // The identity is read once here; every later call compares against it.
  Status st = OpenDir(dir, k.id_);
  if (st != Status::Ok) return st;
  k.dir_ = dir;
  out = std::move(k);
  return Status::Ok;
}

namespace {

// A little-endian number stored as exactly sizeof(T) bytes of the given type.
template <class T>
Status GetNumber(const Key& key, std::string_view name, uint32_t type, T& out) {
  Value v;
  Status st = key.Get(name, v);
  if (st != Status::Ok) return st;
  // Requires exactly the right size, so a DWORD stored with 3 or 5 bytes reads as WrongType rather
  // than being padded or cut.
  if (v.type != type || v.data.size() != sizeof(T)) return Status::WrongType;
  out = LoadLE<T>(v.data.data());
  return Status::Ok;
}

}  // namespace

Status Key::GetDword(std::string_view name, uint32_t& out) const { return GetNumber(*this, name, REG_DWORD, out); }

Status Key::GetQword(std::string_view name, uint64_t& out) const { return GetNumber(*this, name, REG_QWORD, out); }

Status Key::GetBinary(std::string_view name, std::vector<uint8_t>& out) const {
  Value v;
  Status st = Get(name, v);
  if (st != Status::Ok) return st;
  if (v.type != REG_BINARY) return Status::WrongType;
  out = std::move(v.data);
  return Status::Ok;
}

Status Key::GetMultiString(std::string_view name, std::vector<std::string>& out) const {
  Value v;
  Status st = Get(name, v);
  if (st != Status::Ok) return st;
  if (v.type != REG_MULTI_SZ) return Status::WrongType;
  out.clear();
  size_t i = 0;
  while (i < v.data.size()) {
    auto begin = v.data.begin() + static_cast<ptrdiff_t>(i);
    auto end = std::find(begin, v.data.end(), uint8_t{0});
    // The list "a\0b\0\0" reads as {"a", "b"}. Reading stops at the first empty item or at the end
    // of the data.
    if (end == begin) break;  // the empty string ends the list
    out.emplace_back(begin, end);
    i = static_cast<size_t>(end - v.data.begin()) + 1;
  }
  return Status::Ok;
}

namespace {
// Adds a terminating NUL, which GetString strips again when reading.
Value StringValue(uint32_t type, std::string_view s) {
  Value v;
  v.type = type;
  v.data.assign(s.begin(), s.end());
  v.data.push_back(0);
  return v;
}
}  // namespace

Value StringData(std::string_view s) { return StringValue(REG_SZ, s); }

Value DwordData(uint32_t x) {
  Value v;
  v.type = REG_DWORD;
  v.data.resize(4);
  StoreLE<uint32_t>(v.data.data(), x);
  return v;
}

Value BinaryData(const std::vector<uint8_t>& data) {
  Value v;
  v.type = REG_BINARY;
  v.data = data;
  return v;
}

Status Key::SetString(std::string_view name, std::string_view s) { return Set(name, StringData(s)); }

Status Key::SetExpandString(std::string_view name, std::string_view s) {
  return Set(name, StringValue(REG_EXPAND_SZ, s));
}

Status Key::SetDword(std::string_view name, uint32_t x) { return Set(name, DwordData(x)); }

Status Key::SetQword(std::string_view name, uint64_t x) {
  Value v;
  v.type = REG_QWORD;
  v.data.resize(8);
  StoreLE<uint64_t>(v.data.data(), x);
  return Set(name, v);
}

Status Key::SetBinary(std::string_view name, const std::vector<uint8_t>& data) {
  return Set(name, BinaryData(data));
}

Status Key::SetMultiString(std::string_view name, const std::vector<std::string>& items) {
  Value v;
  v.type = REG_MULTI_SZ;
  for (const std::string& s : items) {
    v.data.insert(v.data.end(), s.begin(), s.end());
    v.data.push_back(0);
  }
  v.data.push_back(0);
  return Set(name, v);
}

Status Key::EnumValues(std::vector<std::string>& names) const {
  names.clear();
  ValueList values;
  Status st = Load(values);
  if (st != Status::Ok) return st;
  for (auto& p : values) names.push_back(std::move(p.first));
  return Status::Ok;
}

Status Key::EnumSubKeys(std::vector<std::string>& names) const {
  names.clear();
  Status st = CheckAlive();
  if (st != Status::Ok) return st;
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return errno == ENOENT ? Status::KeyDeleted : FromErrno(errno);
  std::vector<std::pair<std::string, std::string>> found;  // (sort key, name)
  while (dirent* e = ::readdir(d)) {
    // Skips name, value and lock files, half-built folders and folders being deleted, which all
    // start with '.'.
    if (e->d_name[0] == '.') continue;
    std::string child = paths::Join(dir_, e->d_name);
    if (!IsDir(child)) continue;
    std::string name;
    if (!ReadKeyInfo(child, nullptr, &name)) continue;  // deleted meanwhile
    // Folders without a stored name show their decoded folder name instead.
    if (name.empty()) name = DecodeKeyName(e->d_name);
    found.emplace_back(ToLowerAscii(name), name);
  }
  ::closedir(d);
  // Sorts by the lower-cased name, and by the name itself when two lower-cased names are equal.
  std::sort(found.begin(), found.end());
  for (auto& f : found) names.push_back(std::move(f.second));
  // Checked again, so a key deleted during the listing reports KeyDeleted instead of a partial
  // list.
  return CheckAlive();
}

Status Key::OpenSubKey(std::string_view path, Key& out, bool create) const {
  out = Key();
  Status st = CheckAlive();
  if (st != Status::Ok) return st;
  std::string dir;
  st = Resolve(dir_, path, create, dir, nullptr);
  // A failure to resolve caused by this key's own deletion is reported as KeyDeleted, not
  // NotFound.
  if (st != Status::Ok) return CheckAlive() != Status::Ok ? Status::KeyDeleted : st;
  return OpenAt(dir, out);
}

}  // namespace qx::reg
