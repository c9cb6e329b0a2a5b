// The PC information as indented text, for people to read before sending.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "journixserver/zocl.h"
#include "platform/common/files.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace ZoCL {
namespace {

// One table row: the element or attribute name as it appears in the PC information XML, the label
// shown to people instead, and how FormatPCInfoValue renders the value.
struct Label {
  const char* name;
  const char* label;
  int kind;  // 1, 2 integer; 3 size in bytes; 4 quoted text
};

// Lookup table for Find. Names match without regard to case, and the first matching row wins. A
// name that is not listed keeps its own spelling, and its value is left unformatted.
const Label kLabels[] = {
    {"InfoFileName", "Information File Name", 4},
    {"Application", "Application Name", 4},
    {"AppVersion", "Application Version", 4},
    {"ApplicationPath", "Application Path", 4},
    {"UserName", "User Name", 4},
    {"MachineType", "Machine Type", 4},
    {"iLanguage", "Language Code", 1},
    {"sEngLanguage", "Language", 4},
    {"iCountry", "Country Code", 1},
    {"sEngCountry", "Country", 4},
    {"sShortDate", "Short Date Format", 4},
    {"sTimeFormat", "Time Format", 4},
    {"iCalendarType", "Calendar Type", 1},
    {"iOptionalCalendar", "Optional Calendar", 1},
    {"TimeBias", "Time Bias (min)", 1},
    {"DateTime", "DateTime", 4},
    {"OsMajorVersion", "OS Major Version", 1},
    {"OsMinorVersion", "OS Minor Version", 1},
    {"OsBuild", "OS Build", 1},
    {"OsPlatform", "OS Platform", 1},
    {"OsCSDVersion", "OS CSD Version", 4},
    {"PhysicalMemory", "Physical Memory", 3},
    {"PhysicalMemoryAvailable", "Physical Memory Available", 3},
    {"PageFile", "Page File", 3},
    {"PageFileAvailable", "Page File Available", 3},
    {"Virtual", "Virtual", 3},
    {"VirtualAvailable", "Virtual Available", 3},
    {"DiskName", "Disk Name", 4},
    {"SectorsPerCluster", "Sectors Per Cluster", 1},
    {"BytesPerSector", "Bytes Per Sector", 1},
    {"NumberOfFreeClusters", "Number Of Free Clusters", 2},
    {"TotalNumberOfClusters", "Total Number Of Clusters", 2},
    {"Index", "Index", 1},
    {"Name", "Name", 4},
    {"FileType", "File Type", 4},
    {"RealName", "Real Name", 4},
    {"Time", "Time", 4},
    {"Description", "Description", 4},
    {"EMail", "EMail", 4},
    {"ValueType", "Value Type", 4},
    {"Value", "Value", 4},
};

// Linear scan of kLabels. It returns nullptr for an unknown name, and both public helpers treat
// that as "leave as is".
const Label* Find(const std::string& name) {
  for (const Label& l : kLabels)
    if (qx::EqualsNoCase(name, l.name)) return &l;
  return nullptr;
}

// Appends one element as a line, then recurses. Attributes go in parentheses after the label,
// element children go in a brace block indented two spaces deeper, and a leaf without attributes
// gets "=value".
void WritePCInfoElement(pugi::xml_node e, std::string& out, int depth) {
  // depth starts at 1 for the root, so the root has no indent; depth 3 gives four spaces.
  const std::string indent(static_cast<size_t>(2 * (depth - 1)), ' ');
  out += indent + GetPCInfoLabel(e.name());
  bool hasAttrs = false;
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
    // The first attribute opens " (" and each later one is preceded by ", ", e.g. Disk (Disk
    // Name="C", Bytes Per Sector=512).
    out += hasAttrs ? ", " : " (";
    out += GetPCInfoLabel(a.name()) + "=" + FormatPCInfoValue(a.value(), a.name());
    hasAttrs = true;
  }
  if (hasAttrs) out += ")";
  bool hasChildren = false;
  // Only element children count, so an element holding only text or comments stays a leaf.
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) hasChildren = true;
  if (hasChildren) {
    out += " {\r\n";
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) WritePCInfoElement(c, out, depth + 1);
    out += indent + "}\r\n";
    return;
  }
  // An element that has attributes but no element children shows only its attributes; its text is
  // not written.
  if (!hasAttrs) out += "=" + FormatPCInfoValue(e.text().get(), e.name());
  // Every line ends in CRLF.
  out += "\r\n";
}

}  // namespace

std::string GetPCInfoLabel(const std::string& name) {
  const Label* l = Find(name);
  return l ? l->label : name;
}

std::string FormatPCInfoValue(const std::string& value, const std::string& name) {
  const Label* l = Find(name);
  // An unknown name comes back verbatim, without quotes.
  if (!l) return value;
  char buf[128];
  switch (l->kind) {
    case 1:
    // Kinds 1 and 2 both go through strtoll, so text that is not a number prints as 0.
    case 2:
      // The whole 64-bit figure: cluster counts of today's disks pass 2^31.
      std::snprintf(buf, sizeof buf, "%lld", std::strtoll(value.c_str(), nullptr, 10));
      return buf;
    case 3: {
      // Each unit step divides by 1024 and keeps two decimals. For example, 3221225472 is below
      // 1099511627776, so it prints 3.00GB; 512 prints 512.00 with no unit.
      const double x = std::strtod(value.c_str(), nullptr);
      if (x < 1024.0) std::snprintf(buf, sizeof buf, "%.2lf", x);
      else if (x < 1048576.0) std::snprintf(buf, sizeof buf, "%.2lf%s", x / 1024.0, "KB");
      else if (x < 1073741824.0) std::snprintf(buf, sizeof buf, "%.2lf%s", x / 1048576.0, "MB");
      else if (x < 1099511627776.0) std::snprintf(buf, sizeof buf, "%.2lf%s", x / 1073741824.0, "GB");
      else std::snprintf(buf, sizeof buf, "%.2lf%s", x / 1099511627776.0, "TB");
      return buf;
    }
    // Kind 4, and any other kind, wraps the raw value in double quotes as is.
    default: return "\"" + value + "\"";
  }
}

// Reads the whole XML file, parses it and writes the text form to textPath. An input that is
// missing or unreadable returns silently with no output file, while a parse failure shows an error
// box.
void ConvertPCInfoXMLToText(const std::string& xmlPath, const std::string& textPath) {
  std::ifstream in(xmlPath, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return;
  const std::string bytes = ss.str();
  pugi::xml_document doc;
  // The input is parsed as UTF-8 whatever encoding it declares.
  if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8)) {
    char text[4200];
    std::snprintf(text, sizeof text, "The XML file %s has inproper format", xmlPath.c_str());
    qx::ui::MessageBox(text, "Error", qx::ui::Icon::Error);
    return;
  }
  std::string out;
  // A document with no root element produces an empty text file.
  if (pugi::xml_node root = doc.document_element()) WritePCInfoElement(root, out, 1);
  // No text file is the whole answer to a failed write: the wizard attaches
  // what exists.
  (void)qx::ReplaceFileContents(textPath, out.data(), out.size());
}

}  // namespace ZoCL
