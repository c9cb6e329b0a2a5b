#include "journixserver/logview.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "journixserver/internal_log.h"
#include "journixserver/session_text.h"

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

bool IsNameChar(char c) { return c != ' ' && c != '=' && c != '>' && c != '/' && c != '"' && c != '\t'; }

std::string Attr(const std::vector<TagAttr>& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (a.name == name) return a.value;
  return {};
}

// The element's content: from the end of the start tag to the next "<".
std::string_view Content(std::string_view line) {
  size_t i = line.find(' ');
  if (i == std::string_view::npos) i = 0;
  // Skip the attributes (values are escaped, so no '>' or '"' inside them).
  bool inValue = false;
  for (; i < line.size(); ++i) {
    if (line[i] == '"') inValue = !inValue;
    else if (!inValue && line[i] == '>') break;
  }
  if (i >= line.size()) return {};
  const size_t end = line.find('<', i + 1);
  return line.substr(i + 1, (end == std::string_view::npos ? line.size() : end) - i - 1);
}

// Digits of "a.b.c.f" after ':' became '.'; false when not four numbers.
bool ParseClock(std::string_view text, int64_t& h, int64_t& m, int64_t& s, std::string& fraction) {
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
  fraction.clear();
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) fraction += text[i++];
  if (fraction.empty() || i != text.size()) return false;
  h = parts[0];
  m = parts[1];
  s = parts[2];
  return true;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

const std::array<ViewColumn, kBuiltInColumns>& BuiltInColumns() {
  static const std::array<ViewColumn, kBuiltInColumns> cols = {{
      {"*", 'l', 0, 0},
      {"SID", 'r', 30, 1},
      {"Num", 'r', 38, 2},
      {"Time", 'l', 120, 3},
      {"Type", 'l', 50, 4},
      {"Message Text", 'l', 500, 5},
      {"FID", 'r', 90, 6},
      {"Function Name", 'l', 160, 7},
      {"Indent", 'r', 75, 8},
      {"Thread ID", 'r', 75, 9},
      {"Module ID", 'r', 75, 10},
      {"Thread Name", 'l', 150, 11},
      {"Module Name", 'l', 145, 12},
      {"Module Path", 'l', 350, 13},
      {"Module Size", 'r', 85, 14},
      {"Session started at", 'l', 160, 15},
      {"Application Name", 'l', 140, 16},
      {"Process ID", 'r', 75, 17},
      {"Session Thread", 'l', 115, 18},
      {"Session Module", 'l', 115, 19},
      {"Description", 'l', 155, 20},
  }};
  return cols;
}

std::vector<TagAttr> StartTagAttributes(std::string_view line) {
  std::vector<TagAttr> out;
  size_t i = 1;
  while (i < line.size() && IsNameChar(line[i])) ++i;  // the element name
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t nameStart = i;
    while (i < line.size() && IsNameChar(line[i])) ++i;
    if (i == nameStart || i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') break;
    const size_t close = line.find('"', i + 2);
    if (close == std::string_view::npos) break;
    out.push_back({line.substr(nameStart, i - nameStart), XmlUnescape(line.substr(i + 2, close - i - 2))});
    i = close + 1;
    if (i < line.size() && line[i] != ' ' && line[i] != '\t') break;  // ">" or "/>"
  }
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
  std::string frac;
  if (!ParseClock(std::string_view(start).substr(sp + 1), h, m, s, frac)) return 0;
  // 1 to 9 digits: that many decimal places; anything longer counts as ms.
  int64_t fracNs;
  if (frac.size() <= 9) {
    fracNs = std::stoll(frac);
    for (size_t k = frac.size(); k < 9; ++k) fracNs *= 10;
  } else {
    fracNs = std::stoll(frac.substr(0, 12)) * 1'000'000;
  }
  return ((h * 60 + m) * 60 + s) * kNsPerSec + fracNs;
}

std::string FormatMessageTime(const std::string& ti, int64_t sessionStartNs, int sessionBias, int viewerBias,
                              int64_t* localNs) {
  int64_t h, m, s;
  std::string frac;
  if (!ParseClock(ti, h, m, s, frac)) return {};
  const bool nine = frac.size() == 9;
  if (frac.size() > 9) frac.resize(9);
  int64_t fracNs = std::stoll(frac);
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
  if (nine)
    std::snprintf(b, sizeof b, "%2lld:%02lld:%02lld.%09lld", static_cast<long long>(hours),
                  static_cast<long long>(rest / 60), static_cast<long long>(rest % 60), static_cast<long long>(ns));
  else
    std::snprintf(b, sizeof b, "%2lld:%02lld:%02lld.%06lld", static_cast<long long>(hours),
                  static_cast<long long>(rest / 60), static_cast<long long>(rest % 60),
                  static_cast<long long>((ns + 500) / 1000));
  return b;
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
  switch (f.op) {
    case FilterOp::Equal: return cell == value;
    case FilterOp::Contains: return cell.find(value) != std::string::npos;
    case FilterOp::Begins: return Starts(cell, value);
    case FilterOp::Ends: return Ends(cell, value);
  }
  return false;
}

CLogViewList::TextRef CLogViewList::Store(std::string_view text) {
  constexpr uint32_t kChunk = 4 << 20;
  if (text.size() > kChunk) {
    // A line longer than a chunk gets one of its own.
    chunks_.push_back(std::make_unique<char[]>(text.size()));
    chunkSizes_.push_back(static_cast<uint32_t>(text.size()));
    std::memcpy(chunks_.back().get(), text.data(), text.size());
    const TextRef r{static_cast<uint32_t>(chunks_.size() - 1), 0, static_cast<uint32_t>(text.size())};
    chunkUsed_ = kChunk;  // the next text starts a new chunk
    return r;
  }
  if (chunks_.empty() || chunkUsed_ + text.size() > kChunk) {
    // Not zeroed: only the bytes written are ever read.
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
    chunkSizes_.push_back(kChunk);
    chunkUsed_ = 0;
  }
  std::memcpy(chunks_.back().get() + chunkUsed_, text.data(), text.size());
  const TextRef r{static_cast<uint32_t>(chunks_.size() - 1), chunkUsed_, static_cast<uint32_t>(text.size())};
  chunkUsed_ += static_cast<uint32_t>(text.size());
  return r;
}

std::string_view CLogViewList::Text(const TextRef& r) const {
  if (r.size == 0) return {};
  return std::string_view(chunks_[r.chunk].get() + r.offset, r.size);
}

uint32_t CLogViewList::Intern(std::string_view text) {
  auto it = dictIndex_.find(std::string(text));
  if (it != dictIndex_.end()) return it->second;
  dict_.emplace_back(text);
  dictIndex_.emplace(dict_.back(), static_cast<uint32_t>(dict_.size() - 1));
  return static_cast<uint32_t>(dict_.size() - 1);
}

CLogViewList::CLogViewList(std::vector<std::string> paths) : paths_(std::move(paths)), files_(paths_.size()) {
  viewerBias_ = LocalBias();
  Intern("");  // entry 0: no value
  for (auto& f : files_) {
    f.bias = viewerBias_;
    f.headers.emplace_back();
  }
}

bool CLogViewList::ShowsFile(const std::string& path) const {
  for (const auto& p : paths_)
    if (Lower(p) == Lower(path)) return true;
  return false;
}

size_t CLogViewList::ReloadView(bool* emptyTimes) {
  busy = true;
  const size_t before = rows_.size();
  for (uint32_t i = 0; i < files_.size(); ++i) ReadFile(i);
  DefineAdditionalColumns();
  for (size_t r = before; r < rows_.size(); ++r) order_.push_back(static_cast<uint32_t>(r));
  bool empty = false;
  if (files_.size() > 1 && rows_.size() != before) empty = !SortRows(order_);
  if (filterOn_) ApplyFilter(filter_);
  if (emptyTimes) *emptyTimes = empty;
  busy = false;
  return rows_.size() - before;
}

void CLogViewList::ReadFile(uint32_t index) {
  FileState& f = files_[index];
  const int fd = open(paths_[index].c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string buf;
  uint64_t bufAt = f.resume;  // file offset of buf[0]
  constexpr size_t kRead = 64 << 10;
  const auto chunk = std::make_unique_for_overwrite<char[]>(kRead);
  bool done = false;
  while (!done) {
    const ssize_t n = pread(fd, chunk.get(), kRead, static_cast<off_t>(bufAt + buf.size()));
    if (n <= 0) break;
    buf.append(chunk.get(), static_cast<size_t>(n));
    size_t pos = 0;
    for (;;) {
      const size_t eol = buf.find('\n', pos);
      if (eol == std::string::npos) break;
      std::string_view line(buf.data() + pos, eol - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The collector writes new lines over the closing tag: stop before it.
      if (Starts(line, "</logsession")) {
        done = true;
        break;
      }
      HandleLine(index, f, line);
      pos = eol + 1;
      f.resume = bufAt + pos;
    }
    buf.erase(0, pos);
    bufAt += pos;
  }
  close(fd);
}

void CLogViewList::HandleLine(uint32_t index, FileState& f, std::string_view line) {
  if (Starts(line, "<msg")) {
    AddMessageRow(index, f, line, kAttrMsg);
  } else if (Starts(line, "<netmsg")) {
    AddMessageRow(index, f, line, kAttrNetMsg);
  } else if (Starts(line, "<exception")) {
    AddMessageRow(index, f, line, -1);
  } else if (Starts(line, "<header")) {
    const auto a = StartTagAttributes(line);
    f.headers.push_back({Attr(a, "app"), Attr(a, "dir"), Attr(a, "id"), Attr(a, "start"), Attr(a, "desc"),
                         Attr(a, "tname"), Attr(a, "mname"), Attr(a, "pname")});
    f.start = SessionStartNs(f.headers.back().start, &f.day);
  } else if (Starts(line, "<timezone")) {
    const auto a = StartTagAttributes(line);
    const std::string bias = Attr(a, "bias");
    char* end = nullptr;
    const long v = std::strtol(bias.c_str(), &end, 10);
    if (end != bias.c_str() && v >= -kMaxBias && v <= kMaxBias) {
      f.bias = static_cast<int>(v);
      f.biasSet = true;
    }
  } else if (Starts(line, "<thread")) {
    const auto a = StartTagAttributes(line);
    if (f.threads.size() >= kMaxThreads) return;
    const std::string id = Attr(a, "id");
    f.threads.push_back({id, Attr(a, "name")});
    f.firstThread.emplace(id, f.threads.size() - 1);
    CollectAttributes(f, line, kAttrThread, id, {"id", "name"}, nullptr);
  } else if (Starts(line, "<module")) {
    const auto a = StartTagAttributes(line);
    if (f.modules.size() >= kMaxModules) return;
    const std::string handle = Attr(a, "handle");
    f.modules.push_back({handle, Attr(a, "size"), Attr(a, "name"), Attr(a, "dir")});
    f.firstModule.emplace(handle, f.modules.size() - 1);
    CollectAttributes(f, line, kAttrModule, handle, {"handle", "name", "size", "dir"}, nullptr);
  } else if (Starts(line, "<process")) {
    if (f.processes >= kMaxProcesses) return;
    ++f.processes;
    const auto a = StartTagAttributes(line);
    CollectAttributes(f, line, kAttrProcess, Attr(a, "id"), {"id"}, nullptr);
  } else if (Starts(line, "<funct")) {
    if (f.functions.size() >= kMaxFunctions) return;
    const auto a = StartTagAttributes(line);
    const std::string id = Attr(a, "id");
    f.functions.push_back({id, Attr(a, "name")});
    f.firstFunction.emplace(id, f.functions.size() - 1);
  }
}

void CLogViewList::CollectAttributes(FileState& f, std::string_view line, int kind, const std::string& owner,
                                     std::initializer_list<std::string_view> skip, Row* row) {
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
    else if (kind == kAttrMsg && row && row->attrCount < kMaxRowAttributes) {
      rowAttrs_.push_back(static_cast<uint32_t>(at));
      ++row->attrCount;
    }
  }
}

void CLogViewList::AddMessageRow(uint32_t index, FileState& f, std::string_view line, int kind) {
  const auto a = StartTagAttributes(line);
  Row r;
  r.file = index;
  r.num = ++f.messages;
  r.header = static_cast<uint32_t>(f.headers.size() - 1);
  const std::string ti = Attr(a, "ti");
  int64_t local = 0;
  const std::string time = FormatMessageTime(ti, f.start, f.bias, viewerBias_, &local);
  r.time = Store(time);
  r.hasTime = !time.empty();
  // A date no clock can have sorts at one end instead of overflowing.
  if (__builtin_mul_overflow(f.day, kNsPerDay, &r.key) || __builtin_add_overflow(r.key, local, &r.key) ||
      __builtin_add_overflow(r.key, static_cast<int64_t>(f.bias) * 60 * kNsPerSec, &r.key))
    r.key = f.day < 0 ? INT64_MIN : INT64_MAX;
  r.type = Intern(kind < 0 ? std::string("exception") : Attr(a, "ty"));
  r.text = Store(XmlUnescape(Content(line)));
  const std::string th = Attr(a, "th"), md = Attr(a, "md");
  r.th = Intern(th);
  r.md = Intern(md);
  if (auto it = f.firstThread.find(th); it != f.firstThread.end()) r.thread = static_cast<int32_t>(it->second);
  if (auto it = f.firstModule.find(md); it != f.firstModule.end()) r.module = static_cast<int32_t>(it->second);
  r.attrStart = static_cast<uint32_t>(rowAttrs_.size());
  if (kind == kAttrNetMsg) {
    const std::string fid = Attr(a, "fn");
    r.fid = Intern(fid);
    r.indent = Intern(Attr(a, "ind"));
    if (auto it = f.firstFunction.find(fid); it != f.firstFunction.end()) r.function = static_cast<int32_t>(it->second);
    CollectAttributes(f, line, kAttrNetMsg, {}, {"ti", "ty", "th", "md", "fn", "ind"}, nullptr);
  } else if (kind == kAttrMsg) {
    const std::string& pid = f.headers[r.header].id;
    auto attach = [&](const std::unordered_map<std::string, size_t>& last, const std::string& owner) {
      auto it = last.find(Lower(owner));
      if (it != last.end()) {
        rowAttrs_.push_back(static_cast<uint32_t>(it->second));
        ++r.attrCount;
      }
    };
    attach(f.lastProcessAttr, pid);
    attach(f.lastModuleAttr, md);
    attach(f.lastThreadAttr, th);
    CollectAttributes(f, line, kAttrMsg, {}, {"md", "th", "ty", "ti"}, &r);
  }
  rows_.push_back(r);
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

bool CLogViewList::SortRows(std::vector<uint32_t>& rows) const {
  for (uint32_t r : rows)
    if (!rows_[r].hasTime) return false;
  std::stable_sort(rows.begin(), rows.end(), [&](uint32_t x, uint32_t y) { return rows_[x].key < rows_[y].key; });
  return true;
}

std::string CLogViewList::ColumnName(int column) const {
  if (column < 0) return {};
  if (column < kBuiltInColumns) return BuiltInColumns()[static_cast<size_t>(column)].name;
  const size_t k = static_cast<size_t>(column - kBuiltInColumns);
  return k < attrColumnNames_.size() ? attrColumnNames_[k] : std::string();
}

std::string CLogViewList::RowCell(const Row& r, int column) const {
  const FileState& f = files_[r.file];
  const HeaderValues& h = f.headers[r.header];
  switch (column) {
    case kColSid: return std::to_string(r.file + 1);
    case kColNum: return std::to_string(r.num);
    case kColTime: return std::string(Text(r.time));
    case kColType: return dict_[r.type];
    case kColText: return std::string(Text(r.text));
    case kColFid: return dict_[r.fid];
    case kColFunction: return r.function >= 0 ? f.functions[static_cast<size_t>(r.function)].name : std::string();
    case kColIndent: return dict_[r.indent];
    case kColThreadId: return dict_[r.th];
    case kColModuleId: return dict_[r.md];
    case kColThreadName: return r.thread >= 0 ? f.threads[static_cast<size_t>(r.thread)].name : std::string();
    case kColModuleName: return r.module >= 0 ? f.modules[static_cast<size_t>(r.module)].name : std::string();
    case kColModulePath: return r.module >= 0 ? f.modules[static_cast<size_t>(r.module)].dir : std::string();
    case kColModuleSize: return r.module >= 0 ? f.modules[static_cast<size_t>(r.module)].size : std::string();
    case kColSessionStart: return h.start;
    case kColApplication: return h.app;
    case kColProcessId: return h.id;
    case kColSessionThread: return h.tname;
    case kColSessionModule: return h.mname;
    case kColDescription: return h.desc;
    default: break;
  }
  if (column < kBuiltInColumns) return {};
  // The attribute attached last wins when several share the column.
  for (uint32_t k = r.attrCount; k-- > 0;) {
    const UserAttribute& a = f.attrs[rowAttrs_[r.attrStart + k]];
    if (a.column == column) return a.value;
  }
  return {};
}

std::string CLogViewList::CellText(size_t displayedRow, int column) const {
  const auto& shown = filterOn_ ? filtered_ : order_;
  if (displayedRow >= shown.size()) return {};
  return RowCell(rows_[shown[displayedRow]], column);
}

void CLogViewList::ApplyFilter(const ViewFilter& filter, bool* emptyTimes) {
  filter_ = filter;
  filterOn_ = true;
  filtered_.clear();
  for (uint32_t r : order_)
    if (FilterMatches(filter_, RowCell(rows_[r], filter_.column))) filtered_.push_back(r);
  if (emptyTimes) *emptyTimes = false;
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
