// CreateThisPCInfo: the short PC information an installer leaves beside a
// product.
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "platform/common/files.h"
#include "platform/sysinfo/sysinfo.h"
#include "setup/journixinstaller/journix_installer.h"

namespace {

void Text(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text() = value.c_str();
}

// The leading number of each dot-separated part of a kernel release
// ("6.1.0-18-amd64" -> 6, 1, 0).
int ReleasePart(const std::string& release, int index) {
  size_t pos = 0;
  for (int i = 0; i < index; ++i) {
    pos = release.find('.', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  return std::atoi(release.c_str() + pos);
}

}  // namespace

extern "C" void CreateThisPCInfo(const char* fileName) {
  if (!fileName || !*fileName) return;
  const std::string path = fileName;
  const auto sep = path.find_last_of("/\\:");
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("BugReport");
  Text(root, "InfoFileName", sep == std::string::npos ? path : path.substr(sep + 1));
  Text(root, "Application", "Journix");
  pugi::xml_node us = root.append_child("UserSystem");
  Text(us, "MachineType", "PC");
  for (const auto& [name, value] : qx::sysinfo::LocaleSettings()) {
    static const char* const wanted[] = {"iLanguage",  "sEngLanguage", "iCountry",      "sEngCountry",
                                         "sShortDate", "sTimeFormat",  "iCalendarType", "iOptionalCalendar"};
    for (const char* w : wanted)
      if (name == w) Text(us, w, value.substr(0, 200));
  }
  Text(us, "TimeBias", std::to_string(qx::sysinfo::TimeBiasMinutes()));
  Text(us, "DateTime", qx::sysinfo::UtcDateTimeText());
  const auto os = qx::sysinfo::GetOsInfo();
  if (!os.release.empty()) {
    Text(us, "OsMajorVersion", std::to_string(ReleasePart(os.release, 0)));
    Text(us, "OsMinorVersion", std::to_string(ReleasePart(os.release, 1)));
    Text(us, "OsBuild", std::to_string(ReleasePart(os.release, 2)));
    Text(us, "OsPlatform", "0");  // no Windows platform id applies
    Text(us, "OsCSDVersion", os.version);
    const auto m = qx::sysinfo::GetMemoryFigures();
    Text(us, "PhysicalMemory", std::to_string(m.physTotal));
    Text(us, "PhysicalMemoryAvailable", std::to_string(m.physAvail));
    Text(us, "PageFile", std::to_string(m.commitTotal));
    Text(us, "PageFileAvailable", std::to_string(m.commitAvail));
    Text(us, "Virtual", std::to_string(m.virtTotal));
    Text(us, "VirtualAvailable", std::to_string(m.virtAvail));
    pugi::xml_node drives = us.append_child("DiskDrives");
    for (const auto& d : qx::sysinfo::FixedDrives()) {
      pugi::xml_node x = drives.append_child("DiskDrive");
      x.append_attribute("DiskName") = d.root.c_str();
      x.append_attribute("SectorsPerCluster") = std::to_string(d.sectorsPerCluster).c_str();
      x.append_attribute("BytesPerSector") = std::to_string(d.bytesPerSector).c_str();
      x.append_attribute("NumberOfFreeClusters") = std::to_string(d.freeClusters).c_str();
      x.append_attribute("TotalNumberOfClusters") = std::to_string(d.totalClusters).c_str();
    }
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string text = out.str();
  // Written aside and renamed over: a failure leaves no cut file.
  qx::ReplaceFileContents(path, text.data(), text.size());
}
