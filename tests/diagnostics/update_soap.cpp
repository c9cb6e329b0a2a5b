#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diagnostics/update/soap_client.h"
#include "tests/support/test_env.h"
#include "tests/support/update/scripted_http.h"

using namespace qx::update;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::UpdateAnswer;
using qx::test::WriteFile;

namespace {

const char* kFault =
    "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring>broken</faultstring>"
    "</soap:Fault></soap:Body></soap:Envelope>";

}  // namespace

TEST(UpdateSoap, Answers) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  http.SetSoap("new", UpdateAnswer("<HasNew>true</HasNew><URL>http://h/p.zip</URL><CRC>AAECAw==</CRC>"
                             "<Error/><Version>2.0</Version><Status>0</Status>"));
  http.SetSoap("uptodate", UpdateAnswer("<HasNew>false</HasNew><URL/><Status>0</Status>"));
  http.SetSoap("status3", UpdateAnswer("<HasNew>false</HasNew><Status>3</Status>"));
  http.SetSoap("noresult", UpdateAnswer("").replace(UpdateAnswer("").find("<CheckForUpdateResult>"), 45, ""));
  http.SetSoap("fault", kFault, 500);
  http.SetSoap("malformed", "<soap:Envelope><soap:Body>");
  http.SetSoap("html200", "<html><body>hello</body></html>");
  http.SetSoap("notfound", "", 404);
  http.SetSoap("huge", UpdateAnswer("<HasNew>false</HasNew><Desc>" + std::string(2 << 20, 'x') + "</Desc>"));

  struct Case {
    const char* name;
    int outcome;  // 1 answer, 0 no answer object, -1 error
    bool hasNew;
    int status;
  } cases[] = {
      {"new", 1, true, 0},       {"uptodate", 1, false, 0}, {"status3", 1, false, 3},
      {"noresult", 0, false, 0}, {"fault", -1, false, 0},   {"malformed", -1, false, 0},
      {"html200", -1, false, 0}, {"notfound", -1, false, 0}, {"huge", -1, false, 0},
  };
  for (const Case& c : cases) {
    UpdateDetails d;
    qx::Error err;
    const bool answered =
        CheckForUpdate(http.Url(std::string("/soap/") + c.name), "1.0.0.0", "Quellix", "", {}, &d, &err);
    const int outcome = answered ? 1 : err.Empty() ? 0 : -1;
    EXPECT_EQ(outcome, c.outcome) << c.name;
    if (outcome == 1) {
      EXPECT_EQ(d.HasNew, c.hasNew) << c.name;
      EXPECT_EQ(d.Status, c.status) << c.name;
      EXPECT_FALSE(d.FromHttps);
    }
  }
  UpdateDetails d;
  ASSERT_TRUE(CheckForUpdate(http.Url("/soap/new"), "1", "Quellix", "", {}, &d));
  EXPECT_EQ(d.URL, "http://h/p.zip");
  EXPECT_EQ(d.CRC, (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(d.Version, "2.0");
}

TEST(UpdateSoap, NoServerIsAnError) {
  UpdateDetails d;
  qx::Error refused, notHttp;
  EXPECT_FALSE(CheckForUpdate("http://127.0.0.1:1/x", "1", "Quellix", "", {}, &d, &refused));
  EXPECT_EQ(refused.Message().rfind("HTTP error: ", 0), 0u) << refused.Message();
  EXPECT_FALSE(CheckForUpdate("ftp://127.0.0.1/x", "1", "Quellix", "", {}, &d, &notHttp));
  EXPECT_EQ(notHttp.Message(), "service address is not http or https: ftp://127.0.0.1/x");
}

TEST(UpdateSoap, RequestIsValidXmlWithHeaderAndEscapedNames) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  http.SetSoap("x", UpdateAnswer("<HasNew>false</HasNew><Status>0</Status>"));
  const std::string app = TestPath("app");
  ::mkdir(app.c_str(), 0700);
  ASSERT_TRUE(WriteFile(app + "/a&b<c>.bin", "abc"));
  ASSERT_TRUE(WriteFile(app + "/empty", ""));
  ArrayOfFileDetails files;
  BuildClientFiles(app, {"%APPPATH%\\a&b<c>.bin", "", "empty", "missing.txt", "%unknown%\\x"}, &files);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_TRUE(files[0].Exists);
  EXPECT_EQ(files[0].CRC, "6382179");
  EXPECT_EQ(files[0].FileName, "%APPPATH%\\a&b<c>.bin");
  EXPECT_FALSE(files[1].Exists);
  EXPECT_EQ(files[1].CRC, "0");
  EXPECT_TRUE(files[2].Exists);
  EXPECT_EQ(files[2].CRC, "0");
  EXPECT_FALSE(files[3].Exists);
  EXPECT_FALSE(files[4].Exists);

  UpdateDetails d;
  ASSERT_TRUE(CheckForUpdate(http.Url("/soap/x"), "2.1.3.0", "Quellix", "u&1", files, &d));
  const std::string headers = http.LastHeaders();
  EXPECT_NE(headers.find("SOAPAction: \"http://update.corvane.com/UpdateServer/CheckForUpdate\""),
            std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Type: text/xml; charset=utf-8"), std::string::npos);
  const std::string body = http.LastBody();
  WriteFile(TestPath("req.xml"), body);
  std::string out;
  EXPECT_EQ(qx::test::RunCapture("xmllint --noout " + TestPath("req.xml"), &out), 0) << out;
  EXPECT_NE(body.find("<FileName>%APPPATH%\\a&amp;b&lt;c&gt;.bin</FileName>"), std::string::npos) << body;
  EXPECT_NE(body.find("<aUserID>u&amp;1</aUserID>"), std::string::npos);
  EXPECT_NE(body.find("<aVersion>2.1.3.0</aVersion><aApp>Quellix</aApp>"), std::string::npos);
  // One FileDetails per line: five records, each opening its own line.
  size_t lines = 0;
  for (size_t at = body.find("\r\n<FileDetails>"); at != std::string::npos;
       at = body.find("\r\n<FileDetails>", at + 1))
    ++lines;
  EXPECT_EQ(lines, 5u);
  EXPECT_NE(body.find("<FileDetailsVer>1</FileDetailsVer><Created>"), std::string::npos);
  EXPECT_NE(body.find("<Exists>true</Exists><EncodedFileName></EncodedFileName><Modified>"), std::string::npos);
}

TEST(UpdateSoap, EmptyListStillCalls) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  http.SetSoap("x", UpdateAnswer("<HasNew>false</HasNew><Status>0</Status>"));
  ArrayOfFileDetails files;
  BuildClientFiles(TestPath(""), {}, &files);
  EXPECT_TRUE(files.empty());
  UpdateDetails d;
  EXPECT_TRUE(CheckForUpdate(http.Url("/soap/x"), "1", "Quellix", "", files, &d));
  EXPECT_NE(http.LastBody().find("<ClientFiles/>"), std::string::npos) << http.LastBody();
}
