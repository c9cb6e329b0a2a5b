#pragma once
// Every test runs in its own temporary folder: QX_REGISTRY_ROOT,
// QX_RUNTIME_DIR, TMPDIR, HOME and XDG_* point inside it, so tests never
// touch the user's files and can run in parallel. The folder is made before
// each test and removed after it (kept when QX_KEEP_TEST_DIRS is set).
#include <string>

namespace qx::test {

// The current test's folder.
const std::string& TestDir();
// A path inside it.
std::string TestPath(const std::string& name);
// Writes / reads a whole file (binary); throw nothing, return success.
bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Runs a shell command of the test itself (peers like ffprobe, gzip -t);
// returns its exit status and captures stdout (stderr to the same stream).
int RunCapture(const std::string& cmd, std::string* output = nullptr);
// Whether a program is on PATH.
bool HaveProgram(const std::string& name);

}  // namespace qx::test
