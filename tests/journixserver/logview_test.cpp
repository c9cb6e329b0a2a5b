// The log viewer's model over session files: the collector's real output,
// refreshes, hostile lines, merging and filtering.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "diagnostics/journix_layout.h"
#include "journixserver/core.h"
#include "journixserver/logview.h"
#include "journixserver/settings.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/test_env.h"

using namespace jxtest;
using jx::CLogViewList;

namespace {

// A session file as the collector writes it, made here apart from it.
std::string Head(const std::string& app, const std::string& start, const std::string& extra = "") {
  // Builds the opening lines of a session by hand: the size line always claims one message, and
  // extra goes between the size line and the header, for lines such as timezone.
  return "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000001\" errs=\"0000000000\" />\r\n" + extra +
         "<header app=\"" + app + "\" dir=\"/opt\" id=\"0x00000007\" start=\"" + start +
         "\" desc=\"d\" tname=\"\" mname=\"\" pname=\"\" />\r\n";
}
std::string Msg(const std::string& ti, const std::string& text, const std::string& more = "") {
  // Thread and module ids are always the same; more is placed inside the start tag, so a caller
  // can add its own attributes.
  return "<msg th=\"0x00000001\" md=\"0x00400000\" ty=\"info\" ti=\"" + ti + "\"" + more + ">" + text + "</msg>\r\n";
}
// Closing line of a session; tests strip it to append lines and then add it back.
const char kEnd[] = "</logsession>\r\n";

int Column(const CLogViewList& v, const std::string& name) {
  // Looks a column up by its display name and gives -1 when there is none, which is how the tests
  // check that an attribute got no column.
  for (int c = 0; c < v.ColumnCount(); ++c)
    if (v.ColumnName(c) == name) return c;
  return -1;
}

std::vector<std::string> ColumnCells(const CLogViewList& v, int column) {
  std::vector<std::string> out;
  // Reads one column of every displayed row, so the result follows any filter that is on.
  for (size_t r = 0; r < v.DisplayedRows(); ++r) out.push_back(v.CellText(r, column));
  return out;
}

void Append(const std::string& path, const std::string& bytes) {
  // The temporary stream appends in binary mode, so CR LF stays as written, and it is flushed and
  // closed at the end of the statement.
  std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

TEST(LogView, ShowsTheCollectorsOutput) {
  SetUserDword("Enable Timesync", 0);
  SlotWriter holder;
  ASSERT_TRUE(holder.Hold());
  const pid_t client = StartClient("Editor", {"levels", "attrs", "exception", "thread", "T2", "2"});
  ASSERT_TRUE(WaitReady(1));
  const pid_t server = StartServer({"-x"});
  Go();
  EXPECT_EQ(WaitExit(client, 60000), std::optional<int>(0));
  if (!WaitExit(server, 60000)) Stop(server);

  CLogViewList v({SessionDir() + "Editor/Session.txt"});
  v.ReloadView();
  // Ten rows: four levels, three from attrs, the exception and the two T2 lines.
  ASSERT_EQ(v.DisplayedRows(), 4u + 3u + 1u + 2u);
  for (size_t r = 0; r < v.DisplayedRows(); ++r) {
    EXPECT_EQ(v.CellText(r, jx::kColSid), "1");
    // The Num column counts from 1 within its session.
    EXPECT_EQ(v.CellText(r, jx::kColNum), std::to_string(r + 1));
    EXPECT_EQ(v.CellText(r, jx::kColApplication), "Editor");
  }
  EXPECT_EQ(ColumnCells(v, jx::kColType),
            (std::vector<std::string>{"info", "warning", "error", "info", "info", "warning", "error", "exception",
                                      "info", "info"}));
  EXPECT_EQ(v.CellText(3, jx::kColText), "five <entities> & 'quotes' \"here\"");
  EXPECT_EQ(v.CellText(7, jx::kColText), "Access violation at address 0x00401000. Write of address 0x00000010");
  EXPECT_EQ(v.CellText(0, jx::kColThreadName), "MainThread");
  EXPECT_EQ(v.CellText(8, jx::kColThreadName), "T2");
  EXPECT_EQ(v.CellText(9, jx::kColText), "T2 1");
  EXPECT_EQ(v.CellText(0, jx::kColModuleName), "Editor");

  // Attributes: the process's on every later message; the message's own.
  const int build = Column(v, "build"), user = Column(v, "user"), ti = Column(v, "_ti"), role = Column(v, "role");
  // Every attribute column comes after the built-in columns.
  ASSERT_GE(build, jx::kBuiltInColumns);
  ASSERT_GE(user, jx::kBuiltInColumns);
  ASSERT_GE(ti, jx::kBuiltInColumns);
  ASSERT_GE(role, jx::kBuiltInColumns);
  // The process's build attribute shows up only on messages from the main thread that follow its
  // <process> line; rows 0 to 3 come before it, and the exception row and the T2 rows have none.
  EXPECT_EQ(ColumnCells(v, build),
            (std::vector<std::string>{"", "", "", "", "1<2", "1<2", "1<2", "", "1<2", "1<2"}));
  EXPECT_EQ(ColumnCells(v, user), (std::vector<std::string>{"", "", "", "", "ann", "", "", "", "", ""}));
  // The message's own attribute named _ti is shown as its own column, apart from the built-in ti.
  EXPECT_EQ(v.CellText(5, ti), "clash");
  EXPECT_EQ(v.CellText(4, role), "main");
  EXPECT_EQ(v.CellText(8, role), "");  // another thread
  // A one-digit hour is padded with a leading space, so every time keeps the same width.
  EXPECT_EQ(v.CellText(5, jx::kColTime).size(), std::string(" 0:00:00.000000000").size());
}

TEST(LogView, RefreshAppendsOnlyNewRows) {
  SetUserDword("Enable Timesync", 0);
  // Runs the collector core in this process, so ProcessJournixMessages writes the session file
  // straight away, with no server process.
  jx::InitCoreRegistryKeys(nullptr);
  ASSERT_TRUE(jx::InitServerCore({1, 0, 0, 0}, nullptr, nullptr, false));
  SlotWriter w;
  ASSERT_TRUE(w.Claim(0, "Editor.exe"));
  w.NameThread(1000, "Main");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.Text(journix::kInfo, "first " + std::to_string(i)));
  jx::ProcessJournixMessages();
  CLogViewList v({SessionDir() + "Editor/Session.txt"});
  // ReloadView returns how many rows are new since the last call, so a second call on an unchanged
  // file gives 0.
  EXPECT_EQ(v.ReloadView(), 3u);
  EXPECT_EQ(v.ReloadView(), 0u);
  ASSERT_TRUE(w.Text(journix::kWarning, "later a"));
  ASSERT_TRUE(w.Text(journix::kError, "later b"));
  jx::ProcessJournixMessages();
  // Only the two new lines are read, and their Num values carry on from 3.
  EXPECT_EQ(v.ReloadView(), 2u);
  EXPECT_EQ(ColumnCells(v, jx::kColText),
            (std::vector<std::string>{"first 0", "first 1", "first 2", "later a", "later b"}));
  EXPECT_EQ(ColumnCells(v, jx::kColNum), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(v.CellText(4, jx::kColThreadName), "Main");
  // The core is shut down here because the next tests must not find it still running.
  jx::ShutdownServerCore();
}

TEST(LogView, HalfWrittenLastLineCountsOnceComplete) {
  const std::string path = qx::test::TestPath("s.txt");
  const std::string line = Msg("0:00:01.000000000", "whole");
  // The file ends 20 bytes into a message line, so only "one" is a whole row.
  qx::test::WriteFile(path, Head("A", "13.12.2026 10:00:00.000000") + Msg("0:00:00.000000000", "one") +
                                line.substr(0, 20));
  CLogViewList v({path});
  EXPECT_EQ(v.ReloadView(), 1u);
  Append(path, line.substr(20, 10));
  // A line still without its end adds no row however much of it is there.
  EXPECT_EQ(v.ReloadView(), 0u);
  Append(path, line.substr(30) + kEnd);
  // Once its CR LF arrives the line counts, exactly once.
  EXPECT_EQ(v.ReloadView(), 1u);
  EXPECT_EQ(ColumnCells(v, jx::kColText), (std::vector<std::string>{"one", "whole"}));
  EXPECT_EQ(v.ReloadView(), 0u);
}

TEST(LogView, HostileLinesKeepTheirCells) {
  const std::string path = qx::test::TestPath("s.txt");
  const std::string longText(5000, 'x');
  // Message text that looks like attributes once unescaped, a 5000-character text, a doubly
  // escaped entity and an attribute value that holds th= must all stay in their own cells.
  qx::test::WriteFile(path, Head("A", "13.12.2026 10:00:00.000000") +
                                Msg("0:00:01.000000000", "th=&quot;0x1&quot; ti=&quot;1:00&quot;") +
                                Msg("0:00:02.000000000", longText) + Msg("0:00:03.000000000", "&amp;lt;") +
                                Msg("0:00:04.000000000", "a", " weird=\"x th=&quot;0x9&quot;\"") + kEnd);
  CLogViewList v({path});
  v.ReloadView();
  ASSERT_EQ(v.DisplayedRows(), 4u);
  EXPECT_EQ(ColumnCells(v, jx::kColText),
            (std::vector<std::string>{"th=\"0x1\" ti=\"1:00\"", longText, "&lt;", "a"}));
  // Thread id comes only from the real th attribute, never from th= inside a text or another
  // attribute's value.
  EXPECT_EQ(ColumnCells(v, jx::kColThreadId), std::vector<std::string>(4, "0x00000001"));
  // Each time is the 10:00 session start plus the message's ti.
  EXPECT_EQ(ColumnCells(v, jx::kColTime),
            (std::vector<std::string>{"10:00:01.000000000", "10:00:02.000000000", "10:00:03.000000000",
                                      "10:00:04.000000000"}));
  // The weird attribute's value is unescaped once, with its quoted th= left as text.
  EXPECT_EQ(v.CellText(3, Column(v, "weird")), "x th=\"0x9\"");
}

TEST(LogView, MessageTimes) {
  struct Case {
    const char* ti;
    int64_t start;
    int sessionBias, viewerBias;
    const char* want;
  } cases[] = {
      {"2:30:00.000000000", 23LL * 3600 * 1000000000, 0, 0, "25:30:00.000000000"},  // past midnight: no wrap
      {"0:00:01.500000", 0, 0, 0, " 0:00:01.500000"},                               // six digits
      {"0:00:00.000000001", 3600LL * 1000000000, 60, 0, " 2:00:00.000000001"},      // written an hour west
      {"bad", 0, 0, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jx::FormatMessageTime(c.ti, c.start, c.sessionBias, c.viewerBias), c.want) << c.ti;
  // Only the time of day is in the result: 23 h in nanoseconds plus 1 microsecond, which is 1000
  // ns.
  EXPECT_EQ(jx::SessionStartNs("13.12.2026 23:00:00.000001"), (23LL * 3600) * 1000000000 + 1000);
}

// The time offset is written with all its bits (older files hold the low
// 32 only, negative as well): every form reads the same rows and times.
TEST(LogView, TimeOffsetInEveryForm) {
  std::vector<std::vector<std::string>> shown;
  // -694965288 is 3600002008 minus 2^32, the same low 32 bits read as signed; the last value
  // overflows 64 bits; every form must show the same rows.
  for (const char* offset : {"3600002008", "-3600002008", "-694965288", "0", "99999999999999999999999"}) {
    const std::string p = qx::test::TestPath("offset.txt");
    qx::test::WriteFile(p, Head("App", "13.12.2026 10:00:00.000000",
                                "<timezone id=\"1\" bias=\"0\" />\r\n<timeoffset offset=\"" + std::string(offset) +
                                    "\" />\r\n") +
                               Msg("0:00:01.000000", "one") + Msg("0:00:02.000000", "two") + kEnd);
    CLogViewList v({p});
    v.ReloadView();
    std::vector<std::string> cells = ColumnCells(v, jx::kColTime);
    for (const auto& t : ColumnCells(v, jx::kColText)) cells.push_back(t);
    shown.push_back(cells);
    // Each pass is compared with the first, so an offset of any form must not change the shown
    // times or the texts.
    EXPECT_EQ(shown.back(), shown.front()) << offset;
  }
  EXPECT_EQ(shown.front(), (std::vector<std::string>{"10:00:01.000000", "10:00:02.000000", "one", "two"}));
}

TEST(LogView, MergeSortsOnDateAndTimeAndKeepsEqualTimesInOrder) {
  const std::string a = qx::test::TestPath("a.txt"), b = qx::test::TestPath("b.txt");
  // a: the evening of the 12th; b: just after midnight, the 13th.
  qx::test::WriteFile(a, Head("A", "12.12.2026 23:00:00.000000") + Msg("0:30:00.000000000", "a1") +
                             Msg("0:30:00.000000000", "a2") + kEnd);
  qx::test::WriteFile(b, Head("B", "13.12.2026 00:10:00.000000") + Msg("0:00:00.000000000", "b1") + kEnd);
  CLogViewList v({b, a});
  bool empty = true;
  // The flag comes back false here, where every row has a time, and true in
  // MergeWithoutTimesStaysUnsorted, where one row has none.
  v.ReloadView(&empty);
  EXPECT_FALSE(empty);
  // a's rows fall at 23:30 on the 12th and b1 at 00:10 on the 13th, so a comes first though b was
  // listed first.
  EXPECT_EQ(ColumnCells(v, jx::kColText), (std::vector<std::string>{"a1", "a2", "b1"}));
  // SIDs follow the order of the paths given: b is 1 and a is 2.
  EXPECT_EQ(ColumnCells(v, jx::kColSid), (std::vector<std::string>{"2", "2", "1"}));
  EXPECT_EQ(ColumnCells(v, jx::kColTime),
            (std::vector<std::string>{"23:30:00.000000000", "23:30:00.000000000", " 0:10:00.000000000"}));

  // Both files grow; a refresh merges the new rows in, equal times in read order.
  std::string at = qx::test::ReadFile(a), bt = qx::test::ReadFile(b);
  // The closing line is cut off so that new lines can be appended as a growing session would.
  at.resize(at.size() - std::string(kEnd).size());
  bt.resize(bt.size() - std::string(kEnd).size());
  qx::test::WriteFile(b, bt + Msg("0:05:00.000000000", "b2") + kEnd);
  qx::test::WriteFile(a, at + Msg("1:15:00.000000000", "a3") + kEnd);
  EXPECT_EQ(v.ReloadView(), 2u);
  // b2 is 00:10 plus 0:05 and a3 is 23:00 plus 1:15, both 00:15 on the 13th; with equal times b2
  // stays first because b is read first.
  EXPECT_EQ(ColumnCells(v, jx::kColText), (std::vector<std::string>{"a1", "a2", "b1", "b2", "a3"}));
  // Num counts per session, so the new rows carry on from each file's own count.
  EXPECT_EQ(ColumnCells(v, jx::kColNum), (std::vector<std::string>{"1", "2", "1", "2", "3"}));
}

TEST(LogView, AttributesOfEveryFileGetColumns) {
  const std::string a = qx::test::TestPath("a.txt"), b = qx::test::TestPath("b.txt");
  qx::test::WriteFile(a, Head("A", "13.12.2026 10:00:00.000000") + "<process id=\"0x00000007\" User=\"x\" />\r\n" +
                             Msg("0:00:01.000000000", "a1") + kEnd);
  qx::test::WriteFile(b, Head("B", "13.12.2026 10:00:00.000000") + "<process id=\"0x00000007\" user=\"y\" />\r\n" +
                             Msg("0:00:02.000000000", "b1", " mine=\"m\"") + kEnd);
  CLogViewList v({a, b});
  v.ReloadView();
  const int user = Column(v, "User");
  ASSERT_GE(user, jx::kBuiltInColumns);
  // Attribute names that differ only in case share one column, named as first met, here "User"
  // from file a.
  EXPECT_EQ(Column(v, "user"), -1);  // one column for both spellings
  EXPECT_EQ(ColumnCells(v, user), (std::vector<std::string>{"x", "y"}));
  // A file without an attribute shows an empty cell in that attribute's column.
  EXPECT_EQ(ColumnCells(v, Column(v, "mine")), (std::vector<std::string>{"", "m"}));
  EXPECT_EQ(ColumnCells(v, jx::kColApplication), (std::vector<std::string>{"A", "B"}));
}

TEST(LogView, MergeWithoutTimesStaysUnsorted) {
  const std::string a = qx::test::TestPath("a.txt"), b = qx::test::TestPath("b.txt");
  qx::test::WriteFile(a, Head("A", "13.12.2026 10:00:00.000000") + Msg("0:00:09.000000000", "a1") + kEnd);
  // This message has no ti, so the merge cannot order by time.
  qx::test::WriteFile(b, Head("B", "13.12.2026 10:00:00.000000") +
                             "<msg th=\"0x1\" md=\"0x2\" ty=\"info\">no time</msg>\r\n" + kEnd);
  CLogViewList v({a, b});
  bool empty = false;
  v.ReloadView(&empty);
  // The flag is set because a row has no time, and the rows stay in the order the files were
  // given.
  EXPECT_TRUE(empty);
  EXPECT_EQ(ColumnCells(v, jx::kColText), (std::vector<std::string>{"a1", "no time"}));
}

TEST(LogView, FilterOperators) {
  using jx::FilterOp;
  struct Case {
    FilterOp op;
    bool caseSensitive;
    const char* value;
    const char* cell;
    bool want;
  } cases[] = {
      {FilterOp::Equal, false, "ERROR", "error", true},
      {FilterOp::Equal, true, "ERROR", "error", false},
      {FilterOp::Ends, false, "ab", "abab", true},
      {FilterOp::Begins, false, "ab", "cab", false},
      {FilterOp::Begins, false, "Ca", "cab", true},
      {FilterOp::Contains, false, "B", "cab", true},
      {FilterOp::Contains, true, "B", "cab", false},
      {FilterOp::Equal, false, "", "", true},
      {FilterOp::Equal, false, "", "x", false},
      {FilterOp::Contains, false, "", "x", true},
      {FilterOp::Ends, false, "", "x", true},
  };
  for (const auto& c : cases) {
    jx::ViewFilter f{jx::kColType, c.caseSensitive, c.op, c.value};
    EXPECT_EQ(jx::FilterMatches(f, c.cell), c.want) << jx::FilterOpText(c.op) << " '" << c.value << "' on '" << c.cell << "'";
  }

  const std::string path = qx::test::TestPath("s.txt");
  qx::test::WriteFile(path, Head("A", "13.12.2026 10:00:00.000000") + Msg("0:00:01.000000000", "one") +
                                "<msg th=\"0x1\" md=\"0x2\" ty=\"error\" ti=\"0:00:02.000000000\">two</msg>\r\n" +
                                Msg("0:00:03.000000000", "three") + kEnd);
  CLogViewList v({path});
  v.ReloadView();
  // The filter matches ERROR against the type "error" because case is ignored.
  v.ApplyFilter({jx::kColType, false, FilterOp::Equal, "ERROR"});
  // The title names the column, the operator text and the quoted value.
  EXPECT_EQ(v.Title(), "Filtered Sessions View (Type is equal to \"ERROR\")");
  EXPECT_EQ(ColumnCells(v, jx::kColText), (std::vector<std::string>{"two"}));
  // The filter stays on across a refresh.
  std::string t = qx::test::ReadFile(path);
  t.resize(t.size() - std::string(kEnd).size());
  qx::test::WriteFile(path, t + "<msg th=\"0x1\" md=\"0x2\" ty=\"error\" ti=\"0:00:04.000000000\">four</msg>\r\n" + kEnd);
  // Lines appended while the filter is on are filtered as they are read.
  v.ReloadView();
  EXPECT_EQ(ColumnCells(v, jx::kColText), (std::vector<std::string>{"two", "four"}));
  v.ClearFilter();
  EXPECT_EQ(v.Title(), "Selected Sessions View");
  // Clearing the filter shows all four rows again, including the one read while it was on.
  EXPECT_EQ(v.DisplayedRows(), 4u);
}

// Find looks in the Message Text as shown (unescaped once), never in the
// attributes, from the start row on in either direction, with or without
// case; an empty text matches the start row.
TEST(LogView, FindLooksInTheShownMessageText) {
  const std::string path = qx::test::TestPath("find.txt");
  // Row 1 shows "a &lt; b" and row 2 "x < y"; row 4 has "error" only in an attribute, and row 5 is
  // a netmsg.
  qx::test::WriteFile(path, Head("A", "13.12.2026 10:00:00.000000") + Msg("0:00:01.000000000", "an Error here") +
                                Msg("0:00:02.000000000", "a &amp;lt; b") + Msg("0:00:03.000000000", "x &lt; y") +
                                Msg("0:00:04.000000000", "ERROR two") +
                                Msg("0:00:05.000000000", "plain", " user=\"error\"") +
                                "<netmsg th=\"0x1\" md=\"0x2\" ty=\"info\" ti=\"0:00:06.000000000\" fn=\"7\" "
                                "ind=\"1\">net Error</netmsg>\r\n" +
                                Msg("0:00:07.000000000", "last") + kEnd);
  CLogViewList v({path});
  v.ReloadView();
  ASSERT_EQ(v.DisplayedRows(), 7u);
  struct Case {
    long start;
    bool forward;
    const char* text;
    bool caseSensitive;
    long want;
  } cases[] = {
      {0, true, "error", false, 0},   {1, true, "error", false, 3},   {4, true, "error", false, 5},
      {6, true, "error", false, -1},  {6, false, "error", false, 5},  {2, false, "error", false, 0},
      {0, true, "Error", true, 0},    {1, true, "Error", true, 5},    {6, false, "ERROR", true, 3},
      {0, true, "&lt;", false, 1},    {0, true, "<", false, 2},       {0, true, "&amp;", false, -1},
      {0, true, "x < y", true, 2},    {0, true, "user", false, -1},   {0, true, "ty=", false, -1},
      {3, true, "", false, 3},        {-1, false, "error", false, -1}, {7, false, "last", false, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(v.FindText(c.start, c.forward, c.text, c.caseSensitive), c.want)
        << c.start << (c.forward ? " forward " : " backward ") << c.text << (c.caseSensitive ? " (case)" : "");
  // With a filter on, only the filtered rows are visited, by their place
  // among them.
  v.ApplyFilter({jx::kColText, false, jx::FilterOp::Contains, "r"});
  ASSERT_EQ(ColumnCells(v, jx::kColText), (std::vector<std::string>{"an Error here", "ERROR two", "net Error"}));
  // Searching back from filtered index 2 finds "ERROR two" at index 1.
  EXPECT_EQ(v.FindText(2, false, "two", false), 1);
  EXPECT_EQ(v.FindText(0, true, "last", false), -1);
}

// The first row from `start` whose shown Message Text holds `text`, found
// the plain way, one cell at a time.
long FindByCells(const CLogViewList& v, long start, bool forward, std::string text, bool caseSensitive) {
  auto lower = [](std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (!caseSensitive) text = lower(text);
  // A start outside 0 to rows minus 1 never enters the loop and gives -1, as FindText must.
  for (long r = start; r >= 0 && r < static_cast<long>(v.DisplayedRows()); r += forward ? 1 : -1) {
    const std::string cell = v.CellText(static_cast<size_t>(r), jx::kColText);
    if ((caseSensitive ? cell : lower(cell)).find(text) != std::string::npos) return r;
  }
  return -1;
}

// Find on one session searches its bytes as a block: every text, from
// every row, both ways, with and without case, in one go and a few rows
// per part, finds the row a look at each shown cell finds. The lines hold
// the text in attributes only, split by entities, made of character
// references, at a line's very end, across a line break, and between rows.
TEST(LogView, FindGivesTheRowsACellByCellLookGives) {
  const std::string path = qx::test::TestPath("find-table.txt");
  const std::string pad(40, '.');
  // Texts that must not match: "er&amp;ror", which shows as "er&ror"; "error" split across a line
  // break or between the "err" and "or" rows; and words found only in attributes or the thread
  // line. "&#69;rror" must match as a character reference.
  std::string text = Head("A", "13.12.2026 10:00:00.000000") + Msg("0:00:01.000000000", "an Error here" + pad) +
                     Msg("0:00:02.000000000", "er&amp;ror a &amp;lt; b") +
                     "<thread id=\"0x00000001\" name=\"error thread\" />\r\n" +
                     Msg("0:00:03.000000000", "&#69;rror by reference&#9;tab") +
                     Msg("0:00:04.000000000", pad + "ERROR") + Msg("0:00:05.000000000", "plain", " user=\"error\"") +
                     "<netmsg th=\"0x1\" md=\"0x2\" ty=\"info\" ti=\"0:00:06.000000000\" fn=\"7\" "
                     "ind=\"1\">net Error\xc3\xbc</netmsg>\r\n" +
                     Msg("0:00:07.000000000", "frame 12 of" + pad + "err") +
                     Msg("0:00:08.000000000", "or frame 120 of") +
                     "<exception th=\"0x2\" md=\"0x0\" ti=\"0:00:09.000000\">Ex error</exception>\r\n";
  // Every seventh of the 40 rows, i = 0, 7 and so on up to 35, gets " error", six rows in all.
  for (int i = 0; i < 40; ++i) text += Msg("0:00:10.000000000", "row " + std::to_string(i) + (i % 7 ? "" : " error"));
  qx::test::WriteFile(path, text + Msg("0:00:11.000000000", "last err") + kEnd);
  CLogViewList v({path});
  v.ReloadView();
  const long n = static_cast<long>(v.DisplayedRows());
  // Nine rows before the loop (the thread line makes none), forty from it and the last row give
  // 50.
  ASSERT_EQ(n, 50);
  const char* texts[] = {"error", "Error", "ERROR", "e", "rror", "err\r\n<msg", "frame 12 of", "frame 120", "info",
                         "ty=", "amp", "&", "#", "69", "\t", "\xc3\xbc", "E", "row 3", "last err", "thread", ".. ERR",
                         "r by r", "x", "0x"};
  for (const char* t : texts)
    for (bool cs : {false, true})
      for (bool fwd : {true, false})
        for (long start = -1; start <= n; ++start) {
          const long want = FindByCells(v, start, fwd, t, cs);
          ASSERT_EQ(v.FindText(start, fwd, t, cs), want)
              << "\"" << t << "\" from " << start << (fwd ? " forward" : " backward") << (cs ? " (case)" : "");
          for (long part : {1L, 3L}) {
            // Each search is repeated in steps of 1 and 3 rows at a time; FindTextPart is called
            // until done, and must give the same row.
            CLogViewList::FindState s{start};
            while (!s.done) v.FindTextPart(s, fwd, t, cs, part);
            ASSERT_EQ(s.found, want) << "\"" << t << "\" from " << start << " in parts of " << part;
          }
        }
}

// The bytes of a large session are searched through a 256 KB buffer: a
// text, or a character reference, cut by the buffer's end is found all
// the same, both ways.
TEST(LogView, FindSeesATextCutByTheReadingBuffer) {
  const std::string ti = "0:00:01.000000000";
  // startTag is the length of a message line up to the end of its opening tag, which is where the
  // text begins.
  const size_t startTag = Msg(ti, "").size() - std::string("</msg>\r\n").size();
  // The second needle spells its first letter as a character reference, which must also be found
  // across the cut.
  for (const std::string content : {"NeedleX", "&#78;eedleX"}) {
    for (int shift = -9; shift <= 2; ++shift) {
      std::string text = Head("A", "13.12.2026 10:00:00.000000");
      // 256u << 10 is 262144; boundary is that much past the header, plus a shift of -9 to 2, so
      // the cut lands just before, on or after the needle's start.
      const size_t boundary = text.size() + (256u << 10) + static_cast<size_t>(shift);
      long row = 0;
      // 100-dot rows are added until fewer than 300 bytes remain; row ends as the needle row's
      // index.
      for (; text.size() + 300 < boundary; ++row) text += Msg(ti, std::string(100, '.'));
      // The dots are sized so that the needle starts exactly at boundary, which the next assertion
      // checks.
      text += Msg(ti, std::string(boundary - text.size() - startTag, '.') + content + " after");
      for (int i = 0; i < 50; ++i) text += Msg(ti, std::string(100, '.'));
      ASSERT_EQ(text.find(content), boundary);
      const std::string path = qx::test::TestPath("cut.txt");
      qx::test::WriteFile(path, text + kEnd);
      CLogViewList v({path});
      v.ReloadView();
      const long last = static_cast<long>(v.DisplayedRows()) - 1;
      // Forward from the first row, backward from the last row and case-sensitive, all three must
      // find the one needle row.
      EXPECT_EQ(v.FindText(0, true, "needlex", false), row) << content << " " << shift;
      EXPECT_EQ(v.FindText(last, false, "needlex", false), row) << content << " " << shift;
      EXPECT_EQ(v.FindText(0, true, "NeedleX", true), row) << content << " " << shift;
    }
  }
}

// A view read a part at a time (as a large session is) has the rows of
// one read in one go, in the same order: sessions merged with equal times,
// new lines met while a filter is on.
TEST(LogView, ReadingInPartsGivesTheRowsOfOneRead) {
  const std::string a = qx::test::TestPath("pa.txt"), b = qx::test::TestPath("pb.txt");
  std::string at = Head("A", "13.12.2026 10:00:00.000000"), bt = Head("B", "13.12.2026 10:00:00.000000");
  // Larger than the reading buffer, so that each file takes several parts.
  const std::string pad(60, '.');
  for (int i = 0; i < 2200; ++i) {
    char ti[32];
    // i / 4 gives the seconds, so four rows share each time; i = 245 gives 61 seconds, 0:01:01,
    // and the two files' times tie row for row.
    std::snprintf(ti, sizeof ti, "0:%02d:%02d.000000000", i / 4 / 60, i / 4 % 60);
    // a keeps every third row and b every second; every fifth row of b adds a tag attribute, which
    // makes an extra column.
    at += Msg(ti, "a" + std::to_string(i) + pad + (i % 3 ? "" : " keep"));
    bt += Msg(ti, "b" + std::to_string(i) + pad + (i % 2 ? "" : " keep"), i % 5 ? "" : " tag=\"t\"");
  }
  qx::test::WriteFile(a, at + kEnd);
  qx::test::WriteFile(b, bt + kEnd);
  // Flattens every cell from SID on, attribute columns included, so order, numbering and columns
  // are all compared.
  auto all = [](const CLogViewList& v) {
    std::vector<std::string> out;
    for (size_t r = 0; r < v.DisplayedRows(); ++r)
      for (int c = jx::kColSid; c < v.ColumnCount(); ++c) out.push_back(v.CellText(r, c));
    return out;
  };
  const jx::ViewFilter keep{jx::kColText, false, jx::FilterOp::Contains, "keep"};
  struct Case {
    std::vector<std::string> paths;
    bool filtered;
  } cases[] = {{{a, b}, false}, {{b, a}, false}, {{a, b}, true}, {{a}, true}, {{a}, false}};
  for (const auto& c : cases) {
    CLogViewList whole(c.paths);
    whole.ReloadView();
    // The whole view is filtered after its read, while each part-read view is filtered before its
    // first read, so new lines meet the filter already on.
    if (c.filtered) whole.ApplyFilter(keep);
    // A budget of 1 and one of 200000 both need at least two reads, each continued while
    // ReadPending is true.
    for (uint64_t budget : {1u, 200000u}) {
      CLogViewList p(c.paths);
      if (c.filtered) p.ApplyFilter(keep);
      int reads = 0;
      do ++reads, p.ReloadView(nullptr, budget);
      while (p.ReadPending());
      EXPECT_GE(reads, 2);
      EXPECT_EQ(all(p), all(whole)) << c.paths.size() << " files, budget " << budget << (c.filtered ? ", filtered" : "");
    }
  }
}

}  // namespace

// Every cell of every kind of row, read from its line and from what the
// lines before it defined: line ends with and without CR, escapes, a thread
// named after a row that uses it, a second header and time zone. A file cut
// short afterwards shows empty cells instead of failing.
TEST(LogView, CellsComeFromTheLineAndWhatCameBeforeIt) {
  const std::string path = qx::test::TestPath("cells.txt");
  const std::string start1 = "13.12.2026 10:00:00.000000", start2 = "13.12.2026 11:00:00.000000";
  // The module line and the netmsg line end in LF only; thread 2 is named after the netmsg row
  // that uses it, and a second time zone and header follow.
  qx::test::WriteFile(
      path,
      "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000004\" errs=\"0000000000\" />\r\n"
      "<timezone id=\"1\" bias=\"0\" />\r\n"
      "<header app=\"A&amp;B\" dir=\"/opt\" id=\"0x00000007\" start=\"" + start1 +
          "\" desc=\"d\" tname=\"\" mname=\"\" pname=\"\" />\r\n"
          "<thread id=\"0x00000001\" name=\"Main &quot;1&quot;\" />\r\n"
          "<module handle=\"0x00400000\" size=\"4096\" name=\"Ed\" dir=\"/opt/ed\" />\n"
          "<funct id=\"0x00000010\" name=\"ns::F\" />\r\n"
          "<msg th=\"0x00000001\" md=\"0x00400000\" ty=\"info\" ti=\"0:00:01.000000\">a &lt;b&gt;&#9;c</msg>\r\n"
          "<netmsg th=\"0x00000002\" md=\"0x00400000\" fn=\"0x00000010\" ind=\"0x00000001\" ty=\"functionenter\" "
          "ti=\"0:00:02.000000\"></msg>\n"
          "<thread id=\"0x00000002\" name=\"Late\" />\r\n"
          "<exception th=\"0x00000002\" md=\"0x00000000\" ti=\"0:00:03.000000\" ec=\"0xc0000094\" ef=\"0x00000000\" "
          "ea=\"0x00401000\">Integer operation division by zero. At address 0x00401000</exception>\r\n"
          "<timezone id=\"1\" bias=\"-60\" />\r\n"
          "<header app=\"Second\" dir=\"/opt\" id=\"0x00000008\" start=\"" + start2 +
          "\" desc=\"\" tname=\"T\" mname=\"M\" pname=\"\" />\r\n"
          "<msg th=\"0x00000001\" md=\"0x00400000\" ty=\"warning\" ti=\"0:00:04.000000\">after</msg>\r\n" + kEnd);
  CLogViewList v({path});
  ASSERT_EQ(v.ReloadView(), 4u);
  // No file line carries an extra attribute, so only the built-in columns exist.
  ASSERT_EQ(v.ColumnCount(), jx::kBuiltInColumns);
  // SID to Description, one row a line.
  const std::vector<std::vector<std::string>> want = {
      {"1", "1", "10:00:01.000000", "info", "a <b>\tc", "", "", "", "0x00000001", "0x00400000", "Main \"1\"", "Ed",
       "/opt/ed", "4096", start1, "A&B", "0x00000007", "", "", "d"},
      {"1", "2", "10:00:02.000000", "functionenter", "", "0x00000010", "ns::F", "0x00000001", "0x00000002",
       "0x00400000", "", "Ed", "/opt/ed", "4096", start1, "A&B", "0x00000007", "", "", "d"},
      {"1", "3", "10:00:03.000000", "exception", "Integer operation division by zero. At address 0x00401000", "", "",
       "", "0x00000002", "0x00000000", "Late", "", "", "", start1, "A&B", "0x00000007", "", "", "d"},
      {"1", "4", "10:00:04.000000", "warning", "after", "", "", "", "0x00000001", "0x00400000", "Main \"1\"", "Ed",
       "/opt/ed", "4096", start2, "Second", "0x00000008", "T", "M", ""},
  };
  for (size_t r = 0; r < want.size(); ++r)
    for (int c = jx::kColSid; c < jx::kBuiltInColumns; ++c)
      EXPECT_EQ(v.CellText(r, c), want[r][static_cast<size_t>(c - jx::kColSid)]) << "row " << r << " " << v.ColumnName(c);

  // Emptying the file after the read shows that cells are read from it on demand: they become
  // empty and the filter matches nothing, without any failure.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(v.CellText(3, jx::kColText), "");
  EXPECT_EQ(v.CellText(0, jx::kColThreadName), "");
  v.ApplyFilter({jx::kColText, false, jx::FilterOp::Contains, "a"});
  EXPECT_EQ(v.DisplayedRows(), 0u);
}

TEST(LogView, EmptyFileThenItsFirstLines) {
  const std::string path = qx::test::TestPath("empty.txt");
  qx::test::WriteFile(path, "");
  CLogViewList v({path});
  // An empty file gives no rows, and a cell asked for past the end is empty.
  EXPECT_EQ(v.ReloadView(), 0u);
  EXPECT_EQ(v.DisplayedRows(), 0u);
  EXPECT_EQ(v.CellText(0, jx::kColText), "");
  // No closing line is added; the header and a whole message line are enough for the row, with the
  // header's app name.
  Append(path, Head("A", "13.12.2026 10:00:00.000000") + Msg("0:00:01.000000000", "first"));
  EXPECT_EQ(v.ReloadView(), 1u);
  EXPECT_EQ(ColumnCells(v, jx::kColText), std::vector<std::string>{"first"});
  EXPECT_EQ(ColumnCells(v, jx::kColApplication), std::vector<std::string>{"A"});
}
