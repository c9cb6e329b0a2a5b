// The update service's answer as the check step reads it: any body either
// gives the update's details, says there are none, or is refused with a
// reason; nothing escapes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics/update/soap_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > qx::update::kMaxAnswerBytes) return 0;  // the transport refuses longer answers
  const std::string body(reinterpret_cast<const char*>(data), size);
  qx::update::UpdateDetails d;
  qx::Error err;
  (void)qx::update::ParseCheckForUpdateResponse(body, &d, &err);
  return 0;
}
