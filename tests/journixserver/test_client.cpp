// A client program for the server tests: registers with the logging
// channel, waits for a go file, then runs its script:
//   lines N          N information lines "line <i>"
//   levels           one line of each level, then one with all five entities
//   func N ID NAME   function NAME entered and left N times
//   attrs            one process, thread and module attribute, one line of each level with an attribute
//   thread NAME N    a thread named NAME logs N lines
//   exception        an access violation writing address 0x10
//   registry         a registry-value record
//   raw TYPE         one record of TYPE with the text "raw"
//   sleep MS
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/journix_client.h"
#include "diagnostics/journix_layout.h"
#include "diagnostics/log.h"
#include "platform/common/bytes.h"
#include "platform/common/paths.h"

using namespace journix;

namespace {

// A second client object of this process: it joins the process's slot and
// writes the record kinds the log calls do not make.
CZoJournixClient* Raw() {
  static CZoJournixClient* c = new CZoJournixClient(qx::paths::ProgramPath());
  return c;
}

std::vector<uint8_t> Record(uint32_t type, const std::vector<uint8_t>& body, uint32_t textOff) {
  std::vector<uint8_t> b(rec::kCommonHeader + body.size() + 1, 0);
  std::memcpy(b.data() + rec::kCommonHeader, body.data(), body.size());
  const size_t total = Raw()->BuildTextRecord(b.data(), b.size(), body.size());
  if (!total) return {};
  qx::StoreLE<uint32_t>(b.data(), type);
  qx::StoreLE<uint32_t>(b.data() + rec::kText, textOff);
  return b;
}

void Put(const std::vector<uint8_t>& r) {
  if (!r.empty()) (void)Raw()->Write(r, true);  // tests check what the server took
}

std::vector<uint8_t> Bytes(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Attribute records: name and value strings after the header.
void Attr(uint32_t type, uint32_t word16, uint32_t word20, const std::string& name, const std::string& value,
          const std::string& text = "") {
  std::vector<uint8_t> body;
  uint32_t textOff = 0, nameOff, valueOff;
  const bool withText = type >= kInfoAttr;
  if (withText) body.resize(8);  // +48 name offset, +52 value offset
  if (withText) {
    textOff = static_cast<uint32_t>(rec::kCommonHeader + body.size());
    auto t = Bytes(text);
    body.insert(body.end(), t.begin(), t.end());
  }
  nameOff = static_cast<uint32_t>(rec::kCommonHeader + body.size());
  auto n = Bytes(name);
  body.insert(body.end(), n.begin(), n.end());
  valueOff = static_cast<uint32_t>(rec::kCommonHeader + body.size());
  auto v = Bytes(value);
  body.insert(body.end(), v.begin(), v.end());
  body.pop_back();  // Record adds the last zero
  auto r = Record(type, body, textOff);
  if (r.empty()) return;
  if (withText) {
    qx::StoreLE<uint32_t>(r.data() + 48, nameOff);
    qx::StoreLE<uint32_t>(r.data() + 52, valueOff);
  } else {
    qx::StoreLE<uint32_t>(r.data() + 24, nameOff);
    qx::StoreLE<uint32_t>(r.data() + 28, valueOff);
    qx::StoreLE<uint32_t>(r.data() + 16, word16);
    qx::StoreLE<uint32_t>(r.data() + 20, word20);
  }
  Put(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  LogThreadName("MainThread");  // registers
  Raw();
  const std::string go = argv[1];
  {
    FILE* f = std::fopen((go + ".ready." + std::to_string(getpid())).c_str(), "w");
    if (f) std::fclose(f);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (access(go.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 2; i < argc; ++i) {
    const std::string cmd = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (cmd == "lines") {
      const int n = std::atoi(next().c_str());
      for (int k = 0; k < n; ++k) LogInfo("line %d", k);
    } else if (cmd == "levels") {
      LogInfo("information");
      LogWarning("warning");
      LogError("error");
      LogInfo("five <entities> & 'quotes' \"here\"");
    } else if (cmd == "func") {
      const int n = std::atoi(next().c_str());
      const uint32_t id = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 0));
      const std::string name = next();
      for (int k = 0; k < n; ++k) {
        for (uint32_t type : {uint32_t(kEnter), uint32_t(kLeave)}) {
          std::vector<uint8_t> body(4);
          qx::StoreLE<uint32_t>(body.data(), id);
          auto nm = Bytes(name);
          body.insert(body.end(), nm.begin(), nm.end() - 1);
          auto r = Record(type, body, rec::kCommonHeader + 4);
          if (!r.empty()) qx::StoreLE<uint32_t>(r.data() + rec::kWord16, 1);
          Put(r);
        }
      }
    } else if (cmd == "attrs") {
      Attr(kProcessAttr, 0, 0, "build", "1<2");
      Attr(kThreadAttr, static_cast<uint32_t>(gettid()), 0, "role", "main");
      Attr(kModuleAttr, 0, Raw()->MainModuleOffset(), "id", "module & more");
      Attr(kInfoAttr, 0, 0, "user", "ann", "attributed info");
      Attr(kWarningAttr, 0, 0, "ti", "clash", "attributed warning");
      Attr(kErrorAttr, 0, 0, "bad name:x", "v", "attributed error");
    } else if (cmd == "thread") {
      const std::string name = next();
      const int n = std::atoi(next().c_str());
      std::thread t([&] {
        LogThreadName("%s", name.c_str());
        for (int k = 0; k < n; ++k) LogInfo("%s %d", name.c_str(), k);
      });
      t.join();
    } else if (cmd == "exception") {
      ExceptionRecord e;
      e.code = kExceptionAccessViolation;
      e.address = 0x401000;
      e.numberParameters = 2;
      e.information[0] = 1;
      e.information[1] = 0x10;
      LogException(&e);
    } else if (cmd == "registry") {
      Put(Raw()->NewRegistryRecord("HKEY_CURRENT_USER", "Software\\Corvane", 4, "Count", "42"));
    } else if (cmd == "raw") {
      const uint32_t type = static_cast<uint32_t>(std::atoi(next().c_str()));
      Put(Record(type, {'r', 'a', 'w'}, rec::kCommonHeader));
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(next().c_str())));
    }
  }
  delete Raw();
  return 0;
}
