#pragma once
// A registry key's values as lines of text ("name = dword 3", "name = sz
// text", "name = hex 01ab..."), in stored order, so a test can hold a
// program's settings against the lines an earlier build wrote. Planting the
// lines back stores the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/test_env.h"

namespace qx::test {

inline std::string StoredLine(const std::string& name, const reg::Value& v) {
  const auto& d = v.data;
  auto printable = [&](size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (d[i] < 0x20 || d[i] > 0x7e) return false;
    return true;
  };
  if (v.type == reg::REG_DWORD && d.size() == 4)
    return name + " = dword " + std::to_string(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24);
  if (v.type == reg::REG_SZ && !d.empty() && d.back() == 0 && printable(d.size() - 1))
    return name + " = sz " + std::string(d.begin(), d.end() - 1);
  std::string hex;
  char b[3];
  for (uint8_t c : d) {
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return name + " = type" + std::to_string(v.type) + " " + hex;
}

inline std::vector<std::string> StoredLines(const reg::Key& key) {
  std::vector<std::string> names, lines;
  EXPECT_EQ(key.EnumValues(names), reg::Status::Ok);
  for (const auto& n : names) {
    reg::Value v;
    EXPECT_EQ(key.Get(n, v), reg::Status::Ok) << n;
    lines.push_back(StoredLine(n, v));
  }
  return lines;
}

// Stores lines as StoredLines gives them, in their order.
inline void PlantLines(reg::Key& key, const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    const size_t eq = l.find(" = ");
    ASSERT_NE(eq, std::string::npos) << l;
    const std::string name = l.substr(0, eq), rest = l.substr(eq + 3);
    const size_t sp = rest.find(' ');
    const std::string kind = rest.substr(0, sp), text = sp == std::string::npos ? "" : rest.substr(sp + 1);
    reg::Value v;
    if (kind == "dword") {
      v.type = reg::REG_DWORD;
      const uint32_t x = static_cast<uint32_t>(std::stoul(text));
      v.data = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
    } else if (kind == "sz") {
      v.type = reg::REG_SZ;
      v.data.assign(text.begin(), text.end());
      v.data.push_back(0);
    } else {
      ASSERT_EQ(kind.rfind("type", 0), 0u) << l;
      v.type = static_cast<uint32_t>(std::stoul(kind.substr(4)));
      for (size_t i = 0; i + 1 < text.size(); i += 2) v.data.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    ASSERT_EQ(key.Set(name, v), reg::Status::Ok) << l;
  }
}

// The file that holds a key's values, byte for byte.
inline std::string StoredBytes(const reg::Key& key) { return ReadFile(key.Dir() + "/.values"); }

}  // namespace qx::test
