#pragma once
// The log viewer's model: session files as rows, one per message, with
// cells from the message, from the lines that named its thread, module and
// function, from the session header and from user attributes (name="value"
// pairs that become columns of their own). A file is mapped and read once
// for its line starts and the lines that define things; a message's cells
// are parsed from its line only when asked for. Reads only what a file
// gained since the last read. No widgets here.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/common/bulk_memory.h"
#include "platform/common/files.h"

namespace jx {

// The built-in columns by place; each is described once, with where its
// cell comes from, in logview.cpp's column table.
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
[[nodiscard]] int64_t SessionStartNs(const std::string& start, int64_t* day = nullptr);
// "H:MM:SS.fraction" of a message (time since the session start) shown as
// a time of day in the viewer's zone; hours past 24 are kept. Biases in
// minutes west of UTC. `localNs` gets the time in ns since the start's
// midnight, in the session's own zone.
std::string FormatMessageTime(const std::string& ti, int64_t sessionStartNs, int sessionBias, int viewerBias,
                              int64_t* localNs = nullptr);
// Minutes west of UTC of this machine's zone now.
[[nodiscard]] int LocalBias();

enum class FilterOp { Equal = 0, Contains = 1, Begins = 2, Ends = 3 };
struct ViewFilter {
  int column = kColSid;
  bool caseSensitive = false;
  FilterOp op = FilterOp::Equal;
  std::string value;
};
const char* FilterOpText(FilterOp op);
[[nodiscard]] bool FilterMatches(const ViewFilter& f, const std::string& cell);

class CLogViewList {
 public:
  static constexpr size_t kMaxAttributes = 10000;
  static constexpr size_t kMaxRowAttributes = 20;

  explicit CLogViewList(std::vector<std::string> paths);

  // Reads what each file gained; numbers new attribute names; re-sorts or
  // re-filters. Returns the number of rows added. `emptyTimes` is set when
  // a merge found a row without time (the rows then stay unsorted). With a
  // budget, each file is read for about that many bytes (whole lines) and
  // ReadPending() tells whether any has more.
  size_t ReloadView(bool* emptyTimes = nullptr, uint64_t budget = UINT64_MAX);
  bool ReadPending() const;

  const std::vector<std::string>& Paths() const { return paths_; }
  bool ShowsFile(const std::string& path) const;

  // Rows on display (the filtered ones while a filter is on).
  size_t DisplayedRows() const { return filterOn_ ? filtered_.size() : order_.size(); }
  size_t TotalRows() const { return rows_.size(); }
  std::string CellText(size_t displayedRow, int column) const;

  // The columns: built-ins, then one per attribute name met so far.
  int ColumnCount() const { return kBuiltInColumns + static_cast<int>(attrColumnNames_.size()); }
  std::string ColumnName(int column) const;

  // What a built-in column's cell is read from (logview.cpp).
  struct CellContext;

  // The first displayed row from `start` on, stepping forward or backward,
  // whose Message Text contains `text` (both lower-cased unless
  // caseSensitive); -1 when none. Reads the lines straight from the files,
  // without a cell made per row.
  long FindText(long start, bool forward, const std::string& text, bool caseSensitive);
  // The same search a part at a time, so that a window can answer between
  // the parts: each call looks at up to `rows` displayed rows from `next`.
  struct FindState {
    long next = 0;    // the next displayed row to look at
    long found = -1;  // the row found, once done
    bool done = false;
  };
  void FindTextPart(FindState& s, bool forward, const std::string& text, bool caseSensitive, long rows);
  // Rows per part that FindText itself takes (about 10 MB of lines).
  static constexpr long kFindPartRows = 1L << 16;

  void ApplyFilter(const ViewFilter& f, bool* emptyTimes = nullptr);
  void ClearFilter();
  const ViewFilter& Filter() const { return filter_; }
  // "Filtered Sessions View (...)" or "Selected Sessions View".
  std::string Title() const;

  bool busy = false;

 private:
  struct HeaderValues {
    std::string app, dir, id, start, desc, tname, mname, pname;
  };
  // Definitions hold from their line on: `at` is the line's offset.
  struct ThreadRec { std::string id, name; uint64_t at; };
  struct ModuleRec { std::string handle, size, name, dir; uint64_t at; };
  struct FunctionRec { std::string id, name; uint64_t at; };
  // What a message line's times and header cells depend on, from the
  // offset of the header or time zone line that set it.
  struct Context {
    uint64_t at = 0;
    uint32_t header = 0;
    int64_t start = 0, day = 0;
    int bias = 0;
  };
  struct FileState {
    mutable qx::MappedFile map;  // its size checked again on every look
    uint64_t resume = 0;
    bool pending = false;  // the last read stopped for its budget
    uint32_t messages = 0;
    int64_t start = 0, day = 0;
    int bias = 0;
    std::deque<HeaderValues> headers;  // rows point at one of these
    std::vector<Context> contexts;
    std::deque<ThreadRec> threads;
    std::deque<ModuleRec> modules;
    std::deque<FunctionRec> functions;
    std::unordered_map<std::string, size_t> firstThread, firstModule, firstFunction;
    size_t processes = 0;
    std::deque<UserAttribute> attrs;
    // Last attribute of each owner (lower-cased id) per kind.
    std::unordered_map<std::string, size_t> lastProcessAttr, lastThreadAttr, lastModuleAttr;
  };
  // A row is where its line starts; its cells are read from the mapped
  // file when asked for.
  struct Row {
    uint64_t at = 0;
    uint32_t file = 0, num = 0;
  };
  // The user attributes a row carries: rowAttrs_[start, start + count).
  struct RowAttrs {
    uint32_t row = 0, start = 0, count = 0;
  };

  void ReadFile(uint32_t index, uint64_t budget);
  void HandleLine(uint32_t index, FileState& f, std::string_view line, uint64_t at);
  void AddMessageRow(uint32_t index, FileState& f, std::string_view line, uint64_t at, int kind);
  void CollectAttributes(FileState& f, std::string_view line, int kind, const std::string& owner,
                         std::initializer_list<std::string_view> skip, RowAttrs* row);
  void DefineAdditionalColumns();
  using RowOrder = std::vector<uint32_t, qx::BulkAllocator<uint32_t>>;
  // Display order of merged sessions: UTC time, then session and number,
  // so the order is the same however the files were read.
  bool RowBefore(uint32_t x, uint32_t y) const;
  // Sorts rows[from, end) and merges them into the sorted rows before.
  void MergeNewRows(RowOrder& rows, size_t from) const;
  // Adds the rows of order_[from, end) that pass the filter to filtered_.
  void FilterRows(size_t from);
  // The part of a search in the lines of one session shown in file order.
  struct RawNeedle;
  void FindInFileOrder(FindState& s, bool forward, const RawNeedle& needle, long rows);
  // Whether the row's Message Text, lowered through `lower` (256 bytes)
  // unless null, contains `want`.
  [[nodiscard]] bool MessageContains(uint32_t row, const std::string& want, const char* lower, std::string& unescaped,
                                     std::string& cell) const;
  std::string_view LineAt(const FileState& f, uint64_t at) const;
  const Context& ContextAt(const FileState& f, uint64_t at) const;
  // Appends the cell's text to `out`; allocates nothing once the scratch
  // buffers have grown.
  void AppendCell(std::string& out, uint32_t row, int column) const;
  void ReleasePages();

  std::vector<std::string> paths_;
  std::vector<FileState> files_;
  int viewerBias_ = 0;
  std::vector<Row, qx::BulkAllocator<Row>> rows_;
  std::vector<int64_t> keys_;  // UTC ns of each row, for merging sessions
  bool rowWithoutTime_ = false;
  std::vector<uint32_t> rowAttrs_;
  std::vector<RowAttrs> rowAttrIndex_;  // by row
  RowOrder order_;                  // display order of all rows
  RowOrder filtered_;               // display order while filtering
  bool filterOn_ = false;
  ViewFilter filter_;
  std::map<std::string, int> attrColumnByName_;  // lower-cased name -> column
  std::vector<std::string> attrColumnNames_;
  mutable std::string scratch_[3];
  std::vector<char> scanBuffer_;
};

}  // namespace jx
