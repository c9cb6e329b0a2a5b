#pragma once
// Every test runs in its own temporary folder: QX_REGISTRY_ROOT,
// QX_RUNTIME_DIR, TMPDIR, HOME and XDG_* point inside it, so tests never
// touch the user's files and can run in parallel. The folder is made before
// each test and removed after it (kept when QX_KEEP_TEST_DIRS is set).
#include <string>
#include <vector>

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
// A self-signed certificate for 127.0.0.1 made by openssl: dir/cert.pem and
// dir/key.pem; false when openssl failed.
bool MakeLocalCertificate(const std::string& dir, std::string* cert, std::string* key);
// Starts a local server program that writes the port it listens on into
// stateDir/port; *port is that port, or 0 when it did not come up within
// 20 s. Returns the server's process id (-1 when it could not start).
int StartLocalServer(const std::vector<std::string>& argv, const std::string& stateDir, int* port);

}  // namespace qx::test
