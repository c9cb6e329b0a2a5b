// CreateThisPCInfo: the short PC information an installer leaves beside a
// product.
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "platform/common/files.h"
#include "platform/pcinfo/usersystem.h"
#include "setup/journixinstaller/journix_installer.h"

namespace {

void Text(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text() = qx::pcinfo::XmlSafeText(value).c_str();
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
  qx::pcinfo::AppendUserSystem(root, qx::pcinfo::ReadUserSystemValues());
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string text = out.str();
  // Written aside and renamed over: a failure leaves no cut file.
  // The entry point has no result: a failed write leaves no file.
  (void)qx::ReplaceFileContents(path, text.data(), text.size());
}
