// The recording PC's description from a report package, as Properties shows
// it through the stylesheet beside the player: any file gives a page.
#include <libxml/xmlerror.h>
#include <libxslt/xsltutils.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/mainform/propertiesform.h"
#include "tests/fuzz/fuzz_env.h"

namespace {
void Quiet(void*, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser's complaints would only fill the log.
  xmlSetGenericErrorFunc(nullptr, Quiet);
  xsltSetGenericErrorFunc(nullptr, Quiet);
  const std::string xml = qx::fuzz::WriteInput("Information about this PC.xml", data, size);
  if (qx::editor::TransformPCInfo(xml, QX_REVIEW_XSL).rfind("<html>", 0) != 0 && size > 0) __builtin_trap();
  return 0;
}
