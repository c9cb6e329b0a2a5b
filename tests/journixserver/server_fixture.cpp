/*
 * These helpers start the client and server as child processes and coordinate them through files
 * in the test directory. The client gets the path of a "go" file, announces itself with a
 * "go.ready.*" file and waits until Go() writes the go file. Session files are read back with
 * their own small parsers: a CR LF line splitter, a sorted file lister and an attribute scanner.
 * SlotWriter fills a client slot directly under the registry mutex and then writes records into
 * the channel as that slot.
 */
#include "tests/journixserver/server_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "diagnostics/journix_client.h"
#include "diagnostics/journix_layout.h"
#include "platform/common/bytes.h"
#include "platform/common/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using namespace journix;
namespace fs = std::filesystem;

namespace jxtest {

std::string SessionDir() {
  passwd* pw = getpwuid(getuid());
  // If the passwd lookup fails, the numeric uid stands in for the user name.
  return qx::paths::StateHome() + "/Journix/" + (pw ? pw->pw_name : std::to_string(getuid())) + "/LogSessions/";
}

std::string ClientProgram(const std::string& name) {
  const std::string dir = qx::test::TestPath("bin");
  fs::create_directories(dir);
  const std::string path = dir + "/" + name;
  // The client binary is copied only if the file is missing, so later calls with the same name
  // reuse it; chmod runs on every call.
  if (!fs::exists(path)) fs::copy_file(JX_CLIENT, path);
  chmod(path.c_str(), 0755);
  return path;
}

pid_t StartClient(const std::string& name, const std::vector<std::string>& script) {
  // The client's argv is its path, then the go-file path, then the script words.
  std::vector<std::string> argv{ClientProgram(name), qx::test::TestPath("go")};
  argv.insert(argv.end(), script.begin(), script.end());
  return qx::process::Start(argv);
}

bool WaitReady(int n, int timeoutMs) {
  return qx::test::WaitUntil([&] {
    int count = 0;
    for (const auto& e : fs::directory_iterator(qx::test::TestDir()))
      if (e.path().filename().string().rfind("go.ready.", 0) == 0) ++count;
    return count >= n;
  }, timeoutMs);
}

void Go() { qx::test::WriteFile(qx::test::TestPath("go"), "go"); }

pid_t StartServer(const std::vector<std::string>& args, const std::string& program) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return qx::process::Start(argv);
}

std::optional<int> WaitExit(pid_t pid, int timeoutMs) { return qx::process::Wait(pid, timeoutMs); }

void Stop(pid_t pid) {
  // A pid of zero or less comes from a failed start and is ignored.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!qx::process::Wait(pid, 10000)) {
    kill(pid, SIGKILL);
    (void)qx::process::Wait(pid, 10000);  // reaps the killed child
  }
}

// crlf starts true and is cleared by any bare LF or by a last line that has no LF. For "a\r\nb\n"
// the result is {"a","b"} with crlf false; empty input gives no lines with crlf true.
std::vector<std::string> CrLfLines(const std::string& bytes, bool* crlf) {
  std::vector<std::string> out;
  if (crlf) *crlf = true;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t eol = bytes.find('\n', pos);
    if (eol == std::string::npos) {
      if (crlf) *crlf = false;
      out.push_back(bytes.substr(pos));
      break;
    }
    // eol == pos is an empty line with a bare LF; testing it first means bytes[eol - 1] is never
    // read before the start of the text.
    if (eol == pos || bytes[eol - 1] != '\r') {
      if (crlf) *crlf = false;
      out.push_back(bytes.substr(pos, eol - pos));
    } else {
      out.push_back(bytes.substr(pos, eol - pos - 1));
    }
    pos = eol + 1;
  }
  return out;
}

// A missing directory gives an empty list. Errors go to ec rather than throwing, symlinks are
// skipped, and sorting makes files[0] stable.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Attr(const std::string& line, const std::string& name) {
  // The leading space and the trailing =" keep, for example, "ty" from matching inside "xty=".
  const std::string key = " " + name + "=\"";
  const auto p = line.find(key);
  // An absent attribute gives "<missing>", which never equals a real value checked here.
  if (p == std::string::npos) return "<missing>";
  const auto start = p + key.size();
  // The value ends at the next quote. If there is none, find returns npos and the rest of the line
  // is taken.
  return line.substr(start, line.find('"', start) - start);
}

void SetUserDword(const char* name, uint32_t v) {
  qx::reg::Key k;
  // The key is opened with true as its last argument, and neither status is checked.
  qx::reg::Key::Open(qx::reg::Hive::CurrentUser, "Software\\Corvane\\Journix Server", k, true);
  k.SetDword(name, v);
}

void SetClientDword(const std::string& program, const char* name, uint32_t v) {
  qx::reg::Key k;
  // The per-program client key lives under LocalMachine, one subkey per program name.
  qx::reg::Key::Open(qx::reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server\\Clients\\" + program, k, true);
  k.SetDword(name, v);
}

// ---------------------------------------------------------------------------

bool SlotWriter::Claim(uint32_t s, const std::string& program, const std::string& folder, bool perThread,
                       bool perModule) {
  // Claim fails without touching the slot if the channel will not open. Both slot and slot_ are
  // recorded before the geometry check, so a failed check leaves them set.
  opened_ = Open();
  if (!opened_) return false;
  slot = s;
  slot_ = static_cast<int>(s);
  CZoLogMutexLock lock(RegMutex());
  const Geometry* g = CheckedGeometry();
  if (!g) return false;
  auto a = Area();
  auto sl = SlotStart(a, *g, s);
  // Every slot field is written while RegMutex is held: state 1, one registration, this pid, the
  // strings, the flags and the start counter. The module and thread tables are then emptied.
  StoreShared32(sl.data() + slot::kState, 1);
  StoreShared32(sl.data() + slot::kRegCount, 1);
  StoreShared32(sl.data() + slot::kPid, static_cast<uint32_t>(getpid()));
  SetSlotString(a, *g, s, slot::kNameCap, slot::kNameOff, program);
  SetSlotString(a, *g, s, slot::kFolderCap, slot::kFolderOff, folder);
  SetSlotString(a, *g, s, slot::kSessionCap, slot::kSessionOff, "");
  SetSlotString(a, *g, s, slot::kProjectCap, slot::kProjectOff, "");
  sl[slot::kPerThread] = perThread;
  sl[slot::kPerModule] = perModule;
  qx::StoreLE<uint64_t>(sl.data() + slot::kStartCounter, static_cast<uint64_t>(CounterNow()));
  StoreShared32(sl.data() + slot::kModuleUsed, 0);
  StoreShared32(sl.data() + slot::kModuleCount, 0);
  StoreShared32(sl.data() + slot::kThreadUsed, 0);
  StoreShared32(sl.data() + slot::kThreadCount, 0);
  return true;
}

bool SlotWriter::NameThread(uint32_t tid, const std::string& name) {
  CZoLogMutexLock lock(RegMutex());
  // The thread table and its count and used fields belong to the slot set by Claim.
  auto sl = SlotOf(slot);
  return NameThreadInTable(ThreadTable(slot), sl.data() + slot::kThreadCount, sl.data() + slot::kThreadUsed, tid,
                           name);
}

bool SlotWriter::AddModule(const std::string& name, const std::string& folder, uint32_t handle) {
  CZoLogMutexLock lock(RegMutex());
  auto sl = SlotOf(slot);
  ModuleEntry m;
  m.name = name;
  m.folder = folder;
  m.handle = handle;
  // Every module is given a fixed size of 4096.
  m.size = 4096;
  // journix::AddModule returns an index, so any negative result counts as failure.
  return journix::AddModule(ModuleTable(slot), sl.data() + slot::kModuleCount, sl.data() + slot::kModuleUsed, m) >=
         0;
}

bool SlotWriter::Text(uint32_t type, const std::string& text, uint32_t tid, uint64_t time) {
  std::vector<uint8_t> b(rec::kCommonHeader + text.size() + 1, 0);
  qx::StoreLE<uint32_t>(b.data() + rec::kType, type);
  qx::StoreLE<uint32_t>(b.data() + rec::kHeaderSize, rec::kCommonHeader);
  qx::StoreLE<uint32_t>(b.data() + rec::kTotalSize, static_cast<uint32_t>(b.size()));
  qx::StoreLE<uint32_t>(b.data() + rec::kSlot, slot);
  qx::StoreLE<uint64_t>(b.data() + rec::kTime, time);
  qx::StoreLE<uint32_t>(b.data() + rec::kThread, tid);
  qx::StoreLE<uint32_t>(b.data() + rec::kText, rec::kCommonHeader);
  std::memcpy(b.data() + rec::kCommonHeader, text.data(), text.size());
  return Write(b, true);
}

// The closing record carries empty text, so its body is only the NUL.
bool SlotWriter::Close() { return Text(kClosed, ""); }

}  // namespace jxtest
