#pragma once
// The log viewer's model: reads session files line by line into rows, one
// per message, with cells from the message, from the lines that named its
// thread, module and function, from the session header and from user
// attributes (name="value" pairs that become columns of their own). Reads
// only what a file gained since the last read. No widgets here.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jx {

enum ViewColumnId {
  kColStar = 0, kColSid, kColNum, kColTime, kColType, kColText, kColFid, kColFunction, kColIndent, kColThreadId,
  kColModuleId, kColThreadName, kColModuleName, kColModulePath, kColModuleSize, kColSessionStart, kColApplication,
  kColProcessId, kColSessionThread, kColSessionModule, kColDescription, kBuiltInColumns
};

struct ViewColumn {
  std::string name;
  char align = 'l';  // 'l', 'r', 'c'
  int width = 150;
  int order = 0;
};

// The built-in columns with their default widths.
const std::array<ViewColumn, kBuiltInColumns>& BuiltInColumns();

// Kinds of user attributes.
enum AttrKind { kAttrProcess = 0, kAttrThread = 1, kAttrModule = 2, kAttrMsg = 3, kAttrNetMsg = 4 };

struct UserAttribute {
  int kind = 0;
  std::string owner;  // the id or handle text of the line that carried it
  std::string name, value;
  int column = -1;
};

// One name="value" pair of a start tag, value unescaped.
struct TagAttr {
  std::string_view name;
  std::string value;
};
// The attributes of the line's start tag, in order; stops at the tag's end
// or at the first thing that is not a name="value" pair.
std::vector<TagAttr> StartTagAttributes(std::string_view line);

// The session start of a header's "start" text ("dd.mm.yyyy hh:mm:ss.ffffff"):
// ns since midnight, and the day number of its date (0 when it has none).
int64_t SessionStartNs(const std::string& start, int64_t* day = nullptr);
// "H:MM:SS.fraction" of a message (time since the session start) shown as
// a time of day in the viewer's zone; hours past 24 are kept. Biases in
// minutes west of UTC. `localNs` gets the time in ns since the start's
// midnight, in the session's own zone.
std::string FormatMessageTime(const std::string& ti, int64_t sessionStartNs, int sessionBias, int viewerBias,
                              int64_t* localNs = nullptr);
// Minutes west of UTC of this machine's zone now.
int LocalBias();

enum class FilterOp { Equal = 0, Contains = 1, Begins = 2, Ends = 3 };
struct ViewFilter {
  int column = kColSid;
  bool caseSensitive = false;
  FilterOp op = FilterOp::Equal;
  std::string value;
};
const char* FilterOpText(FilterOp op);
bool FilterMatches(const ViewFilter& f, const std::string& cell);

class CLogViewList {
 public:
  static constexpr size_t kMaxAttributes = 10000;
  static constexpr size_t kMaxRowAttributes = 20;

  explicit CLogViewList(std::vector<std::string> paths);

  // Reads what each file gained; numbers new attribute names; re-sorts or
  // re-filters. Returns the number of rows added. `emptyTimes` is set when
  // a merge found a row without time (the rows then stay unsorted).
  size_t ReloadView(bool* emptyTimes = nullptr);

  const std::vector<std::string>& Paths() const { return paths_; }
  bool ShowsFile(const std::string& path) const;

  // Rows on display (the filtered ones while a filter is on).
  size_t DisplayedRows() const { return filterOn_ ? filtered_.size() : order_.size(); }
  size_t TotalRows() const { return rows_.size(); }
  std::string CellText(size_t displayedRow, int column) const;

  // The columns: built-ins, then one per attribute name met so far.
  int ColumnCount() const { return kBuiltInColumns + static_cast<int>(attrColumnNames_.size()); }
  std::string ColumnName(int column) const;

  void ApplyFilter(const ViewFilter& f, bool* emptyTimes = nullptr);
  void ClearFilter();
  bool FilterOn() const { return filterOn_; }
  const ViewFilter& Filter() const { return filter_; }
  // "Filtered Sessions View (...)" or "Selected Sessions View".
  std::string Title() const;

  bool busy = false;

 private:
  struct HeaderValues {
    std::string app, dir, id, start, desc, tname, mname, pname;
  };
  struct ThreadRec { std::string id, name; };
  struct ModuleRec { std::string handle, size, name, dir; };
  struct FunctionRec { std::string id, name; };
  struct FileState {
    uint64_t resume = 0;
    uint32_t messages = 0;
    int64_t start = 0, day = 0;
    int bias = 0;
    bool biasSet = false;
    std::deque<HeaderValues> headers;  // rows point at one of these
    std::deque<ThreadRec> threads;
    std::deque<ModuleRec> modules;
    std::deque<FunctionRec> functions;
    std::unordered_map<std::string, size_t> firstThread, firstModule, firstFunction;
    size_t processes = 0;
    std::deque<UserAttribute> attrs;
    // Last attribute of each owner (lower-cased id) per kind.
    std::unordered_map<std::string, size_t> lastProcessAttr, lastThreadAttr, lastModuleAttr;
  };
  // A text kept in the view's text store.
  struct TextRef {
    uint32_t chunk = 0, offset = 0, size = 0;
  };
  // Rows are many: their texts live in a shared store, the short values
  // that repeat (type, ids) once in a dictionary.
  struct Row {
    uint32_t file = 0, num = 0, header = 0;
    int32_t thread = -1, module = -1, function = -1;
    uint32_t type = 0, fid = 0, indent = 0, th = 0, md = 0;  // dictionary entries
    TextRef time, text;
    uint32_t attrStart = 0;  // first of the row's entries in rowAttrs_
    uint8_t attrCount = 0;
    bool hasTime = false;
    int64_t key = 0;  // UTC ns, for merging sessions
  };
  TextRef Store(std::string_view text);
  std::string_view Text(const TextRef& r) const;
  uint32_t Intern(std::string_view text);

  void ReadFile(uint32_t index);
  void HandleLine(uint32_t index, FileState& f, std::string_view line);
  void AddMessageRow(uint32_t index, FileState& f, std::string_view line, int kind);
  void CollectAttributes(FileState& f, std::string_view line, int kind, const std::string& owner,
                         std::initializer_list<std::string_view> skip, Row* row);
  void DefineAdditionalColumns();
  bool SortRows(std::vector<uint32_t>& rows) const;
  std::string RowCell(const Row& r, int column) const;

  std::vector<std::string> paths_;
  std::vector<FileState> files_;
  int viewerBias_ = 0;
  std::deque<Row> rows_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<uint32_t> chunkSizes_;
  uint32_t chunkUsed_ = 0;
  std::vector<std::string> dict_;
  std::unordered_map<std::string, uint32_t> dictIndex_;
  std::vector<uint32_t> rowAttrs_;
  std::vector<uint32_t> order_;     // display order of all rows
  std::vector<uint32_t> filtered_;  // display order while filtering
  bool filterOn_ = false;
  ViewFilter filter_;
  std::map<std::string, int> attrColumnByName_;  // lower-cased name -> column
  std::vector<std::string> attrColumnNames_;
};

}  // namespace jx
