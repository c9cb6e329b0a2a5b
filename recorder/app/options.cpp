/*
 * Loads, clamps and stores the recorder's settings under one registry key, and builds movie file
 * names and display text. `kSettings` maps each stored value to a `RecorderOptions` field and a
 * read group. `LoadOptions` reads group by group through `GroupReader` and resets only a failing
 * group to defaults. `StoreToRegistry` writes every row back in table order through the matching
 * `WriteFrom` overload. The remaining helpers derive names, paths and labels without touching the
 * registry, apart from `StoreExitValues` and `AllowMultipleRun`.
 */
#include "recorder/app/options.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <variant>

#include "diagnostics/log.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"
#include "platform/timer/wallclock.h"

#ifndef QX_RECORDER_DEFAULT_MODE
#define QX_RECORDER_DEFAULT_MODE "standard"
#endif

namespace qx::recorder {

using reg::Status;

RecorderMode CurrentMode() {
  // An unset or empty variable falls back to the build-time default, and only the exact,
  // case-sensitive text "support" selects Support; any other value gives Standard.
  const char* env = std::getenv("QX_RECORDER_MODE");
  const std::string m = env && *env ? env : QX_RECORDER_DEFAULT_MODE;
  return m == "support" ? RecorderMode::Support : RecorderMode::Standard;
}

namespace {

// Reads one group; `failed` once any of its values could not be read.
struct GroupReader {
  const reg::Key& key;
  bool failed = false;

  void Bool(const char* name, bool& v) {
    uint32_t d = 0;
    // On failure `v` is left untouched, so the field keeps whatever it held before the read.
    if (key.GetDword(name, d) != Status::Ok) failed = true;
    else v = d != 0;
  }
  void Int(const char* name, int32_t& v) {
    uint32_t d = 0;
    // The DWORD's bits are reinterpreted as signed, so 0xFFFFFFFF reads as -1.
    if (key.GetDword(name, d) != Status::Ok) failed = true;
    else v = static_cast<int32_t>(d);
  }
  void Time(const char* name, double& v) {
    std::vector<uint8_t> b;
    // Exactly 8 bytes are required; the raw bytes are copied into the double in host byte order,
    // matching what `WriteFrom` stores.
    if (key.GetBinary(name, b) != Status::Ok || b.size() != 8) failed = true;
    else std::memcpy(&v, b.data(), 8);
  }
  // A missing text is empty; one of another type fails the group.
  void Text(const char* name, std::string& v) {
    std::string s;
    const Status st = key.GetString(name, s);
    if (st == Status::Ok) v = s;
    else if (st == Status::NotFound) v.clear();
    else failed = true;
  }
  // A decimal text; anything else gives the value's default.
  void NumText(const char* name, int32_t& v, int32_t def) {
    std::string s;
    // A `Text` failure also marks the group failed; a missing value leaves `s` empty, which then
    // parses as no number.
    Text(name, s);
    const char* p = s.c_str();
    while (*p == ' ') ++p;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(p, &end, 10);
    // The whole rest must be digits, after an optional sign: "  42" gives 42, while "42x", "" and
    // a value beyond int32 all give `def`.
    if (end == p || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) v = def;
    else v = static_cast<int32_t>(n);
  }
};

// One stored setting: the value's name, the group it is read with (a value
// of the group that cannot be read gives the whole group its defaults), how
// it is stored, and the field that holds it. Its default is the field's
// initial value in RecorderOptions. Values are written in the table's order.
enum class Kind {
  Flag,     // DWORD 0 or 1
  Number,   // DWORD
  Text,     // REG_SZ; missing reads as empty
  NumText,  // a decimal number as REG_SZ
  Time,     // 8 bytes of a double
};
using Field = std::variant<bool RecorderOptions::*, int32_t RecorderOptions::*, std::string RecorderOptions::*,
                           double RecorderOptions::*>;
// The groups values are read in. A value of a group that cannot be read
// gives every value of its group the default; the groups keep one bad value
// from resetting settings that have nothing to do with it.
enum class Group : char {
  LastCheck = 'D',     // when the update check last ran
  CheckOnStart = 'U',  // whether the update check runs at start
  FileName = 'F',      // the movie's file name, read alone
  General = 'A',       // screen mode, desktop, delays, hotkey, capture, recent files, first run
  ReportHotKey = 'H',  // the send-report hotkey
  MmxSse = 'M',        // the capture driver's MMX/SSE switch
  AppBars = 'B',       // the desktop's app bars while recording
  Sound = 'S',         // sound recording and its format
  Limits = 'C',        // the movie's author and its time and size limits
  Reporting = 'R',     // where and how reports go
};
// The groups in the order they are read.
constexpr Group kGroups[] = {Group::LastCheck, Group::CheckOnStart, Group::FileName, Group::General,
                             Group::ReportHotKey, Group::MmxSse, Group::AppBars, Group::Sound,
                             Group::Limits, Group::Reporting};

struct Setting {
  const char* name;
  Group group;
  Kind kind;
  Field field;
  bool keptOnFallback = false;  // no default: left as read when its group falls back
};

using enum Kind;
using O = RecorderOptions;
using G = Group;
// Each row's field type must match its kind: Flag is bool, Number and NumText are int32, Text is
// string and Time is double. `std::visit` picks the overload by field type, and the int32
// overloads tell Number from NumText by `kind`.
const Setting kSettings[] = {
    {"CheckOnStartup", G::CheckOnStart, Flag, &O::CheckOnStartup},
    {"LastCheckedDate", G::LastCheck, Time, &O::LastCheckedDate},
    {"RecordFileName", G::FileName, Text, &O::RecordFileName},
    {"SwitchResolution", G::General, Flag, &O::SwitchResolution},
    {"ResolutionX", G::General, Number, &O::ResolutionX, true},
    {"ResolutionY", G::General, Number, &O::ResolutionY, true},
    {"ResolutionBits", G::General, Number, &O::ResolutionBits, true},
    {"ResolutionFrequency", G::General, Number, &O::ResolutionFrequency, true},
    {"Increment", G::General, Flag, &O::Increment},
    {"Restore", G::General, Flag, &O::Restore},
    {"Files", G::General, Text, &O::Files},
    {"RecordedBy", G::Limits, Text, &O::RecordedBy},
    {"KeepOnlyLast", G::Limits, Flag, &O::KeepOnlyLast},
    {"LastMinutes", G::Limits, NumText, &O::LastMinutes},
    {"KeepLastCount", G::Limits, NumText, &O::KeepLastCount},
    {"LimitTo", G::Limits, Flag, &O::LimitTo},
    {"Limit", G::Limits, NumText, &O::Limit},
    {"UIEffects", G::General, Flag, &O::UIEffects},
    {"SetPlainWallpaper", G::General, Flag, &O::SetPlainWallpaper},
    {"DisableShowWinContents", G::General, Flag, &O::DisableShowWinContents},
    {"ShowRecWindow", G::General, Flag, &O::ShowRecWindow},
    {"ExcludeGraphics", G::General, Flag, &O::ExcludeGraphics},
    {"HideIcon", G::General, Flag, &O::HideIcon},
    {"ChangeModeDelay", G::General, Number, &O::ChangeModeDelay},
    {"RedrawScreenDelay", G::General, Number, &O::RedrawScreenDelay},
    {"RecordHotKey", G::General, Number, &O::RecordHotKey},
    {"SendReportHotKey", G::ReportHotKey, Number, &O::SendReportHotKey},
    {"CompressionMethod", G::General, Number, &O::CompressionMethod},
    {"CompressionLevel", G::General, Number, &O::CompressionLevel},
    {"ProcessPriority", G::General, Number, &O::ProcessPriority},
    {"mmx_sse_off", G::MmxSse, Number, &O::MmxSseOff},
    {"RemoveDuplicates", G::General, Flag, &O::RemoveDuplicates},
    {"ShowTrayReminder", G::General, Flag, &O::ShowTrayReminder},
    {"SoundRecordingEnabled", G::Sound, Flag, &O::SoundRecordingEnabled},
    {"SoundFormat", G::Sound, Number, &O::SoundFormat},
    {"SoundCompressFormat", G::Sound, Number, &O::SoundCompressFormat},
    {"SoundCompressCodecId", G::Sound, Number, &O::SoundCompressCodecId},
    {"SoundCompressOnTheFlyEncoding", G::Sound, Flag, &O::SoundCompressOnTheFlyEncoding},
    {reg::names::kFirstRun, G::General, Flag, &O::FirstRun},
    {"Reporting Address", G::Reporting, Text, &O::ReportingAddress},
    {"Reporting Subject", G::Reporting, Text, &O::ReportingSubject},
    {"Reporting Mode", G::Reporting, Number, &O::ReportingMode},
    {"Reporting Folder", G::Reporting, Text, &O::ReportingFolder},
    {"ReszieDesktop", G::AppBars, Flag, &O::ReszieDesktop},
    {"EditorToolBarHeight", G::AppBars, Number, &O::EditorToolBarHeight},
    {"EditorToolBarWidth", G::AppBars, Number, &O::EditorToolBarWidth},
};

void ReadInto(GroupReader& r, const Setting& row, bool& v) { r.Bool(row.name, v); }
void ReadInto(GroupReader& r, const Setting& row, int32_t& v) {
  // A NumText default comes from a freshly built `RecorderOptions`, so unparsable text gets the
  // field's initial value rather than the value it held.
  if (row.kind == NumText) r.NumText(row.name, v, RecorderOptions{}.*std::get<int32_t RecorderOptions::*>(row.field));
  else r.Int(row.name, v);
}
void ReadInto(GroupReader& r, const Setting& row, std::string& v) { r.Text(row.name, v); }
void ReadInto(GroupReader& r, const Setting& row, double& v) { r.Time(row.name, v); }

reg::Status WriteFrom(reg::Key& k, const Setting& row, bool v) { return k.SetDword(row.name, v ? 1 : 0); }
reg::Status WriteFrom(reg::Key& k, const Setting& row, int32_t v) {
  // NumText rows are written back as decimal text so `NumText` can read them again; Number rows
  // store the int's bits as a DWORD.
  return row.kind == NumText ? k.SetString(row.name, std::to_string(v)) : k.SetDword(row.name, static_cast<uint32_t>(v));
}
reg::Status WriteFrom(reg::Key& k, const Setting& row, const std::string& v) { return k.SetString(row.name, v); }
reg::Status WriteFrom(reg::Key& k, const Setting& row, double v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return k.SetBinary(row.name, b);
}

// Compares byte by byte with `std::tolower`; strings of different length never match.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

[[nodiscard]] bool Check(Status st, const char* name, Error* err) {
  // A failed status records a message naming the value through `SetError`, and the result is then
  // whatever `SetError` returns.
  return st == Status::Ok || SetError(err, std::string("Failed to set data for '") + name + "'");
}

}  // namespace

// Tries the account's login name, then $USER, then the GECOS text up to its first comma; with none
// of these it returns an empty string.
std::string DefaultRecordedBy() {
  const struct passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  if (pw && pw->pw_gecos) {
    std::string g = pw->pw_gecos;
    return g.substr(0, g.find(','));
  }
  return {};
}

std::string DefaultRecordFileName() {
  const std::string docs = paths::DocumentsDir();
  // The Documents subfolder is used only if it can be created or already exists; otherwise the
  // name points into the program folder's "Movies", which is not created here.
  if (!docs.empty() && paths::MakeDirs(paths::Join(docs, "Quellix Movies"), 0755))
    return paths::Join(paths::Join(docs, "Quellix Movies"), "Untitled.qxr");
  return paths::Join(paths::Join(paths::ProgramDir(), "Movies"), "Untitled.qxr");
}

void LoadOptions(RecorderOptions& o) {
  reg::Key key;
  // The open status is not checked; reads on a key that failed to open go through the same group
  // fallback as any other read failure.
  reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, key, true);
  // `d` holds the initial field values used as defaults when a group falls back.
  const RecorderOptions d;
  // `o` is not reset first, so a field keeps its incoming value unless a read sets it or its group
  // falls back.
  for (const Group g : kGroups) {
    GroupReader r{key};
    for (const Setting& row : kSettings)
      if (row.group == g) std::visit([&](auto field) { ReadInto(r, row, o.*field); }, row.field);
    if (!r.failed) continue;
    // Second pass over the same group: rows with `keptOnFallback` keep what the first pass left,
    // which for a failed read is the incoming value.
    for (const Setting& row : kSettings)
      if (row.group == g && !row.keptOnFallback) std::visit([&](auto field) { o.*field = d.*field; }, row.field);
  }

  // Matching the sample address, ignoring case, leaves the address empty.
  if (SameIgnoringCase(o.ReportingAddress, kSampleReportAddress)) o.ReportingAddress.clear();
  if (o.RecordedBy.empty()) o.RecordedBy = DefaultRecordedBy();
  if (o.RecordFileName.empty()) o.RecordFileName = DefaultRecordFileName();
  // Out-of-range values are replaced rather than clamped: a CompressionLevel of 12 becomes 4, and
  // a delay of 7 becomes 2.
  if (o.ChangeModeDelay < 0 || o.ChangeModeDelay > 5) o.ChangeModeDelay = 2;
  if (o.RedrawScreenDelay < 0 || o.RedrawScreenDelay > 5) o.RedrawScreenDelay = 2;
  if (o.CompressionMethod < 1 || o.CompressionMethod > 2) o.CompressionMethod = 1;
  if (o.CompressionLevel < 0 || o.CompressionLevel > 9) o.CompressionLevel = 4;
  if (o.ProcessPriority < 0 || o.ProcessPriority > 2) o.ProcessPriority = 0;
  // Limit and LastMinutes are clamped instead: a Limit of -5 becomes 0, and a LastMinutes of 2000
  // becomes 1440.
  o.Limit = std::min(std::max(o.Limit, 0), 1000);
  o.LastMinutes = std::min(std::max(o.LastMinutes, 0), 1440);
}

bool StoreToRegistry(const RecorderOptions& o, Error* err) {
  reg::Key key;
  if (!Check(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, key, true), kRecorderKey, err)) return false;
  // Once stored, the next start is no longer the first.
  RecorderOptions out = o;
  out.FirstRun = false;
  // Writing stops at the first failed value; rows already written stay in the registry.
  for (const Setting& row : kSettings)
    if (!std::visit([&](auto field) { return Check(WriteFrom(key, row, out.*field), row.name, err); }, row.field))
      return false;
  return true;
}

void StoreExitValues(const RecorderOptions& o) {
  reg::Key key;
  // Only the file name and recent files are written, and their write statuses are ignored.
  if (reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, key, true) != Status::Ok) return;
  key.SetString("RecordFileName", o.RecordFileName);
  key.SetString("Files", o.Files);
}

int32_t ScanCmdLine(const std::string& cmdline) {
  auto has = [&](const char* lower, const char* upper) {
    // Only the first lower-case match is checked, and the upper-case form is searched only when
    // there is none. "app -rx" finds "-rx", sees 'x' after it and returns false.
    size_t pos = cmdline.find(lower);
    if (pos == std::string::npos) pos = cmdline.find(upper);
    if (pos == std::string::npos) return false;
    const size_t after = pos + 2;
    // The switch must end the line or be followed by a space, so "-o" at the end counts but "-ox"
    // does not.
    return after >= cmdline.size() || cmdline[after] == ' ';
  };
  int32_t flags = 0;
  if (has("-o", "-O")) flags |= kCmdOptions;
  if (has("-r", "-R")) flags |= kCmdRecord;
  return flags;
}

bool AllowMultipleRun() {
  LogInfo("%s", QX_FUNC);
  reg::Key key;
  if (reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, key, true) != Status::Ok) return false;
  uint32_t v = 0;
  // The value's presence decides the result; its content is not looked at.
  return key.GetDword("AllowMultipleRun", v) == Status::Ok;
}

std::string MovieFileNameOf(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // A dot counts as an extension only after the last separator: "a.b/movie" has none and becomes
  // "a.b/movie.qxr".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string ext = hasExt ? name.substr(dot) : std::string();
  // "movie.QXR" is returned as given, while "clip.avi" becomes "clip.qxr".
  if (hasExt && SameIgnoringCase(ext, ".qxr")) return name;
  if (!hasExt) return name + ".qxr";
  // The stem is cut at the first place the extension text appears in the whole name.
  return name.substr(0, name.find(ext)) + ".qxr";
}

std::string WithQxrExtension(const std::string& name) {
  // A name containing ".qxr" or ".QXR" anywhere is returned unchanged; other case mixes such as
  // ".Qxr" get ".qxr" appended.
  if (name.find(".qxr") != std::string::npos || name.find(".QXR") != std::string::npos) return name;
  return name + ".qxr";
}

std::string SizeText(int32_t width, int32_t height) {
  char buf[64];
  // Each number is right-aligned in four columns: 640 by 480 gives " 640x 480".
  std::snprintf(buf, sizeof buf, "%4dx%4d", width, height);
  return buf;
}

std::string ModeText(int32_t width, int32_t height, int32_t bits, int32_t frequency) {
  // Frequencies 0 and 1 both show as "default". 800, 600, 16 and 60 give " 800x 600 ( 60Hz, High
  // Colour(16bit))".
  const std::string freq = frequency == 0 || frequency == 1 ? "default" : std::to_string(frequency) + "Hz";
  std::string colour;
  switch (bits) {
    case 4: colour = "16 colours"; break;
    case 8: colour = "256 colours"; break;
    case 16: colour = "High Colour(16bit)"; break;
    case 32: colour = "True Colour(32bit)"; break;
    default: colour = std::to_string(bits) + "bits";
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "%4dx%4d (%5s, %6s)", width, height, freq.c_str(), colour.c_str());
  return buf;
}

namespace {
bool Exists(const std::string& p) {
  struct stat st;
  // Any path `stat` succeeds on counts, directories included.
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

std::string NextFileName(const std::string& recordFileName, bool restart, int32_t& counter, RecorderMode mode,
                         const std::string& userName) {
  const size_t slash = recordFileName.find_last_of("/\\");
  // `folder` keeps its trailing separator, so `folder + name` needs no extra separator.
  const std::string folder = slash == std::string::npos ? std::string() : recordFileName.substr(0, slash + 1);
  const std::string file = recordFileName.substr(folder.size());
  const size_t dot = file.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
  std::string stem = file.substr(0, file.size() - ext.size());
  std::string result;
  if (mode == RecorderMode::Support) {
    // Support names are built from the user name plus day, month, four-digit year, hour and minute
    // in local time. A clash appends "-1", then "-2", and so on.
    const std::time_t now = static_cast<std::time_t>(timer::GetWallClock().NowUtcNs() / 1000000000);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "-%d-%d-%04d-%02d-%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min);
    const std::string base = folder + userName + stamp;
    result = base + ext;
    for (int n = 1; Exists(result); ++n) result = base + "-" + std::to_string(n) + ext;
  } else {
    // Trailing digits of the stem are split off as the starting number: "clip7" gives stem "clip"
    // and number "7".
    size_t digits = stem.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(stem[digits - 1]))) --digits;
    const std::string number = stem.substr(digits);
    stem.resize(digits);
    // Digits beyond the counter's range are no number: the counter stays.
    if (!restart && !number.empty() && number.size() <= 10) {
      const long long n = std::stoll(number);
      // With `restart` true or no trailing digits, counting starts from the caller's `counter`.
      if (n < INT32_MAX) counter = static_cast<int32_t>(n);
    }
    for (;;) {
      // A counter of 0 adds no digits, so "clip.qxr" is tried before "clip1.qxr".
      result = folder + stem + (counter == 0 ? std::string() : std::to_string(counter)) + ext;
      ++counter;
      if (!Exists(result)) break;
    }
    // The loop leaves `counter` one past the name returned. For "clip7.qxr" where clip7 is free,
    // `counter` ends at 7; if only clip7 exists, the result is "clip8.qxr" and `counter` ends at
    // 8.
    --counter;
  }
  return result;
}

const std::vector<SoundFormatEntry>& SoundFormats() {
  // The list is built on first call and returned by reference, so the reference stays valid until
  // the program exits.
  static const std::vector<SoundFormatEntry> f = {
      {"11.025 kHz, mono, 8-bit", 1},    {"11.025 kHz, mono, 16-bit", 4},   {"11.025 kHz, stereo, 8-bit", 2},
      {"11.025 kHz, stereo, 16-bit", 8}, {"22.05 kHz, mono, 8-bit", 16},    {"22.05 kHz, mono, 16-bit", 64},
      {"22.05 kHz, stereo, 8-bit", 32},  {"22.05 kHz, stereo, 16-bit", 128}, {"44.1 kHz, mono, 8-bit", 256},
      {"44.1 kHz, mono, 16-bit", 1024},  {"44.1 kHz, stereo, 8-bit", 512},  {"44.1 kHz, stereo, 16-bit", 2048}};
  return f;
}

}  // namespace qx::recorder
