#pragma once
// The "UserSystem" element of the short PC information: locale, time zone,
// operating system, memory and fixed drives. The values are read once into
// UserSystemValues and written by one writer, so that every program that
// describes the PC writes the same elements in the same order.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "platform/sysinfo/sysinfo.h"

namespace qx::pcinfo {

struct UserSystemValues {
  // The locale elements that the system answered, in element order.
  std::vector<std::pair<std::string, std::string>> locale;
  int timeBias = 0;      // minutes, UTC = local time + bias
  std::string dateTime;  // "d/m/yyyy h:m:s" UTC
  bool haveOs = false;   // the elements from "OsMajorVersion" on
  int osMajor = 0, osMinor = 0, osBuild = 0, osPlatform = 0;
  std::string osCSDVersion;
  sysinfo::MemoryFigures memory;
  std::vector<sysinfo::FixedDrive> drives;
};

// The values of this machine now; a test may put a source of its own in
// place (an empty function restores the machine's).
UserSystemValues ReadUserSystemValues();
using UserSystemSource = std::function<UserSystemValues()>;
UserSystemSource SetUserSystemSource(UserSystemSource source);

// Appends "UserSystem" with its children to `parent`. Text that is not
// valid UTF-8 has each stray byte replaced, and characters that XML 1.0
// cannot hold are left out, so the document stays well-formed.
pugi::xml_node AppendUserSystem(pugi::xml_node parent, const UserSystemValues& v);

// The text as XML can carry it (see above).
std::string XmlSafeText(const std::string& s);

}  // namespace qx::pcinfo
