/*
 * Talks to the update service over SOAP. BuildClientFiles describes the installed files named in a
 * list; BuildCheckForUpdateEnvelope writes them into a CheckForUpdate request. CheckForUpdate
 * posts that request with libcurl and caps the answer's size. ParseCheckForUpdateResponse reads
 * the result into UpdateDetails, and the base64 CRC becomes the checksum bytes that VerifyPackage
 * uses. UpdateServiceUrl picks the address from the environment, then the registry, then a
 * built-in default.
 */
#include "diagnostics/update/soap_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <ctime>
#include <pugixml.hpp>
#include <sstream>
#include <unistd.h>

#include "diagnostics/log.h"
#include "diagnostics/update/checksum.h"
#include "diagnostics/update/curl_util.h"
#include "diagnostics/update/package_paths.h"
#include "platform/common/text.h"
#include "platform/registry/registry.h"

namespace qx::update {
namespace {

const char* kSoapEnv = "http://schemas.xmlsoap.org/soap/envelope/";

// Collects pugixml's output in one string, so the document can be changed before it is sent.
struct XmlString : pugi::xml_writer {
  std::string s;
  void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
};

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// False at a character that is not base64.
bool DecodeBase64(const std::string& s, std::vector<uint8_t>* outBytes) {
  // Decoding stops at the first '=' and skips whitespace. Each 6-bit value goes into acc, and a
  // byte is emitted once 8 bits are held. "AAEC" gives 00 01 02: after "AA" the first byte is 0,
  // after "E" the second is 4 >> 2 = 1, and after "C" acc is 258, which truncates to 2. Only the
  // low bits of acc are used, so the older bits shifted out are harmless.
  std::vector<uint8_t>& out = *outBytes;
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=' ) break;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    const int v = Base64Value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return true;
}

// Local name of an element, without its prefix.
std::string Local(const pugi::xml_node& n) {
  std::string name = n.name();
  const size_t c = name.find(':');
  return c == std::string::npos ? name : name.substr(c + 1);
}

// Only direct children are searched, and the first match wins; a null node comes back when none
// matches.
pugi::xml_node FindLocal(const pugi::xml_node& parent, const char* local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Local(c) == local) return c;
  return {};
}

// Only "true" or "1" count as true. A missing node has empty text and reads as false.
bool XmlBool(const pugi::xml_node& n) {
  const std::string v = n.text().get();
  return v == "true" || v == "1";
}

}  // namespace

// Gives the current time in UTC, in xsd:dateTime form, such as "2000-01-31T12:00:00Z".
std::string XmlDateTime() {
  const time_t t = ::time(nullptr);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Every line gives one entry with the same creation and change time, so the output keeps the
// input's order and count. CRC is the decimal form of FileCheckSum, and it stays empty when the
// file exists but cannot be summed.
void BuildClientFiles(const std::string& programDir, const std::vector<std::string>& lines,
                      ArrayOfFileDetails* out) {
  out->clear();
  out->reserve(lines.size());
  const std::string now = XmlDateTime();
  for (const std::string& line : lines) {
    FileDetails d;
    d.Created = now;
    d.Modified = now;
    d.FileName = line;
    std::string local;
    // An entry that cannot be placed here is reported as missing.
    if (!line.empty() && ResolveTargetPath(programDir, line, &local) && !local.empty()) {
      // Only the file's existence is checked here; a file that then cannot be summed keeps Exists
      // true.
      if (::access(local.c_str(), F_OK) == 0) {
        d.Exists = true;
        uint64_t v = 0;
        if (FileCheckSum(local, &v)) d.CRC = std::to_string(v);
      }
    }
    out->push_back(std::move(d));
  }
}

std::string BuildCheckForUpdateEnvelope(const std::string& aVersion, const std::string& aApp,
                                        const std::string& aUserID, const ArrayOfFileDetails& files) {
  pugi::xml_document doc;
  pugi::xml_node env = doc.append_child("soap:Envelope");
  env.append_attribute("xmlns:soap") = kSoapEnv;
  env.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  env.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
  // The call element takes the service namespace as its default namespace, so its unprefixed
  // children belong to the service.
  pugi::xml_node call = env.append_child("soap:Body").append_child("CheckForUpdate");
  call.append_attribute("xmlns") = kServiceNamespace;
  call.append_child("aVersion").text() = aVersion.c_str();
  call.append_child("aApp").text() = aApp.c_str();
  call.append_child("aUserID").text() = aUserID.c_str();
  pugi::xml_node arr = call.append_child("ClientFiles");
  for (const FileDetails& f : files) {
    pugi::xml_node d = arr.append_child("FileDetails");
    d.append_child("FileDetailsVer").text() = f.FileDetailsVer;
    d.append_child("Created").text() = f.Created.c_str();
    d.append_child("FileName").text() = f.FileName.c_str();
    d.append_child("Exists").text() = f.Exists ? "true" : "false";
    d.append_child("EncodedFileName").text() = f.EncodedFileName.c_str();
    d.append_child("Modified").text() = f.Modified.c_str();
    d.append_child("CRC").text() = f.CRC.c_str();
  }
  XmlString w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  // One FileDetails per line keeps large requests readable in a trace.
  std::string body;
  size_t pos = 0;
  // Each "<FileDetails>" gets a CRLF in front of it. The text before it is copied, then "\r\n" and
  // '<' are added, and copying resumes one character later. So "...<FileDetails>" becomes
  // "...\r\n<FileDetails>".
  for (;;) {
    const size_t at = w.s.find("<FileDetails>", pos);
    if (at == std::string::npos) break;
    body.append(w.s, pos, at - pos);
    body += "\r\n";
    pos = at + 1;
    body += '<';
  }
  body.append(w.s, pos, std::string::npos);
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + body;
}

// A parse error, a missing SOAP envelope or body, a fault, or bad base64 returns false with err
// set. A missing or nil result also returns false but leaves err untouched, and out is unchanged
// in every false case. Missing fields give empty text and a Status of 0.
bool ParseCheckForUpdateResponse(const std::string& body, UpdateDetails* out, Error* err) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(body.data(), body.size());
  if (!r) return SetError(err, std::string("answer is not XML: ") + r.description());
  pugi::xml_node env = doc.document_element();
  if (Local(env) != "Envelope") return SetError(err, "answer is not a SOAP envelope");
  pugi::xml_node b = FindLocal(env, "Body");
  if (!b) return SetError(err, "answer has no SOAP body");
  if (pugi::xml_node fault = FindLocal(b, "Fault"))
    return SetError(err, "SOAP fault: " + std::string(FindLocal(fault, "faultstring").text().get()));
  pugi::xml_node resp = FindLocal(b, "CheckForUpdateResponse");
  pugi::xml_node res = resp ? FindLocal(resp, "CheckForUpdateResult") : pugi::xml_node();
  if (!res) return false;
  if (res.attribute("xsi:nil") && std::string(res.attribute("xsi:nil").value()) == "true") return false;
  UpdateDetails d;
  d.HasNew = XmlBool(FindLocal(res, "HasNew"));
  d.URL = FindLocal(res, "URL").text().get();
  if (!DecodeBase64(FindLocal(res, "CRC").text().get(), &d.CRC)) return SetError(err, "bad base64 in CRC");
  d.Error = FindLocal(res, "Error").text().get();
  d.Version = FindLocal(res, "Version").text().get();
  d.Desc = FindLocal(res, "Desc").text().get();
  d.Type = FindLocal(res, "Type").text().get();
  d.Extension = FindLocal(res, "Extension").text().get();
  d.BaseDir = FindLocal(res, "BaseDir").text().get();
  // out is written only at the end, so an error on the way leaves the caller's copy as it was.
  d.Status = FindLocal(res, "Status").text().as_int(0);
  *out = std::move(d);
  return true;
}

bool CheckForUpdate(const std::string& url, const std::string& aVersion, const std::string& aApp,
                    const std::string& aUserID, const ArrayOfFileDetails& files, UpdateDetails* out,
                    Error* err) {
  const std::string request = BuildCheckForUpdateEnvelope(aVersion, aApp, aUserID, files);
  CurlHandle h;
  if (!h) return SetError(err, "cannot create an HTTP session");
  std::string answer;
  bool tooBig = false;
  struct Sink {
    std::string* s;
    bool* tooBig;
  } sink{&answer, &tooBig};
  // The unary + turns the capture-less lambda into a plain function pointer, which curl's C
  // callback option needs. Returning 0 makes curl abort the transfer.
  auto write = +[](char* p, size_t sz, size_t n, void* u) -> size_t {
    auto* k = static_cast<Sink*>(u);
    if (k->s->size() + sz * n > kMaxAnswerBytes) {
      *k->tooBig = true;
      return 0;
    }
    k->s->append(p, sz * n);
    return sz * n;
  };
  CURL* c = h.get();
  if (!ConfigureCommon(c, url)) return SetError(err, "service address is not http or https: " + url);
  const std::string action = std::string("SOAPAction: \"") + kServiceNamespace + "CheckForUpdate\"";
  CurlHeaders headers;
  headers.Add("Content-Type: text/xml; charset=utf-8");
  headers.Add(action.c_str());
  // An empty "Expect:" stops curl from sending "Expect: 100-continue" and waiting for the server's
  // reply before posting the body.
  headers.Add("Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data; request stays alive until
  // curl_easy_perform has returned.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  // The size check comes before the curl code, because an aborted write also makes
  // curl_easy_perform fail.
  if (tooBig) return SetError(err, "answer larger than 1 MB");
  if (rc != CURLE_OK) return SetError(err, std::string("HTTP error: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 500 && answer.find("Fault") != std::string::npos) {
    // The fault's text is the reason, where the answer parses as one.
    UpdateDetails ignored;
    Error fault;
    // The fault's text is used only when the answer parses to a fault. Any other 500 answer falls
    // through to the plain status error.
    if (!ParseCheckForUpdateResponse(answer, &ignored, &fault) && !fault.Empty()) {
      if (err) *err = std::move(fault);
      return false;
    }
  }
  if (status != 200) return SetError(err, "HTTP status " + std::to_string(status));
  const bool ok = ParseCheckForUpdateResponse(answer, out, err);
  if (ok) {
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    // FromHttps comes from the address that was finally reached after any redirects, not from the
    // address that was asked for.
    out->FromHttps = effective && std::string(effective).rfind("https://", 0) == 0;
  }
  return ok;
}

std::string UpdateServiceUrl() {
  // A non-empty QX_UPDATE_URL wins; next comes the current user's registry value; last the
  // built-in address.
  if (const char* e = std::getenv("QX_UPDATE_URL"); e && *e) return e;
  reg::Key k;
  if (reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Update", k) ==
      reg::Status::Ok) {
    std::string v;
    if (k.GetString("Service URL", v) == reg::Status::Ok && !v.empty()) return v;
  }
  return std::string("https://update.corvane.com") + kServicePath;
}

}  // namespace qx::update
