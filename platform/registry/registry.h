#pragma once
// The registry: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE as typed stores under
// paths::RegistryRoot() ("HKCU/", "HKLM/"). A key is a folder; its values live
// in one small file rewritten atomically (temp + rename) under flock, so two
// processes writing different values of one key lose nothing. Names compare
// without regard to case and keep their first spelling; enumeration order is
// stable: values in order of creation, subkeys in name order (as Windows
// lists them). Folder names are encoded, so no key name can leave the hive.
// Strings are 8-bit as the programs store them; REG_SZ/REG_EXPAND_SZ data
// carries its terminating NUL, REG_MULTI_SZ its double NUL, as Windows keeps
// the exact data size.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::reg {

enum class Hive { CurrentUser, LocalMachine };

enum Type : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

enum class Status {
  Ok,
  NotFound,     // key or value missing
  WrongType,    // value exists with another type (or a size that does not fit)
  KeyDeleted,   // the key vanished under an open handle
  AccessDenied,
  IoError,
};

struct Value {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

class Key {
 public:
  Key() = default;
  // Opens `path` ("Software\\Corvane\\Journix Server"; '\' or '/'); with
  // create, missing keys are made. `created` tells whether it was new.
  static Status Open(Hive hive, std::string_view path, Key& out, bool create = false,
                     bool* created = nullptr);
  // Deletes the key and everything below it.
  static Status DeleteTree(Hive hive, std::string_view path);
  static bool Exists(Hive hive, std::string_view path);

  bool IsOpen() const { return !dir_.empty(); }
  const std::string& Dir() const { return dir_; }

  // "" names the default value.
  Status Get(std::string_view name, Value& out) const;
  Status Set(std::string_view name, const Value& v);
  // Several values in one replace of the key's file: each as Set would
  // store it, new ones in the given order; a reader sees all or none.
  Status SetValues(const std::vector<std::pair<std::string, Value>>& values);
  Status Delete(std::string_view name);
  bool HasValue(std::string_view name) const;

  // Typed helpers: WrongType when the stored type differs (REG_SZ and
  // REG_EXPAND_SZ both read as strings; DWORD reads need exactly 4 bytes).
  Status GetString(std::string_view name, std::string& out) const;
  Status GetDword(std::string_view name, uint32_t& out) const;
  Status GetQword(std::string_view name, uint64_t& out) const;
  Status GetBinary(std::string_view name, std::vector<uint8_t>& out) const;
  Status GetMultiString(std::string_view name, std::vector<std::string>& out) const;
  Status SetString(std::string_view name, std::string_view s);
  Status SetExpandString(std::string_view name, std::string_view s);
  Status SetDword(std::string_view name, uint32_t v);
  Status SetQword(std::string_view name, uint64_t v);
  Status SetBinary(std::string_view name, const std::vector<uint8_t>& data);
  Status SetMultiString(std::string_view name, const std::vector<std::string>& items);

  // Value names (original case) and subkey names, in stable order.
  Status EnumValues(std::vector<std::string>& names) const;
  Status EnumSubKeys(std::vector<std::string>& names) const;
  // Opens or creates a subkey relative to this one.
  Status OpenSubKey(std::string_view path, Key& out, bool create = false) const;

 private:
  // The key of the folder dir, known to exist; out is left alone on a failure.
  static Status OpenAt(const std::string& dir, Key& out);
  Status CheckAlive() const;
  Status Update(const std::function<Status(std::vector<std::pair<std::string, Value>>&)>& fn);
  Status Load(std::vector<std::pair<std::string, Value>>& values) const;
  std::string dir_;
  std::string id_;  // identity of the key at open: a key deleted and made
                    // again is another key for old handles
};

// Values as the typed setters store them, for SetValues.
Value StringData(std::string_view s);  // REG_SZ
Value DwordData(uint32_t x);
Value BinaryData(const std::vector<uint8_t>& data);

// A value's type name as logs and reports write it ("REG_SZ", ...), or
// "Unknown registry value type" for a type without one here.
const char* TypeName(uint32_t type);
// A value's data as text: strings up to their NUL (%NAME% expanded in
// REG_EXPAND_SZ), DWORDs as signed decimals, QWORDs in hex, binary data as
// "01,ab,ff", the strings of REG_MULTI_SZ blank-separated; empty for other
// types. At most 30000 bytes.
std::string ValueText(const Value& v);

}  // namespace qx::reg
