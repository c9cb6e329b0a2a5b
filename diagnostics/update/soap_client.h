#pragma once
// The update web service: SOAP 1.1, document/literal, one operation
// CheckForUpdate. The envelope is built with pugixml and posted with
// libcurl; the answer must be a 200 of at most 1 MB.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/error.h"

namespace qx::update {

// The service's namespace; SOAPAction is this followed by the operation.
inline constexpr const char* kServiceNamespace = "http://update.corvane.com/UpdateServer/";
inline constexpr const char* kServicePath = "/UpdateServer/UpdateModuleService.asmx";
inline constexpr size_t kMaxAnswerBytes = 1 << 20;

struct FileDetails {
  int FileDetailsVer = 1;
  std::string Created;  // xs:dateTime
  std::string FileName;
  bool Exists = false;
  std::string EncodedFileName;
  std::string Modified;
  std::string CRC = "0";  // unsigned decimal text
};
using ArrayOfFileDetails = std::vector<FileDetails>;

struct UpdateDetails {
  bool HasNew = false;
  std::string URL;
  std::vector<uint8_t> CRC;  // base64Binary
  std::string Error;
  std::string Version;
  std::string Desc;
  std::string Type;
  std::string Extension;
  std::string BaseDir;
  int Status = 0;
  // Whether the answer came from an https address (the package URL and
  // CRC are then vouched for by a verified peer).
  bool FromHttps = false;
};

// The current time as xs:dateTime (UTC).
std::string XmlDateTime();
// One FileDetails per line of the list, resolved against programDir.
void BuildClientFiles(const std::string& programDir, const std::vector<std::string>& lines,
                      ArrayOfFileDetails* out);
std::string BuildCheckForUpdateEnvelope(const std::string& aVersion, const std::string& aApp,
                                        const std::string& aUserID, const ArrayOfFileDetails& files);
// False with *err empty: the body holds no UpdateDetails (no answer
// object). False with *err set: a fault, or XML that does not parse.
[[nodiscard]] bool ParseCheckForUpdateResponse(const std::string& body, UpdateDetails* out, Error* err = nullptr);
// Posts the call. False with *err empty: no answer object. False with *err
// set: a transport error, a non-200 answer, a fault or an answer that does
// not parse (the check's "could not be completed" path).
[[nodiscard]] bool CheckForUpdate(const std::string& url, const std::string& aVersion, const std::string& aApp,
                    const std::string& aUserID, const ArrayOfFileDetails& files, UpdateDetails* out,
                    Error* err = nullptr);

// The service address: $QX_UPDATE_URL, else the "Service URL" value of
// HKCU "Software\Corvane\Quellix Update", else the maker's host.
std::string UpdateServiceUrl();

}  // namespace qx::update
