// GenerateMachineXML: the short PC information of a report package.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "diagnostics/log.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/pcinfo/usersystem.h"
#include "recorder/report/report.h"

namespace qx::recorder {

bool GenerateMachineXML(const std::string& fileName) {
  LogInfo("%s filename=%s", QX_FUNC, fileName.c_str());
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  // This processing instruction points the XML at "review.xsl", which MakeReportPackage packs
  // beside it when that file exists.
  doc.append_child(pugi::node_pi).set_name("xml-stylesheet");
  doc.last_child().set_value("type=\"text/xsl\" href=\"review.xsl\"");
  pugi::xml_node root = doc.append_child("PCInfo");
  root.append_attribute("InfoFileName") = pcinfo::XmlSafeText(paths::BaseName(fileName)).c_str();
  root.append_attribute("Application") = "Quellix Recorder";
  pcinfo::AppendUserSystem(root, pcinfo::ReadUserSystemValues());
  std::ostringstream out;
  // The document is built and saved to memory first, so the file is opened, and truncated, only
  // once its whole text is ready.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string text = out.str();

  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    LogError("%s Exit with false, failed CreateFile (%s)", QX_FUNC, std::strerror(errno));
    return false;
  }
  const bool written = WriteAll(fd, text.data(), text.size());
  // errno is saved right after the write because close may overwrite it. The log below shows
  // close's error when the write succeeded, else the write's.
  const int writeErr = errno;
  if (::close(fd) != 0 || !written) {
    LogError("%s Exit with false, failed WriteFile (%s)", QX_FUNC, std::strerror(written ? errno : writeErr));
    return false;
  }
  LogInfo("%s Exit with true", QX_FUNC);
  return true;
}

}  // namespace qx::recorder
