// The PC information rendered as text for the preview page.
#include <gtest/gtest.h>

#include "journixserver/zocl.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

// Writes the XML, converts it and returns whatever the converter left in the output file, which is
// empty when it wrote nothing.
std::string Render(const std::string& xml) {
  const std::string in = TestPath("pc.xml"), out = TestPath("pc.txt");
  EXPECT_TRUE(WriteFile(in, xml));
  ZoCL::ConvertPCInfoXMLToText(in, out);
  return ReadFile(out);
}

TEST(PCInfoText, FiveLineExampleByteForByte) {
  // Lines end in CRLF and each level indents two more spaces. 536870912 bytes is 512 × 1024 ×
  // 1024, shown as 512.00MB under the label Physical Memory.
  EXPECT_EQ(Render("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BugReport>\n  <UserSystem>\n"
                   "    <PhysicalMemory>536870912</PhysicalMemory>\n  </UserSystem>\n</BugReport>\n"),
            "BugReport {\r\n  UserSystem {\r\n    Physical Memory=512.00MB\r\n  }\r\n}\r\n");
}

TEST(PCInfoText, ValuesByKind) {
  struct Case {
    const char* name;
    const char* value;
    const char* text;
  };
  // Size names scale by 1024 and show two decimals and a unit: 1023 stays 1023.00, while 1024
  // becomes 1.00KB. An unparsable size gives 0.00, numeric names keep only their leading digits,
  // and an empty value gives 0. Text names are quoted, and names missing from the table are copied
  // as given.
  const Case cases[] = {
      {"PhysicalMemory", "1023", "1023.00"},
      {"PhysicalMemory", "1024", "1.00KB"},
      {"physicalmemory", "1073741824", "1.00GB"},  // names match in any case
      {"PageFile", "1099511627776", "1.00TB"},
      {"Virtual", "junk", "0.00"},
      {"DiskName", "/home", "\"/home\""},
      {"iCountry", "44", "44"},
      {"iCountry", "44abc", "44"},
      {"TimeBias", "-60", "-60"},
      {"NumberOfFreeClusters", "3000000000", "3000000000"},
      {"SectorsPerCluster", "", "0"},
      {"OSName", "Debian GNU/Linux 12", "Debian GNU/Linux 12"},  // not in the table: as it is
      {"UserName", "Jürgen", "\"Jürgen\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(ZoCL::FormatPCInfoValue(c.value, c.name), c.text);
  }
  // Labels match without regard to case, and an unknown name comes back unchanged.
  EXPECT_EQ(ZoCL::GetPCInfoLabel("diskname"), "Disk Name");
  EXPECT_EQ(ZoCL::GetPCInfoLabel("Device"), "Device");
}

TEST(PCInfoText, AttributesChildrenAndTextNodes) {
  // Attributes go in parentheses under their labels. An element with no child elements prints on
  // one line and its text is dropped, comments are skipped, and an empty element prints as Name=.
  EXPECT_EQ(Render("<BugReport InfoFileName=\"a.xml\" Application=\"Tool\">"
                   "<ApplicationPath>/opt/t</ApplicationPath>"
                   "<DiskDrives><DiskDrive DiskName=\"/\" SectorsPerCluster=\"8\">ignored text</DiskDrive>"
                   "<!-- comment --></DiskDrives>"
                   "<Empty/></BugReport>"),
            "BugReport (Information File Name=\"a.xml\", Application Name=\"Tool\") {\r\n"
            "  Application Path=\"/opt/t\"\r\n"
            "  DiskDrives {\r\n"
            "    DiskDrive (Disk Name=\"/\", Sectors Per Cluster=8)\r\n"
            "  }\r\n"
            "  Empty=\r\n"
            "}\r\n");
}

TEST(PCInfoText, BadOrMissingFiles) {
  qx::test::MessageCapture boxes;
  const std::string in = TestPath("bad.xml"), out = TestPath("bad.txt");
  ASSERT_TRUE(WriteFile(in, "<BugReport><x></BugReport>"));
  ZoCL::ConvertPCInfoXMLToText(in, out);
  ASSERT_EQ(boxes.Count(), 1u);
  // The message text is pinned exactly, spelling included, and the output file stays empty.
  EXPECT_EQ(boxes.Boxes()[0].text, "The XML file " + in + " has inproper format");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
  EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Error);
  EXPECT_EQ(ReadFile(out), "");
  // A file that is not there: nothing written, nothing shown.
  ZoCL::ConvertPCInfoXMLToText(TestPath("none.xml"), out);
  // A missing input is silent, so the box count stays at one.
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(ReadFile(out), "");
}

}  // namespace
