#include "journixserver/logview.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "journixserver/internal_log.h"
#include "journixserver/server_channel.h"
#include "journixserver/session_file.h"

namespace jx {
namespace {

constexpr size_t kMaxThreads = 100, kMaxModules = 1000, kMaxProcesses = 100, kMaxFunctions = 1000;
constexpr int64_t kNsPerSec = 1'000'000'000, kNsPerDay = 86400 * kNsPerSec;
// Minutes west of UTC that a zone can have; a bias beyond is no zone's.
constexpr int kMaxBias = 24 * 60;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool Ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// The filter's comparison of a cell with its value, both already cut to 260
// characters and case-folded alike.
bool OpMatches(FilterOp op, std::string_view cell, std::string_view value) {
  switch (op) {
    case FilterOp::Equal: return cell == value;
    case FilterOp::Contains: return cell.find(value) != std::string_view::npos;
    case FilterOp::Begins: return Starts(cell, value);
    case FilterOp::Ends: return Ends(cell, value);
  }
  return false;
}

std::string Attr(const std::vector<TagAttr>& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (a.name == name) return a.value;
  return {};
}

// Digits of "a.b.c.f" after ':' became '.'; false when not four numbers.
bool ParseClock(std::string_view text, int64_t& h, int64_t& m, int64_t& s, std::string_view& fraction) {
  int64_t parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    size_t digits = 0;
    int64_t v = 0;
    // Six digits at most: a session of a hundred years still fits in ns.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 6) {
      v = v * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || i >= text.size() || (text[i] != ':' && text[i] != '.')) return false;
    ++i;
    parts[k] = v;
  }
  const size_t from = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  fraction = text.substr(from, i - from);
  if (fraction.empty() || i != text.size()) return false;
  h = parts[0];
  m = parts[1];
  s = parts[2];
  return true;
}

// The value of a run of at most 18 digits.
int64_t DigitsValue(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::vector<TagAttr> StartTagAttributes(std::string_view line) {
  std::vector<TagAttr> out;
  AttributeCursor c(line);
  std::string_view name, raw;
  while (c.Next(name, raw)) out.push_back({name, XmlUnescape(raw)});
  return out;
}

int64_t SessionStartNs(const std::string& start, int64_t* day) {
  if (day) *day = 0;
  const size_t sp = start.find(' ');
  if (sp == std::string::npos) return 0;
  int d = 0, mo = 0, y = 0;
  if (day && std::sscanf(start.c_str(), "%d.%d.%d", &d, &mo, &y) == 3 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31)
    *day = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t h, m, s;
  std::string_view frac;
  if (!ParseClock(std::string_view(start).substr(sp + 1), h, m, s, frac)) return 0;
  // 1 to 9 digits: that many decimal places; anything longer counts as ms.
  int64_t fracNs;
  if (frac.size() <= 9) {
    fracNs = DigitsValue(frac);
    for (size_t k = frac.size(); k < 9; ++k) fracNs *= 10;
  } else {
    fracNs = DigitsValue(frac.substr(0, 12)) * 1'000'000;
  }
  return ((h * 60 + m) * 60 + s) * kNsPerSec + fracNs;
}

namespace {

// The shown time of a message, appended; false (nothing appended) when
// `ti` is no time.
bool AppendMessageTime(std::string& out, std::string_view ti, int64_t sessionStartNs, int sessionBias, int viewerBias,
                       int64_t* localNs) {
  int64_t h, m, s;
  std::string_view frac;
  if (!ParseClock(ti, h, m, s, frac)) return false;
  const bool nine = frac.size() == 9;
  if (frac.size() > 9) frac = frac.substr(0, 9);
  int64_t fracNs = DigitsValue(frac);
  // Nine digits are ns; anything else is read as microseconds.
  if (!nine) fracNs *= 1000;
  const int64_t local = ((h * 60 + m) * 60 + s) * kNsPerSec + fracNs + sessionStartNs;
  if (localNs) *localNs = local;
  const int64_t biasMinutes =
      std::clamp<int64_t>(static_cast<int64_t>(sessionBias) - viewerBias, -2 * kMaxBias, 2 * kMaxBias);
  const int64_t t = local + biasMinutes * 60 * kNsPerSec;
  const int64_t secs = FloorDiv(t, kNsPerSec), ns = t - secs * kNsPerSec;
  const int64_t hours = FloorDiv(secs, 3600), rest = secs - hours * 3600;
  char b[64];
  int n;
  if (nine)
    n = std::snprintf(b, sizeof b, "%2lld:%02lld:%02lld.%09lld", static_cast<long long>(hours),
                      static_cast<long long>(rest / 60), static_cast<long long>(rest % 60), static_cast<long long>(ns));
  else
    n = std::snprintf(b, sizeof b, "%2lld:%02lld:%02lld.%06lld", static_cast<long long>(hours),
                      static_cast<long long>(rest / 60), static_cast<long long>(rest % 60),
                      static_cast<long long>((ns + 500) / 1000));
  out.append(b, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof b) - 1)));
  return true;
}

}  // namespace

std::string FormatMessageTime(const std::string& ti, int64_t sessionStartNs, int sessionBias, int viewerBias,
                              int64_t* localNs) {
  std::string out;
  AppendMessageTime(out, ti, sessionStartNs, sessionBias, viewerBias, localNs);
  return out;
}

int LocalBias() {
  const time_t now = ::time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  return static_cast<int>(-lt.tm_gmtoff / 60);
}

const char* FilterOpText(FilterOp op) {
  switch (op) {
    case FilterOp::Equal: return "is equal to";
    case FilterOp::Contains: return "contains";
    case FilterOp::Begins: return "begins from";
    case FilterOp::Ends: return "ends by";
  }
  return "";
}

bool FilterMatches(const ViewFilter& f, const std::string& cellText) {
  std::string cell = cellText.substr(0, 260), value = f.value.substr(0, 260);
  if (!f.caseSensitive) {
    cell = Lower(cell);
    value = Lower(value);
  }
  return OpMatches(f.op, cell, value);
}

// ---------------------------------------------------------------------------

namespace {

constexpr size_t kScanBuffer = 256u << 10;
constexpr size_t kFilterBlock = 1u << 16;  // rows between page give-backs

// The value unescaped, in `scratch` only when it has an entity.
std::string_view Unescaped(std::string_view raw, std::string& scratch) {
  if (raw.find('&') == std::string_view::npos) return raw;
  scratch.clear();
  AppendUnescaped(scratch, raw);
  return scratch;
}

void AppendNumber(std::string& out, uint64_t v) {
  char b[24];
  const auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

// tolower's answers for every byte, looked up instead of called per byte.
struct LowerTable {
  char to[256];
  LowerTable() {
    for (int c = 0; c < 256; ++c) to[c] = static_cast<char>(std::tolower(c));
  }
  void Apply(std::string& s) const {
    for (char& c : s) c = to[static_cast<unsigned char>(c)];
  }
};

// Whether a message line carries its element's fixed attributes only. The
// collector writes them in the table's order, which is tried first.
bool FixedAttributesOnly(std::string_view line, Element e) {
  const std::string_view fields = Def(e).fields;
  size_t next = 0;  // where the next expected name begins in `fields`
  AttributeCursor c(line);
  std::string_view name, raw;
  while (c.Next(name, raw)) {
    if (next <= fields.size() && fields.compare(next, name.size(), name) == 0 &&
        (next + name.size() == fields.size() || fields[next + name.size()] == ' ')) {
      next += name.size() + 1;
      continue;
    }
    if (!IsField(e, name)) return false;
  }
  return true;
}

}  // namespace

CLogViewList::CLogViewList(std::vector<std::string> paths) : paths_(std::move(paths)), files_(paths_.size()) {
  viewerBias_ = LocalBias();
  for (auto& f : files_) {
    f.bias = viewerBias_;
    f.headers.emplace_back();
    f.contexts.push_back({0, 0, 0, 0, f.bias});
  }
}

bool CLogViewList::ShowsFile(const std::string& path) const {
  for (const auto& p : paths_)
    if (Lower(p) == Lower(path)) return true;
  return false;
}

bool CLogViewList::ReadPending() const {
  return std::any_of(files_.begin(), files_.end(), [](const FileState& f) { return f.pending; });
}

size_t CLogViewList::ReloadView(bool* emptyTimes, uint64_t budget) {
  busy = true;
  const size_t before = rows_.size();
  for (uint32_t i = 0; i < files_.size(); ++i) ReadFile(i, budget);
  DefineAdditionalColumns();
  const size_t shownBefore = order_.size();
  // As much room as the rows have (reserved for the whole file), so that
  // reading in parts does not copy the order again and again.
  if (order_.capacity() < rows_.size()) order_.reserve(std::max(rows_.capacity(), 2 * order_.capacity()));
  for (size_t r = before; r < rows_.size(); ++r) order_.push_back(static_cast<uint32_t>(r));
  // Only the new rows are sorted, filtered and merged in: a refresh or a
  // part of a large session costs what it added, not what is shown.
  const bool merge = files_.size() > 1 && rows_.size() != before && !rowWithoutTime_;
  const bool empty = files_.size() > 1 && rows_.size() != before && rowWithoutTime_;
  if (merge) std::sort(order_.begin() + static_cast<std::ptrdiff_t>(shownBefore), order_.end(),
                       [this](uint32_t x, uint32_t y) { return RowBefore(x, y); });
  if (filterOn_) {
    const size_t filteredBefore = filtered_.size();
    FilterRows(shownBefore);
    if (merge) MergeNewRows(filtered_, filteredBefore);
  }
  if (merge) MergeNewRows(order_, shownBefore);
  if (emptyTimes) *emptyTimes = empty;
  busy = false;
  return rows_.size() - before;
}

void CLogViewList::ReadFile(uint32_t index, uint64_t budget) {
  FileState& f = files_[index];
  f.pending = false;
  if (!f.map.Refresh(paths_[index])) return;
  // The one pass over new lines reads into a buffer that stays in the
  // cache; the mapping serves the rows shown later. Nothing past the mapped
  // size is taken, so every row lies inside the mapping.
  const uint64_t size = f.map.View().size();
  std::vector<char>& buf = scanBuffer_;
  if (buf.size() < kScanBuffer) buf.resize(kScanBuffer);
  const size_t rowsBefore = rows_.size();
  const uint64_t start = f.resume;
  uint64_t bufAt = start;  // file offset of buf[0]
  size_t have = 0;
  bool done = false, reserved = false;
  while (!done && bufAt + have < size) {
    if (have == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size() - have, size - bufAt - have));
    const ssize_t n = pread(f.map.Fd(), buf.data() + have, want, static_cast<off_t>(bufAt + have));
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t pos = 0;
    for (;;) {
      const void* nl = std::memchr(buf.data() + pos, '\n', have - pos);
      if (!nl) break;  // the last line is not whole yet
      const size_t eol = static_cast<size_t>(static_cast<const char*>(nl) - buf.data());
      std::string_view line(buf.data() + pos, eol - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The collector writes new lines over the closing tag: stop before it.
      if (IsClosingLine(line)) {
        done = true;
        break;
      }
      HandleLine(index, f, line, bufAt + pos);
      pos = eol + 1;
      f.resume = bufAt + pos;
    }
    std::memmove(buf.data(), buf.data() + pos, have - pos);
    bufAt += pos;
    have -= pos;
    if (!reserved && bufAt > start) {
      // Room for the rest of the file at the density of the first buffer;
      // a first part read before the window shows takes room for itself
      // only (making the pages of the whole table present takes a while).
      reserved = true;
      const uint64_t until = start == 0 && budget < size ? std::min(size, start + budget + kScanBuffer) : size;
      const double perByte = static_cast<double>(rows_.size() - rowsBefore) / static_cast<double>(bufAt - start);
      const double more = perByte * static_cast<double>(until > bufAt ? until - bufAt : 0) * 1.05;
      rows_.reserve(rows_.size() + static_cast<size_t>(more) + 16);
    }
    if (!done && bufAt - start >= budget && bufAt + have < size) {
      f.pending = true;
      break;
    }
  }
  if (scanBuffer_.size() > kScanBuffer) {
    scanBuffer_.resize(kScanBuffer);
    scanBuffer_.shrink_to_fit();
  }
}

void CLogViewList::HandleLine(uint32_t index, FileState& f, std::string_view line, uint64_t at) {
  switch (ElementOfLine(line)) {
    case Element::Msg: AddMessageRow(index, f, line, at, kAttrMsg); return;
    case Element::NetMsg: AddMessageRow(index, f, line, at, kAttrNetMsg); return;
    case Element::Exception: AddMessageRow(index, f, line, at, -1); return;
    case Element::Header: {
      const auto a = StartTagAttributes(line);
      f.headers.push_back({Attr(a, "app"), Attr(a, "dir"), Attr(a, "id"), Attr(a, "start"), Attr(a, "desc"),
                           Attr(a, "tname"), Attr(a, "mname"), Attr(a, "pname")});
      f.start = SessionStartNs(f.headers.back().start, &f.day);
      f.contexts.push_back({at, static_cast<uint32_t>(f.headers.size() - 1), f.start, f.day, f.bias});
      return;
    }
    case Element::TimeZone: {
      const auto a = StartTagAttributes(line);
      const std::string bias = Attr(a, "bias");
      char* end = nullptr;
      const long v = std::strtol(bias.c_str(), &end, 10);
      if (end != bias.c_str() && v >= -kMaxBias && v <= kMaxBias) {
        f.bias = static_cast<int>(v);
        f.contexts.push_back({at, static_cast<uint32_t>(f.headers.size() - 1), f.start, f.day, f.bias});
      }
      return;
    }
    case Element::Thread: {
      const auto a = StartTagAttributes(line);
      if (f.threads.size() >= kMaxThreads) return;
      const std::string id = Attr(a, "id");
      f.threads.push_back({id, Attr(a, "name"), at});
      f.firstThread.emplace(id, f.threads.size() - 1);
      CollectAttributes(f, line, kAttrThread, id, {"id", "name"}, nullptr);
      return;
    }
    case Element::Module: {
      const auto a = StartTagAttributes(line);
      if (f.modules.size() >= kMaxModules) return;
      const std::string handle = Attr(a, "handle");
      f.modules.push_back({handle, Attr(a, "size"), Attr(a, "name"), Attr(a, "dir"), at});
      f.firstModule.emplace(handle, f.modules.size() - 1);
      CollectAttributes(f, line, kAttrModule, handle, {"handle", "name", "size", "dir"}, nullptr);
      return;
    }
    case Element::Process: {
      if (f.processes >= kMaxProcesses) return;
      ++f.processes;
      const auto a = StartTagAttributes(line);
      CollectAttributes(f, line, kAttrProcess, Attr(a, "id"), {"id"}, nullptr);
      return;
    }
    case Element::Function: {
      if (f.functions.size() >= kMaxFunctions) return;
      const auto a = StartTagAttributes(line);
      const std::string id = Attr(a, "id");
      f.functions.push_back({id, Attr(a, "name"), at});
      f.firstFunction.emplace(id, f.functions.size() - 1);
      return;
    }
    default: return;
  }
}

void CLogViewList::CollectAttributes(FileState& f, std::string_view line, int kind, const std::string& owner,
                                     std::initializer_list<std::string_view> skip, RowAttrs* row) {
  for (auto& a : StartTagAttributes(line)) {
    if (std::find(skip.begin(), skip.end(), a.name) != skip.end()) continue;
    if (f.attrs.size() >= kMaxAttributes) return;
    JX_INFO("%d. User attribute type=%d, name=%s, value=%s", static_cast<int>(f.attrs.size()), kind,
            std::string(a.name).c_str(), a.value.c_str());
    f.attrs.push_back({kind, owner, std::string(a.name), std::move(a.value), -1});
    const size_t at = f.attrs.size() - 1;
    const std::string key = Lower(owner);
    if (kind == kAttrProcess) f.lastProcessAttr[key] = at;
    else if (kind == kAttrThread) f.lastThreadAttr[key] = at;
    else if (kind == kAttrModule) f.lastModuleAttr[key] = at;
    else if (kind == kAttrMsg && row && row->count < kMaxRowAttributes) {
      rowAttrs_.push_back(static_cast<uint32_t>(at));
      ++row->count;
    }
  }
}

void CLogViewList::AddMessageRow(uint32_t index, FileState& f, std::string_view line, uint64_t at, int kind) {
  const auto rowIndex = static_cast<uint32_t>(rows_.size());
  rows_.push_back({at, index, ++f.messages});
  if (files_.size() > 1) {
    // Merged sessions sort on UTC: the key is needed for every row now.
    const std::string_view ti = Unescaped(RawAttribute(line, "ti"), scratch_[0]);
    int64_t local = 0;
    std::string& shown = scratch_[1];
    shown.clear();
    if (!AppendMessageTime(shown, ti, f.start, f.bias, viewerBias_, &local)) rowWithoutTime_ = true;
    int64_t key;
    // A date no clock can have sorts at one end instead of overflowing.
    if (__builtin_mul_overflow(f.day, kNsPerDay, &key) || __builtin_add_overflow(key, local, &key) ||
        __builtin_add_overflow(key, static_cast<int64_t>(f.bias) * 60 * kNsPerSec, &key))
      key = f.day < 0 ? INT64_MIN : INT64_MAX;
    keys_.push_back(key);
  }
  if (kind < 0) return;
  // The common line has its fixed attributes only and nothing to attach:
  // it needs no more than its start.
  const Element e = kind == kAttrNetMsg ? Element::NetMsg : Element::Msg;
  const bool extra = !FixedAttributesOnly(line, e);
  const bool attach =
      kind == kAttrMsg && (!f.lastProcessAttr.empty() || !f.lastModuleAttr.empty() || !f.lastThreadAttr.empty());
  if (!extra && !attach) return;
  RowAttrs r{rowIndex, static_cast<uint32_t>(rowAttrs_.size()), 0};
  if (kind == kAttrNetMsg) {
    CollectAttributes(f, line, kAttrNetMsg, {}, {"ti", "ty", "th", "md", "fn", "ind"}, nullptr);
  } else {
    const auto a = StartTagAttributes(line);
    const std::string& pid = f.headers.back().id;
    auto attachLast = [&](const std::unordered_map<std::string, size_t>& last, const std::string& owner) {
      auto it = last.find(Lower(owner));
      if (it != last.end()) {
        rowAttrs_.push_back(static_cast<uint32_t>(it->second));
        ++r.count;
      }
    };
    attachLast(f.lastProcessAttr, pid);
    attachLast(f.lastModuleAttr, Attr(a, "md"));
    attachLast(f.lastThreadAttr, Attr(a, "th"));
    CollectAttributes(f, line, kAttrMsg, {}, {"md", "th", "ty", "ti"}, &r);
  }
  if (r.count) rowAttrIndex_.push_back(r);
}

void CLogViewList::DefineAdditionalColumns() {
  // Numbers once given stay: names are met in the same order every time.
  for (auto& f : files_) {
    for (auto& a : f.attrs) {
      if (a.column >= 0) continue;
      const std::string key = Lower(a.name);
      auto it = attrColumnByName_.find(key);
      if (it == attrColumnByName_.end()) {
        it = attrColumnByName_.emplace(key, kBuiltInColumns + static_cast<int>(attrColumnNames_.size())).first;
        attrColumnNames_.push_back(a.name);
      }
      a.column = it->second;
    }
  }
  JX_INFO("AttrColumnNumber=%d (%d)", static_cast<int>(attrColumnNames_.size()), ColumnCount());
}

bool CLogViewList::RowBefore(uint32_t x, uint32_t y) const {
  if (keys_[x] != keys_[y]) return keys_[x] < keys_[y];
  if (rows_[x].file != rows_[y].file) return rows_[x].file < rows_[y].file;
  return rows_[x].num < rows_[y].num;
}

void CLogViewList::MergeNewRows(RowOrder& rows, size_t from) const {
  const auto mid = rows.begin() + static_cast<std::ptrdiff_t>(from);
  std::inplace_merge(rows.begin(), mid, rows.end(), [this](uint32_t x, uint32_t y) { return RowBefore(x, y); });
}

std::string CLogViewList::ColumnName(int column) const {
  if (column < 0) return {};
  if (column < kBuiltInColumns) return BuiltInColumns()[static_cast<size_t>(column)].name;
  const size_t k = static_cast<size_t>(column - kBuiltInColumns);
  return k < attrColumnNames_.size() ? attrColumnNames_[k] : std::string();
}

// What a built-in column's cell is read from: the row, its line and what
// the lines before it defined. Parsed only as far as a column asks.
struct CLogViewList::CellContext {
  const CLogViewList& list;
  const Row& r;
  const FileState& f;
  std::string& out;

  std::string_view Line() const { return list.LineAt(f, r.at); }
  Element Kind() const { return ElementOfLine(Line()); }
  bool NetMsg() const { return Kind() == Element::NetMsg; }
  const Context& Ctx() const { return list.ContextAt(f, r.at); }
  const HeaderValues& Header() const { return f.headers[Ctx().header]; }
  std::string_view Raw(std::string_view name) const { return RawAttribute(Line(), name); }
  void Put(std::string_view rawValue) const { AppendUnescaped(out, rawValue); }
  // The definition of `id`, when its line came before the row's.
  template <class Firsts, class Recs>
  auto Find(const Firsts& firsts, const Recs& recs, std::string_view id) const -> decltype(&recs[0]) {
    std::string& key = list.scratch_[2];
    key.assign(Unescaped(id, list.scratch_[0]));
    const auto it = firsts.find(key);
    if (it == firsts.end() || recs[it->second].at >= r.at) return nullptr;
    return &recs[it->second];
  }
  const ModuleRec* Module() const { return Find(f.firstModule, f.modules, Raw("md")); }

  void Time() const {
    const Context& cx = Ctx();
    AppendMessageTime(out, Unescaped(Raw("ti"), list.scratch_[0]), cx.start, cx.bias, list.viewerBias_, nullptr);
  }
  void Type() const {
    if (Kind() == Element::Exception) out += "exception";
    else Put(Raw("ty"));
  }
  void FunctionName() const {
    if (NetMsg())
      if (const FunctionRec* fn = Find(f.firstFunction, f.functions, Raw("fn"))) out += fn->name;
  }
  void ThreadName() const {
    if (const ThreadRec* t = Find(f.firstThread, f.threads, Raw("th"))) out += t->name;
  }
};

namespace {

using Cell = CLogViewList::CellContext;

// The built-in columns: what the viewer shows of them and where each cell
// comes from. A column is one line here and one name in ViewColumnId.
struct ColumnDef {
  ViewColumnId id;
  const char* name;
  char align;
  int width;
  void (*cell)(const Cell&);  // none for the mark column
};

constexpr ColumnDef kColumnDefs[] = {
    {kColStar, "*", 'l', 0, nullptr},
    {kColSid, "SID", 'r', 30, [](const Cell& c) { AppendNumber(c.out, c.r.file + 1); }},
    {kColNum, "Num", 'r', 38, [](const Cell& c) { AppendNumber(c.out, c.r.num); }},
    {kColTime, "Time", 'l', 120, [](const Cell& c) { c.Time(); }},
    {kColType, "Type", 'l', 50, [](const Cell& c) { c.Type(); }},
    {kColText, "Message Text", 'l', 500, [](const Cell& c) { c.Put(RawContent(c.Line())); }},
    {kColFid, "FID", 'r', 90, [](const Cell& c) { if (c.NetMsg()) c.Put(c.Raw("fn")); }},
    {kColFunction, "Function Name", 'l', 160, [](const Cell& c) { c.FunctionName(); }},
    {kColIndent, "Indent", 'r', 75, [](const Cell& c) { if (c.NetMsg()) c.Put(c.Raw("ind")); }},
    {kColThreadId, "Thread ID", 'r', 75, [](const Cell& c) { c.Put(c.Raw("th")); }},
    {kColModuleId, "Module ID", 'r', 75, [](const Cell& c) { c.Put(c.Raw("md")); }},
    {kColThreadName, "Thread Name", 'l', 150, [](const Cell& c) { c.ThreadName(); }},
    {kColModuleName, "Module Name", 'l', 145, [](const Cell& c) { if (auto m = c.Module()) c.out += m->name; }},
    {kColModulePath, "Module Path", 'l', 350, [](const Cell& c) { if (auto m = c.Module()) c.out += m->dir; }},
    {kColModuleSize, "Module Size", 'r', 85, [](const Cell& c) { if (auto m = c.Module()) c.out += m->size; }},
    {kColSessionStart, "Session started at", 'l', 160, [](const Cell& c) { c.out += c.Header().start; }},
    {kColApplication, "Application Name", 'l', 140, [](const Cell& c) { c.out += c.Header().app; }},
    {kColProcessId, "Process ID", 'r', 75, [](const Cell& c) { c.out += c.Header().id; }},
    {kColSessionThread, "Session Thread", 'l', 115, [](const Cell& c) { c.out += c.Header().tname; }},
    {kColSessionModule, "Session Module", 'l', 115, [](const Cell& c) { c.out += c.Header().mname; }},
    {kColDescription, "Description", 'l', 155, [](const Cell& c) { c.out += c.Header().desc; }},
};

constexpr bool EveryColumnInItsPlace() {
  if (std::size(kColumnDefs) != size_t(kBuiltInColumns)) return false;
  for (size_t i = 0; i < std::size(kColumnDefs); ++i)
    if (kColumnDefs[i].id != static_cast<int>(i)) return false;
  return true;
}
static_assert(EveryColumnInItsPlace(), "kColumnDefs lists each ViewColumnId once, in order");

}  // namespace

const std::array<ViewColumn, kBuiltInColumns>& BuiltInColumns() {
  static const std::array<ViewColumn, kBuiltInColumns> cols = [] {
    std::array<ViewColumn, kBuiltInColumns> c;
    for (size_t i = 0; i < c.size(); ++i)
      c[i] = {kColumnDefs[i].name, kColumnDefs[i].align, kColumnDefs[i].width, static_cast<int>(i)};
    return c;
  }();
  return cols;
}

std::string_view CLogViewList::LineAt(const FileState& f, uint64_t at) const {
  const std::string_view all = f.map.View();
  if (at >= all.size()) return {};  // cut off since it was read
  const char* start = all.data() + at;
  const void* nl = std::memchr(start, '\n', all.size() - at);
  std::string_view line(start, nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : all.size() - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

const CLogViewList::Context& CLogViewList::ContextAt(const FileState& f, uint64_t at) const {
  // The last context set by a line before this one; the first is at 0.
  auto it = std::upper_bound(f.contexts.begin() + 1, f.contexts.end(), at,
                             [](uint64_t x, const Context& c) { return x <= c.at; });
  return *(it - 1);
}

void CLogViewList::AppendCell(std::string& out, uint32_t rowIndex, int column) const {
  if (column < 0) return;
  const Row& r = rows_[rowIndex];
  const FileState& f = files_[r.file];
  if (column < kBuiltInColumns) {
    if (const auto cell = kColumnDefs[column].cell) cell(CellContext{*this, r, f, out});
    return;
  }
  auto it = std::lower_bound(rowAttrIndex_.begin(), rowAttrIndex_.end(), rowIndex,
                             [](const RowAttrs& a, uint32_t row) { return a.row < row; });
  if (it == rowAttrIndex_.end() || it->row != rowIndex) return;
  // The attribute attached last wins when several share the column.
  for (uint32_t k = it->count; k-- > 0;) {
    const UserAttribute& a = f.attrs[rowAttrs_[it->start + k]];
    if (a.column == column) {
      out += a.value;
      return;
    }
  }
}

std::string CLogViewList::CellText(size_t displayedRow, int column) const {
  const auto& shown = filterOn_ ? filtered_ : order_;
  if (displayedRow >= shown.size() || column < 0) return {};
  const uint32_t row = shown[displayedRow];
  // A file cut short since it was read shows empty rows, never a fault.
  files_[rows_[row].file].map.CheckSize();
  std::string out;
  AppendCell(out, row, column);
  return out;
}

void CLogViewList::ReleasePages() {
  for (auto& f : files_) f.map.Release(0, f.map.View().size());
}

void CLogViewList::ApplyFilter(const ViewFilter& filter, bool* emptyTimes) {
  filter_ = filter;
  filterOn_ = true;
  filtered_.clear();
  FilterRows(0);
  if (emptyTimes) *emptyTimes = false;
}

void CLogViewList::FilterRows(size_t from) {
  for (auto& f : files_) f.map.CheckSize();
  // As FilterMatches compares, without a string made per row.
  const LowerTable lower;
  std::string value = filter_.value.substr(0, 260);
  if (!filter_.caseSensitive) lower.Apply(value);
  std::string cell;
  for (size_t i = from; i < order_.size(); ++i) {
    if ((i - from) % kFilterBlock == 0) {
      // A block of rows at a time: its pages mapped in one go, given back after.
      if (i != from) ReleasePages();
      const Row& first = rows_[order_[i]];
      const Row& last = rows_[order_[std::min(i + kFilterBlock, order_.size()) - 1]];
      if (first.file == last.file && first.at <= last.at) files_[first.file].map.Prefetch(first.at, last.at + 4096);
    }
    const uint32_t r = order_[i];
    cell.clear();
    AppendCell(cell, r, filter_.column);
    if (cell.size() > 260) cell.resize(260);
    if (!filter_.caseSensitive) lower.Apply(cell);
    if (OpMatches(filter_.op, cell, value)) filtered_.push_back(r);
  }
  ReleasePages();
}

namespace {

// How often a byte is met in log lines, roughly (higher is more often):
// the needle is looked for by its two rarest bytes.
int ByteFrequency(unsigned char c) {
  static constexpr char kLetters[] = "etaoinsrhldcumfpgwybvkxjqz";  // most frequent first
  if (c == ' ') return 100;
  if (c >= 'a' && c <= 'z') return 90 - 3 * static_cast<int>(std::strchr(kLetters, c) - kLetters);
  if (c >= 'A' && c <= 'Z') return 40;
  if (c >= '0' && c <= '9') return c == '0' ? 75 : 65;
  if (c == '.' || c == ':' || c == '=') return 70;
  if (c >= 0x80) return 20;
  return 30;
}

using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 Load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Bytes16 Splat16(unsigned char c) {
  Bytes16 v;
  for (int i = 0; i < 16; ++i) v[i] = c;
  return v;
}

}  // namespace

// Where a search text may stand in a session's raw bytes. A line whose
// Message Text holds the text holds its bytes as they are (lowered alike),
// unless they come from an entity: texts with the characters that have
// entities of their own are not searched this way, and a character
// reference ("&#") marks its line for the row's own look.
struct CLogViewList::RawNeedle {
  static constexpr size_t kNone = SIZE_MAX;
  std::string want;             // lowered unless case-sensitive
  const char* lower = nullptr;  // 256 bytes, or none when case-sensitive
  size_t rare1 = 0, rare2 = 0;  // the places of the two rarest bytes
  unsigned char forms1[2] = {}, forms2[2] = {};  // the raw bytes that lower to them

  // False when the text cannot be searched in the raw bytes.
  bool Init(const std::string& text, const char* lowerTable) {
    want = text;
    lower = lowerTable;
    if (want.empty() || want.find_first_of("&<>\"'") != std::string::npos) return false;
    int best1 = INT32_MAX, best2 = INT32_MAX;
    for (size_t i = 0; i < want.size(); ++i) {
      unsigned char forms[2];
      if (!RawForms(static_cast<unsigned char>(want[i]), forms)) return false;
      const int f = ByteFrequency(static_cast<unsigned char>(want[i]));
      if (f < best1) {
        best2 = best1;
        rare2 = rare1;
        best1 = f;
        rare1 = i;
      } else if (f < best2) {
        best2 = f;
        rare2 = i;
      }
    }
    if (want.size() == 1) rare2 = rare1;
    return RawForms(static_cast<unsigned char>(want[rare1]), forms1) &&
           RawForms(static_cast<unsigned char>(want[rare2]), forms2);
  }

  // The one or two bytes that lower to `c`; false when there are more.
  bool RawForms(unsigned char c, unsigned char out[2]) const {
    if (!lower) {
      out[0] = out[1] = c;
      return true;
    }
    int n = 0;
    for (int x = 0; x < 256; ++x) {
      if (static_cast<unsigned char>(lower[x]) != c) continue;
      if (n == 2) return false;
      out[n++] = static_cast<unsigned char>(x);
    }
    if (n == 1) out[1] = out[0];
    return n > 0;
  }

  bool MatchesAt(const char* p) const {
    if (!lower) return std::memcmp(p, want.data(), want.size()) == 0;
    for (size_t j = 0; j < want.size(); ++j)
      if (lower[static_cast<unsigned char>(p[j])] != want[j]) return false;
    return true;
  }

  // Whether a place in [from, to) needs a look: the text whole there, or a
  // character reference starting there.
  bool Candidate(const char* data, size_t q, size_t to) const {
    if (data[q] == '&' && q + 1 < to && data[q + 1] == '#') return true;
    return q + want.size() <= to && MatchesAt(data + q);
  }

  // The first such place in [from, to), or kNone.
  size_t Next(const char* data, size_t from, size_t to) const {
    const size_t reach = std::max<size_t>({rare1, rare2, 1}) + 16;
    size_t p = from;
    if (to - from >= reach) {
      const Bytes16 a1 = Splat16(forms1[0]), b1 = Splat16(forms1[1]), a2 = Splat16(forms2[0]),
                    b2 = Splat16(forms2[1]), amp = Splat16('&'), hash = Splat16('#');
      for (; p + reach <= to; p += 16) {
        const Bytes16 x1 = Load16(data + p + rare1), x2 = Load16(data + p + rare2);
        const Bytes16 x0 = Load16(data + p), x01 = Load16(data + p + 1);
        const auto hits = (((x1 == a1) | (x1 == b1)) & ((x2 == a2) | (x2 == b2))) | ((x0 == amp) & (x01 == hash));
        uint64_t word[2];
        std::memcpy(word, &hits, sizeof word);
        if ((word[0] | word[1]) == 0) continue;
        for (size_t k = 0; k < 16; ++k)
          if (hits[k] && Candidate(data, p + k, to)) return p + k;
      }
    }
    for (; p < to; ++p)
      if (Candidate(data, p, to)) return p;
    return kNone;
  }
};

bool CLogViewList::MessageContains(uint32_t row, const std::string& want, const char* lower, std::string& unescaped,
                                   std::string& cell) const {
  const Row& r = rows_[row];
  // The cell's text as CellText gives it: the line's content, unescaped.
  std::string_view msg = Unescaped(RawContent(LineAt(files_[r.file], r.at)), unescaped);
  if (lower) {
    cell.assign(msg);
    for (char& c : cell) c = lower[static_cast<unsigned char>(c)];
    msg = cell;
  }
  return msg.find(want) != std::string_view::npos;
}

long CLogViewList::FindText(long start, bool forward, const std::string& text, bool caseSensitive) {
  FindState s{start};
  while (!s.done) FindTextPart(s, forward, text, caseSensitive, kFindPartRows);
  return s.found;
}

void CLogViewList::FindTextPart(FindState& s, bool forward, const std::string& text, bool caseSensitive, long rows) {
  const auto& shown = filterOn_ ? filtered_ : order_;
  const long n = static_cast<long>(shown.size());
  if (s.done) return;
  if (s.next < 0 || s.next >= n) {
    s.done = true;
    return;
  }
  rows = std::max(rows, 1L);
  for (auto& f : files_) f.map.CheckSize();
  const LowerTable lowerTable;
  std::string want = text;
  if (!caseSensitive) lowerTable.Apply(want);
  const char* lower = caseSensitive ? nullptr : lowerTable.to;
  // One session unfiltered is shown in file order: its bytes are searched
  // as a block, and only the rows they point at are looked at.
  if (files_.size() == 1 && !filterOn_) {
    RawNeedle needle;
    if (needle.Init(want, lower)) {
      FindInFileOrder(s, forward, needle, rows);
      return;
    }
  }
  const long step = forward ? 1 : -1;
  std::string unescaped, cell;
  long r = s.next;
  for (long k = 0; k < rows && r >= 0 && r < n; r += step, ++k) {
    if (k % static_cast<long>(kFilterBlock) == 0) {
      // A block of rows at a time, as a filter reads them.
      if (k) ReleasePages();
      const long end = std::clamp(r + step * (static_cast<long>(kFilterBlock) - 1), 0L, n - 1);
      const Row& a = rows_[shown[static_cast<size_t>(std::min(r, end))]];
      const Row& b = rows_[shown[static_cast<size_t>(std::max(r, end))]];
      if (a.file == b.file && a.at <= b.at) files_[a.file].map.Prefetch(a.at, b.at + 4096);
    }
    if (MessageContains(shown[static_cast<size_t>(r)], want, lower, unescaped, cell)) {
      s.found = r;
      break;
    }
  }
  ReleasePages();
  s.next = r;
  s.done = s.found >= 0 || r < 0 || r >= n;
}

void CLogViewList::FindInFileOrder(FindState& s, bool forward, const RawNeedle& needle, long rows) {
  const long n = static_cast<long>(order_.size());
  FileState& f = files_[0];
  const uint64_t size = f.map.View().size();
  const long lo = forward ? s.next : std::max(0L, s.next - rows + 1);
  const long hi = forward ? std::min(n - 1, s.next + rows - 1) : s.next;
  // The bytes of rows lo to hi: from the first one's line to the next row's.
  auto lineAt = [&](long r) { return std::min<uint64_t>(rows_[static_cast<size_t>(r)].at, size); };
  const uint64_t from = lineAt(lo);
  uint64_t to = hi + 1 < n ? lineAt(hi + 1) : size;
  // Read as the first reading does, through a buffer that stays in the
  // cache; a text cut by the buffer's end is looked for again in the next.
  std::vector<char>& buf = scanBuffer_;
  if (buf.size() < kScanBuffer) buf.resize(kScanBuffer);
  const size_t overlap = std::max<size_t>(needle.want.size(), 2) - 1;
  uint64_t bufAt = from;
  size_t have = 0;
  std::string unescaped, cell;
  const auto first = rows_.begin() + lo, last = rows_.begin() + hi + 1;
  for (uint64_t pos = from; pos < to;) {
    const bool whole = bufAt + have >= to;
    if (pos < bufAt || pos >= bufAt + have || (!whole && pos + overlap >= bufAt + have)) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - pos));
      const ssize_t got = pread(f.map.Fd(), buf.data(), want, static_cast<off_t>(pos));
      if (got <= 0) break;
      bufAt = pos;
      have = static_cast<size_t>(got);
      if (have < want) to = bufAt + have;  // cut short since it was read
      continue;
    }
    const size_t hit = needle.Next(buf.data(), static_cast<size_t>(pos - bufAt), have);
    if (hit == RawNeedle::kNone) {
      if (whole) break;
      pos = bufAt + have - overlap;
      continue;
    }
    // The row whose line holds the place: the last one starting at or before it.
    const uint64_t at = bufAt + hit;
    const auto it = std::upper_bound(first, last, at, [](uint64_t x, const Row& row) { return x < row.at; });
    const long r = std::max(lo, static_cast<long>(it - rows_.begin()) - 1);
    if (MessageContains(static_cast<uint32_t>(r), needle.want, needle.lower, unescaped, cell)) {
      s.found = r;
      if (forward) break;  // backward: the last match of the block
    }
    pos = r < hi ? lineAt(r + 1) : to;
  }
  s.next = forward ? hi + 1 : lo - 1;
  s.done = s.found >= 0 || s.next < 0 || s.next >= n;
}

void CLogViewList::ClearFilter() {
  filterOn_ = false;
  filtered_.clear();
}

std::string CLogViewList::Title() const {
  if (!filterOn_) return "Selected Sessions View";
  return "Filtered Sessions View (" + ColumnName(filter_.column) + " " + FilterOpText(filter_.op) + " \"" +
         filter_.value + "\")";
}

}  // namespace jx
