/*
 * Gathers the user's system facts (chosen locale settings, time bias, date and time, kernel
 * release numbers, memory and fixed drives) and writes them as a UserSystem XML element.
 * ReadUserSystemValues calls the source set by SetUserSystemSource when there is one, else reads
 * this machine through MachineValues. Every text written passes XmlSafeText, which puts U+FFFD for
 * invalid UTF-8 and drops the characters XML 1.0 forbids. The OS, memory and drive elements appear
 * only when a kernel release was read.
 */
#include "platform/pcinfo/usersystem.h"

#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace qx::pcinfo {
namespace {

// Guards g_source: it is only read or swapped while this is held.
std::mutex g_sourceMu;
UserSystemSource g_source;

// The leading number of each dot-separated part of a kernel release
// ("6.1.0-18-amd64" -> 6, 1, 0).
int ReleasePart(const std::string& release, int index) {
  size_t pos = 0;
  for (int i = 0; i < index; ++i) {
    // Skips one dot per index: index 2 of "6.1.0-18-amd64" lands on "0-18-amd64", and atoi reads
    // 0; a release with too few dots gives 0.
    pos = release.find('.', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  return std::atoi(release.c_str() + pos);
}

// A locale's text in UTF-8; "" when it cannot be converted.
std::string ToUtf8(const std::string& text, const std::string& codeset) {
  // Text in these codesets is already valid UTF-8 and needs no conversion.
  if (codeset.empty() || codeset == "UTF-8" || codeset == "ANSI_X3.4-1968") return text;
  iconv_t cd = ::iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;  // left to XmlSafeText
  // One input byte gives at most four UTF-8 bytes, so a single iconv call has room for all of it.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  const size_t r = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
  ::iconv_close(cd);
  // A byte the codeset cannot convert keeps the unconverted text; XmlSafeText then marks its
  // invalid bytes.
  if (r == static_cast<size_t>(-1)) return text;
  out.resize(out.size() - outLeft);
  return out;
}

UserSystemValues MachineValues() {
  UserSystemValues v;
  static const char* const kLocaleElements[] = {"iLanguage",  "sEngLanguage", "iCountry",      "sEngCountry",
                                                "sShortDate", "sTimeFormat",  "iCalendarType", "iOptionalCalendar"};
  const auto settings = sysinfo::LocaleSettings();
  std::string codeset;
  // The codeset comes from the iDefaultANSICodePage setting; when it appears more than once, the
  // last one wins.
  for (const auto& [n, value] : settings)
    if (n == "iDefaultANSICodePage") codeset = value;
  // Elements come out in kLocaleElements' order, the first setting of each name only; a name not
  // among the settings is left out.
  for (const char* name : kLocaleElements)
    for (const auto& [n, value] : settings)
      if (n == name) {
        // Cut to the system's 200 characters after conversion, at a
        // character boundary.
        const std::string utf8 = XmlSafeText(ToUtf8(value, codeset));
        size_t cut = 0, count = 0;
        // Counts code points, not bytes: each step passes one lead byte and its continuation
        // bytes, so "é" (two bytes) counts as one.
        while (cut < utf8.size() && count < 200) {
          ++count;
          ++cut;
          while (cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) ++cut;
        }
        v.locale.emplace_back(name, utf8.substr(0, cut));
        break;
      }
  v.timeBias = sysinfo::TimeBiasMinutes();
  v.dateTime = sysinfo::UtcDateTimeText();
  const auto os = sysinfo::GetOsInfo();
  if (!os.release.empty()) {
    v.haveOs = true;
    v.osMajor = ReleasePart(os.release, 0);
    v.osMinor = ReleasePart(os.release, 1);
    v.osBuild = ReleasePart(os.release, 2);
    v.osPlatform = 0;  // no Windows platform id applies
    v.osCSDVersion = os.prettyName;
    v.memory = sysinfo::GetMemoryFigures();
    v.drives = sysinfo::FixedDrives();
  }
  return v;
}

// One code point from valid UTF-8 at s[i]; its length in *len, 0 when the
// bytes there are not valid UTF-8.
uint32_t DecodeUtf8(const std::string& s, size_t i, size_t* len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  *len = 0;
  if (c < 0x80) {
    *len = 1;
    return c;
  }
  size_t n;
  uint32_t cp, min;
  // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Surrogates and values above 0x10FFFF are not characters, so they count as invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *len = n;
  return cp;
}

void Text(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text() = XmlSafeText(value).c_str();
}

void Attr(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name) = XmlSafeText(value).c_str();
}

}  // namespace

std::string XmlSafeText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const uint32_t cp = DecodeUtf8(s, i, &len);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a stray byte
      ++i;
      continue;
    }
    // XML 1.0 allows tab, LF, CR and everything from 0x20 except U+FFFE and U+FFFF; other control
    // characters are dropped without a mark.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
    if (allowed) out.append(s, i, len);
    i += len;
  }
  return out;
}

UserSystemValues ReadUserSystemValues() {
  UserSystemSource source;
  {
    std::lock_guard<std::mutex> lock(g_sourceMu);
    // Copied under the lock and called outside it, so a source that calls SetUserSystemSource does
    // not deadlock on the mutex.
    source = g_source;
  }
  return source ? source() : MachineValues();
}

UserSystemSource SetUserSystemSource(UserSystemSource source) {
  std::lock_guard<std::mutex> lock(g_sourceMu);
  // Hands back the previous source, so a caller can put it back when done.
  std::swap(g_source, source);
  return source;
}

pugi::xml_node AppendUserSystem(pugi::xml_node parent, const UserSystemValues& v) {
  pugi::xml_node us = parent.append_child("UserSystem");
  Text(us, "MachineType", "PC");
  for (const auto& [name, value] : v.locale) Text(us, name.c_str(), value);
  Text(us, "TimeBias", std::to_string(v.timeBias));
  Text(us, "DateTime", v.dateTime);
  // Without a kernel release, the element ends after DateTime.
  if (!v.haveOs) return us;
  Text(us, "OsMajorVersion", std::to_string(v.osMajor));
  Text(us, "OsMinorVersion", std::to_string(v.osMinor));
  Text(us, "OsBuild", std::to_string(v.osBuild));
  Text(us, "OsPlatform", std::to_string(v.osPlatform));
  Text(us, "OsCSDVersion", v.osCSDVersion);
  Text(us, "PhysicalMemory", std::to_string(v.memory.physTotal));
  Text(us, "PhysicalMemoryAvailable", std::to_string(v.memory.physAvail));
  Text(us, "PageFile", std::to_string(v.memory.commitTotal));
  Text(us, "PageFileAvailable", std::to_string(v.memory.commitAvail));
  Text(us, "Virtual", std::to_string(v.memory.virtTotal));
  Text(us, "VirtualAvailable", std::to_string(v.memory.virtAvail));
  // DiskDrives is written even when no drive was found, as an empty element.
  pugi::xml_node drives = us.append_child("DiskDrives");
  for (const auto& d : v.drives) {
    pugi::xml_node x = drives.append_child("DiskDrive");
    Attr(x, "DiskName", d.root);
    Attr(x, "SectorsPerCluster", std::to_string(d.sectorsPerCluster));
    Attr(x, "BytesPerSector", std::to_string(d.bytesPerSector));
    Attr(x, "NumberOfFreeClusters", std::to_string(d.freeClusters));
    Attr(x, "TotalNumberOfClusters", std::to_string(d.totalClusters));
  }
  return us;
}

}  // namespace qx::pcinfo
