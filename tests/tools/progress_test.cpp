// What the set-up scripts print while they work (scripts/progress.sh): each
// step as it starts, the command's lines, a line after a silence, and the
// command's exit status handed on to a `set -e` script, as CI reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_env.h"

using qx::test::ReadFile;
using qx::test::RunCapture;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

struct Ran {
  int rc;
  std::string out;
};

// A script as the set-up scripts are written, heartbeat after 1 s of silence.
Ran RunScript(const std::string& body) {
  const std::string script = TestPath("script.sh");
  WriteFile(script, "set -euo pipefail\nsource '" QX_SOURCE_DIR "/scripts/progress.sh'\n" + body);
  Ran r;
  // A terminal's input: the steps' commands never wait on it.
  r.rc = RunCapture("echo yes | QX_HEARTBEAT_S=1 bash '" + script + "' 2>&1", &r.out);
  return r;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(SetUpScripts, StepsHeartbeatsAndStatus) {
  struct Case {
    const char* name;
    const char* body;
    int rc;
    std::vector<std::string> shown;   // in this order
    std::vector<std::string> hidden;  // not in the terminal
    bool heartbeat;
  };
  const std::string log = TestPath("quiet.log");
  const std::vector<Case> cases = {
      {"a failing step ends the script with its status",
       "qx_step 'Build: here'\n"
       "qx_watch build -- bash -c 'read x || echo no-input; echo first; printf partial; sleep 3; echo \" end\"; exit 3'\n"
       "echo after\n",
       3,
       {"==> Build: here (at 0 min 0", "no-input\nfirst\n", "    ... build: still at work (", "partial end\n"},
       {"after"},
       true},
      {"a quiet step writes its log; the script goes on",
       "qx_watch configure --log '" "LOG" "' -- bash -c 'echo hidden'\n"
       "echo after\n",
       0,
       {"after\n"},
       {"hidden"},
       false},
      {"a quiet step that fails shows its log's end",
       "qx_watch configure --log '" "LOG" "' -- bash -c 'echo hidden; exit 5'\n"
       "echo after\n",
       5,
       {"    configure failed (status 5); the end of ", "hidden\n"},
       {"after"},
       false},
      {"a step busy writing its log still shows a heartbeat, with the log's last line",
       "qx_watch configure --log '" "CHATTY" "' -- bash -c 'for i in 1 2 3 4 5 6 7 8; do echo line$i; sleep 0.5; done'\n",
       0,
       {"    ... configure: still at work (", " s): line"},
       {"line1\n"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    for (size_t at; (at = body.find("CHATTY")) != std::string::npos;) body.replace(at, 6, TestPath("chatty.log"));
    for (size_t at; (at = body.find("LOG")) != std::string::npos;) body.replace(at, 3, log);
    const Ran r = RunScript(body);
    EXPECT_EQ(r.rc, c.rc) << r.out;
    size_t from = 0;
    for (const auto& s : c.shown) {
      const size_t at = r.out.find(s, from);
      EXPECT_NE(at, std::string::npos) << "'" << s << "' in\n" << r.out;
      if (at != std::string::npos) from = at + s.size();
    }
    for (const auto& s : c.hidden) EXPECT_EQ(Count(r.out, s), 0u) << "'" << s << "' in\n" << r.out;
    if (!c.heartbeat) { EXPECT_EQ(Count(r.out, "still at work"), 0u) << r.out; }
  }
  EXPECT_EQ(ReadFile(log), "hidden\n");
}
