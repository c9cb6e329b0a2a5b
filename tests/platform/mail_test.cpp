// The mail layer's drop files, read back by Python's email package.
#include "platform/mail/mail.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace qx::test {
namespace {

TEST(Mail, DropFileCarriesNonAsciiTextsAndExactBytes) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += bytes;
  ASSERT_TRUE(WriteFile(TestPath("data.bin"), bytes));
  ASSERT_TRUE(WriteFile(TestPath("empty"), ""));
  mail::Message m;
  m.to = "support@example.com";
  m.from = "me@example.org";
  m.subject = "Grüße\r\nBcc: evil@example.com";  // a line break never starts a header
  m.body = "Zeile 1\nZeile 2 ✓\n";
  m.attachments = {{TestPath("data.bin"), "Daten ä \"1\".bin"}, {TestPath("empty"), "empty"}};
  std::string file;
  ASSERT_EQ(mail::Send(m, true, &file), mail::kSuccess);
  const std::string script = TestPath("read.py");
  ASSERT_TRUE(WriteFile(script, R"(import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print(repr(m['To']), repr(m['From']), repr(m['Subject']), repr(m['Bcc']), m['X-Show-Before-Send'])
print(repr(m.get_body(('plain',)).get_content()))
for p in m.iter_attachments():
    d = p.get_content()
    print(repr(p.get_filename()), len(d), d == open(sys.argv[2], 'rb').read() if len(d) else 'empty')
)"));
  std::string out;
  ASSERT_EQ(RunCapture("python3 '" + script + "' '" + file + "' '" + TestPath("data.bin") + "'", &out), 0) << out;
  EXPECT_EQ(out,
            "'support@example.com' 'me@example.org' 'Grüße  Bcc: evil@example.com' None yes\n"
            "'Zeile 1\\r\\nZeile 2 ✓\\r\\n'\n"  // text lines end in CR LF
            "'Daten ä \"1\".bin' 512 True\n"
            "'empty' 0 empty\n");
}

TEST(Mail, MissingAttachmentAndAddresses) {
  mail::Message m;
  m.to = "a@b.c";
  m.attachments = {{TestPath("none"), "none"}};
  EXPECT_EQ(mail::Send(m, false), mail::kAttachmentNotFound);
  struct Case {
    const char* address;
    bool ok;
  };
  const Case cases[] = {{"a@b.c", true},        {"first.last+tag@example.co.uk", true}, {"", false},
                        {"plain", false},       {"@b.c", false},                        {"a@", false},
                        {"a b@c.d", false},     {"a@b.c\r\nBcc: x@y", false},           {"a@b@c", false},
                        {"<a@b.c>", false}};
  for (const Case& c : cases) EXPECT_EQ(mail::ResolveAddress(c.address), c.ok) << c.address;
}

}  // namespace
}  // namespace qx::test
