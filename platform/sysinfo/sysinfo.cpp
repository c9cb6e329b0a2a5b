/*
 * Gathers the facts of a PC-information report on Linux from text files under /proc, /sys and
 * /etc, and from uname, sysconf, getifaddrs, statvfs and the locale API. Small helpers read a file
 * up to a cap, split on blanks, undo mountinfo's octal escapes and resolve symbolic links, and the
 * public readers build on them. Each reader opens, parses and closes its sources within the call
 * and keeps no state. A source that cannot be read leaves fields empty or zero, or drops the
 * entry. Entries read from a directory listing are sorted within that directory, and other lists
 * keep the order of their source.
 */
#include "platform/sysinfo/sysinfo.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <langinfo.h>
#include <locale.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/common/text.h"

namespace qx::sysinfo {
namespace {

// Sizes the buffer to cap up front (1 MiB unless given), reads, then shrinks it to what gcount
// says arrived, so a longer file is cut off at cap. A file that cannot be opened and an empty one
// both give "".
std::string ReadSmallFile(const std::string& path, size_t cap = 1 << 20) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::string s;
  s.resize(cap);
  f.read(s.data(), static_cast<std::streamsize>(cap));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

std::string Unescape(const std::string& s) {
  // mountinfo writes blanks and the like as \040.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash with three characters after it and a digit next takes those three as octal:
    // "\040" gives 32, a blank, and the loop then skips them. Only the first is checked, since
    // strtol stops at a non-octal digit.
    if (s[i] == '\\' && i + 3 < s.size() + 0 && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Stream extraction splits on runs of whitespace, so leading, trailing or repeated blanks give no
// empty words.
std::vector<std::string> SplitWs(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Gives the whole string when there is no slash, and "" for a path that ends in '/'.
std::string Basename(const std::string& p) {
  auto pos = p.find_last_of('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

std::string LinkTarget(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminator, so the string is built from the returned length; failure gives
  // "".
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

OsInfo GetOsInfo(const std::string& root) {
  OsInfo o;
  std::string text = ReadSmallFile(root + "/etc/os-release");
  // os-release is taken from /etc, else from /usr/lib, both under root.
  if (text.empty()) text = ReadSmallFile(root + "/usr/lib/os-release");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only lines that begin with PRETTY_NAME= count, and a later one overwrites an earlier one.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = TrimBlanks(line.substr(12));
    // One matching pair of double or single quotes is removed; a value quoted on one side only
    // stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    o.prettyName = v;
  }
  struct utsname u {};
  if (::uname(&u) == 0) {
    o.sysname = u.sysname;
    o.release = u.release;
    o.version = u.version;
    o.machine = u.machine;
  }
  return o;
}

std::string HostName() {
  char buf[256] = {};
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even when cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string UserName() {
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  // Looks up the effective user id with the reentrant call; a failed lookup, no entry or a null
  // name falls back to $USER, and to "" when that is unset.
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return res->pw_name;
  const char* u = std::getenv("USER");
  return u ? u : "";
}

int TimeBiasMinutes() {
  std::time_t now = std::time(nullptr);
  std::tm tmv{};
  ::localtime_r(&now, &tmv);
  // tm_gmtoff is seconds east of UTC, so negating it and dividing by 60 gives the bias: UTC+2 is
  // 7200 seconds and gives -120, and UTC-5 gives 300.
  return static_cast<int>(-tmv.tm_gmtoff / 60);
}

std::string UtcDateTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::gmtime_r(&now, &t);
  char buf[64];
  // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900. %d pads nothing, so
  // 09:07:03 prints as 9:7:3.
  std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%d:%d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min,
                t.tm_sec);
  return buf;
}

CpuInfo GetCpuInfo(const std::string& cpuinfoFile) {
  CpuInfo c;
  std::istringstream in(ReadSmallFile(cpuinfoFile));
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines separate the processor blocks, so stopping at the first one keeps only the first
    // processor's fields.
    if (line.empty()) break;  // the first processor is enough
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = TrimBlanks(line.substr(0, colon)), val = TrimBlanks(line.substr(colon + 1));
    // Keys are compared whole after trimming, so "model name" and "model" do not collide. The
    // has-flags record that a field was seen, while family, model number and stepping use -1 for
    // unseen.
    if (key == "model name") c.model = val, c.hasModel = true;
    else if (key == "vendor_id") c.vendor = val, c.hasVendor = true;
    else if (key == "cpu MHz") c.mhz = std::atol(val.c_str()), c.hasMhz = true;
    else if (key == "cpu family") c.family = std::atoi(val.c_str());
    else if (key == "model") c.modelNumber = std::atoi(val.c_str());
    else if (key == "stepping") c.stepping = std::atoi(val.c_str());
  }
  return c;
}

int ProcessorCount(uint64_t* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Without an affinity set, the mask claims the lowest n processors: n = 4 gives 0xF, and 64 or
    // more sets every bit.
    if (mask) *mask = n >= 64 ? ~0ull : ((1ull << n) - 1);
    // A count of 0 or less from sysconf is reported as 1.
    return static_cast<int>(n > 0 ? n : 1);
  }
  // Only processors 0 to 63 fit in the mask, while CPU_COUNT counts every processor in the set.
  if (mask) {
    *mask = 0;
    for (int i = 0; i < 64; ++i)
      if (CPU_ISSET(i, &set)) *mask |= 1ull << i;
  }
  return CPU_COUNT(&set);
}

MemoryFigures GetMemoryFigures(const std::string& meminfoFile) {
  MemoryFigures m;
  std::istringstream in(ReadSmallFile(meminfoFile));
  std::string line;
  uint64_t commitLimit = 0, committed = 0;
  while (std::getline(in, line)) {
    unsigned long long kb = 0;
    // Each line is tried against the four keys in turn, and its kB value is turned into bytes.
    if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kb) == 1) m.physTotal = kb * 1024;
    else if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kb) == 1) m.physAvail = kb * 1024;
    else if (std::sscanf(line.c_str(), "CommitLimit: %llu kB", &kb) == 1) commitLimit = kb * 1024;
    else if (std::sscanf(line.c_str(), "Committed_AS: %llu kB", &kb) == 1) committed = kb * 1024;
  }
  m.commitTotal = commitLimit;
  // Whatever is still uncommitted stands for the free part of the page file; a commitment above
  // the limit gives 0 rather than an unsigned wrap.
  m.commitAvail = commitLimit > committed ? commitLimit - committed : 0;
  // The user part of the address space, less what this process maps.
  m.virtTotal = sizeof(void*) == 8 ? 0x7FFFFFFFF000ull : 0xC0000000ull;
  // VmSize in this process's own status is the address space it maps; without that line vm stays 0
  // and virtAvail equals virtTotal.
  std::istringstream st(ReadSmallFile("/proc/self/status"));
  uint64_t vm = 0;
  while (std::getline(st, line)) {
    unsigned long long kb = 0;
    if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kb) == 1) vm = kb * 1024;
  }
  m.virtAvail = m.virtTotal > vm ? m.virtTotal - vm : 0;
  return m;
}

std::vector<FixedDrive> FixedDrives(const std::string& mountinfoFile) {
  std::vector<FixedDrive> out;
  std::set<dev_t> seen;
  std::istringstream in(ReadSmallFile(mountinfoFile, 4 << 20));
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    auto w = SplitWs(line);
    size_t dash = 0;
    // The search starts at word 6, after the six fixed fields, because any number of optional
    // fields may come before "-".
    for (size_t i = 6; i < w.size(); ++i)
      if (w[i] == "-") {
        dash = i;
        break;
      }
    // Lines with no separator, or with nothing two words past it, are skipped; dash stays 0 only
    // when nothing was found, since the search never starts below 6.
    if (w.size() < 5 || dash == 0 || dash + 2 >= w.size()) continue;
    const std::string source = Unescape(w[dash + 2]);
    // Only sources under /dev/ count, and only mounts whose root within the filesystem is "/".
    if (source.rfind("/dev/", 0) != 0 || w[3] != "/") continue;  // a bind mount of a part is not a drive
    unsigned maj = 0, min = 0;
    // Major number 0 is used for filesystems without a block device, such as proc or tmpfs, and
    // these are skipped.
    if (std::sscanf(w[2].c_str(), "%u:%u", &maj, &min) != 2 || maj == 0) continue;
    const dev_t dev = makedev(maj, min);
    // A device mounted more than once is listed at its first mount only.
    if (!seen.insert(dev).second) continue;
    // Removable media and loop images are not fixed drives.
    const std::string sys = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
    // The /sys/dev/block entry is a link, and its last component is the kernel's name for the
    // device, such as sda1, loop0 or sr0.
    const std::string devName = Basename(LinkTarget(sys));
    if (devName.rfind("loop", 0) == 0 || devName.rfind("sr", 0) == 0) continue;
    std::string removable = TrimBlanks(ReadSmallFile(sys + "/removable", 16));
    // When the device has no removable file of its own, as with a partition, the file in its
    // parent directory is read.
    if (removable.empty()) removable = TrimBlanks(ReadSmallFile(sys + "/../removable", 16));
    // Anything other than "1", including no answer, counts as fixed.
    if (removable == "1") continue;
    FixedDrive d;
    d.root = Unescape(w[4]);
    struct statvfs sv {};
    // If statvfs gives no answer, the drive is still listed with all four figures 0.
    if (::statvfs(d.root.c_str(), &sv) == 0 && sv.f_frsize > 0) {
      // 512-byte sectors where the block divides into them.
      if (sv.f_frsize % 512 == 0) {
        d.bytesPerSector = 512;
        d.sectorsPerCluster = sv.f_frsize / 512;
      } else {
        d.bytesPerSector = sv.f_frsize;
        d.sectorsPerCluster = 1;
      }
      // f_bavail counts only the blocks free to unprivileged users.
      d.freeClusters = sv.f_bavail;
      d.totalClusters = sv.f_blocks;
    }
    out.push_back(d);
  }
  return out;
}

std::vector<NetInterface> NetworkInterfaces() {
  std::vector<NetInterface> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* a = list; a; a = a->ifa_next) {
    // Entries without an address are skipped, and only IPv4 and IPv6 addresses are turned into
    // text; other families, such as link-layer entries, are dropped.
    if (!a->ifa_addr || !a->ifa_name) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    else if (a->ifa_addr->sa_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
    else
      continue;
    // Each address gets its own entry, so an interface with several addresses appears several
    // times, in getifaddrs order.
    out.push_back({a->ifa_name, buf});
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<Device> Devices(const std::string& sysRoot) {
  std::vector<Device> out;
  const std::string busDir = sysRoot + "/bus";
  DIR* buses = ::opendir(busDir.c_str());
  if (!buses) return out;
  std::vector<std::string> busNames;
  // Dropping names that begin with '.' also removes "." and "..".
  while (auto* e = ::readdir(buses))
    if (e->d_name[0] != '.') busNames.push_back(e->d_name);
  ::closedir(buses);
  // Buses are sorted by name, and devices within each bus, so the order does not depend on
  // readdir.
  std::sort(busNames.begin(), busNames.end());
  for (const auto& bus : busNames) {
    const std::string devDir = busDir + "/" + bus + "/devices";
    DIR* d = ::opendir(devDir.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      const std::string p = devDir + "/" + n;
      Device dev;
      dev.bus = bus;
      dev.name = n;
      // The driver is the last component of the driver link, and "" when no driver is bound.
      dev.driver = Basename(LinkTarget(p + "/driver"));
      dev.vendor = TrimBlanks(ReadSmallFile(p + "/vendor", 256));
      // An empty vendor falls back to manufacturer, and an empty product falls back to device;
      // each file is read up to its cap and trimmed.
      if (dev.vendor.empty()) dev.vendor = TrimBlanks(ReadSmallFile(p + "/manufacturer", 256));
      dev.product = TrimBlanks(ReadSmallFile(p + "/product", 256));
      if (dev.product.empty()) dev.product = TrimBlanks(ReadSmallFile(p + "/device", 256));
      dev.modalias = TrimBlanks(ReadSmallFile(p + "/modalias", 512));
      out.push_back(std::move(dev));
    }
  }
  return out;
}

std::vector<Service> Services() {
  std::vector<Service> out;
  std::set<std::string> seen;
  // The directories are read in this order, and the seen set keeps a name from the first one that
  // has it, so a unit in /etc/systemd/system hides a library unit of the same name.
  for (const char* dir : {"/etc/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system"}) {
    DIR* d = ::opendir(dir);
    if (!d) continue;
    std::vector<std::string> names;
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      // Only names ending in ".service" with something before the suffix are taken, and names
      // holding '@' are left out.
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".service") == 0 && n.find('@') == std::string::npos)
        names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (!seen.insert(n).second) continue;
      Service s;
      s.name = n.substr(0, n.size() - 8);
      // The description is the first Description= line within the first 64 KiB of the unit file,
      // trimmed.
      std::istringstream in(ReadSmallFile(std::string(dir) + "/" + n, 65536));
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("Description=", 0) == 0) {
          s.description = TrimBlanks(line.substr(12));
          break;
        }
      struct stat st {};
      // A unit counts as running when its directory exists under system.slice in any of the three
      // cgroup layouts tried.
      s.running = ::stat(("/sys/fs/cgroup/system.slice/" + n).c_str(), &st) == 0 ||
                  ::stat(("/sys/fs/cgroup/unified/system.slice/" + n).c_str(), &st) == 0 ||
                  ::stat(("/sys/fs/cgroup/systemd/system.slice/" + n).c_str(), &st) == 0;
      out.push_back(std::move(s));
    }
  }
  // Kernel modules follow the units, one per /proc/modules line: the first word is both name and
  // description, and a fifth word of "Live" marks the module running.
  std::istringstream mods(ReadSmallFile("/proc/modules"));
  std::string line;
  while (std::getline(mods, line)) {
    auto w = SplitWs(line);
    if (w.empty()) continue;
    Service s;
    s.name = w[0];
    s.description = w[0];
    s.driver = true;
    s.running = w.size() > 4 && w[4] == "Live";
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<ProcessModules> ProcessesWithModules() {
  std::vector<ProcessModules> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  std::vector<pid_t> pids;
  while (auto* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // An entry is a process only when strtol consumed its whole name and the number is positive.
    if (end && *end == 0 && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    ProcessModules p;
    p.pid = pid;
    const std::string base = "/proc/" + std::to_string(pid);
    p.name = TrimBlanks(ReadSmallFile(base + "/comm", 64));
    if (p.name.empty()) continue;  // ended meanwhile
    // If maps cannot be opened, the process is still listed, with readable false and no modules.
    FILE* f = std::fopen((base + "/maps").c_str(), "re");
    if (f) {
      p.readable = true;
      std::set<std::string> seen;
      char line[4608];
      while (std::fgets(line, sizeof line, f)) {
        // address perms offset dev inode path
        char* path = std::strchr(line, '/');
        if (!path) continue;
        size_t n = std::strlen(path);
        while (n && (path[n - 1] == '\n')) path[--n] = 0;
        std::string s(path, n);
        // Mappings whose file was deleted after mapping carry " (deleted)" and are dropped.
        if (s.size() > 10 && s.compare(s.size() - 10, 10, " (deleted)") == 0) continue;
        // Each file is kept once, at its first mapping, so a library mapped in several segments
        // appears once.
        if (seen.insert(s).second) p.modules.push_back(std::move(s));
      }
      std::fclose(f);
    }
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// Windows language ids of the locales a user is likely to run; a locale
// not listed has no id.
const char* WindowsLanguageId(const std::string& lang, const std::string& country) {
  static const std::pair<const char*, const char*> kIds[] = {
      {"ar_EG", "0C01"}, {"ar_SA", "0401"}, {"be_BY", "0423"}, {"bg_BG", "0402"}, {"ca_ES", "0403"},
      {"cs_CZ", "0405"}, {"da_DK", "0406"}, {"de_AT", "0C07"}, {"de_CH", "0807"}, {"de_DE", "0407"},
      {"de_LI", "1407"}, {"de_LU", "1007"}, {"el_GR", "0408"}, {"en_AU", "0C09"}, {"en_CA", "1009"},
      {"en_GB", "0809"}, {"en_IE", "1809"}, {"en_IN", "4009"}, {"en_NZ", "1409"}, {"en_US", "0409"},
      {"en_ZA", "1C09"}, {"es_AR", "2C0A"}, {"es_CL", "340A"}, {"es_CO", "240A"}, {"es_ES", "0C0A"},
      {"es_MX", "080A"}, {"es_US", "540A"}, {"et_EE", "0425"}, {"eu_ES", "042D"}, {"fa_IR", "0429"},
      {"fi_FI", "040B"}, {"fr_BE", "080C"}, {"fr_CA", "0C0C"}, {"fr_CH", "100C"}, {"fr_FR", "040C"},
      {"fr_LU", "140C"}, {"ga_IE", "083C"}, {"gl_ES", "0456"}, {"he_IL", "040D"}, {"hi_IN", "0439"},
      {"hr_HR", "041A"}, {"hu_HU", "040E"}, {"id_ID", "0421"}, {"is_IS", "040F"}, {"it_CH", "0810"},
      {"it_IT", "0410"}, {"ja_JP", "0411"}, {"ko_KR", "0412"}, {"lt_LT", "0427"}, {"lv_LV", "0426"},
      {"ms_MY", "043E"}, {"nb_NO", "0414"}, {"nl_BE", "0813"}, {"nl_NL", "0413"}, {"nn_NO", "0814"},
      {"pl_PL", "0415"}, {"pt_BR", "0416"}, {"pt_PT", "0816"}, {"ro_RO", "0418"}, {"ru_RU", "0419"},
      {"sk_SK", "041B"}, {"sl_SI", "0424"}, {"sv_FI", "081D"}, {"sv_SE", "041D"}, {"th_TH", "041E"},
      {"tr_TR", "041F"}, {"uk_UA", "0422"}, {"vi_VN", "042A"}, {"zh_CN", "0804"}, {"zh_HK", "0C04"},
      {"zh_SG", "1004"}, {"zh_TW", "0404"},
  };
  // The key is lang_country, such as "de_DE", found by a linear search; no match gives nullptr.
  const std::string key = lang + "_" + country;
  for (const auto& [name, id] : kIds)
    if (key == name) return id;
  return nullptr;
}

// The calendar of a country's era dates (Japanese, Taiwan, Korean, Thai
// Buddhist), as Windows numbers calendars; 0 when there is none.
int EraCalendar(const std::string& country) {
  if (country == "JP") return 3;
  if (country == "TW") return 4;
  if (country == "KR") return 5;
  if (country == "TH") return 7;
  return 0;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LocaleSettings() {
  std::vector<std::pair<std::string, std::string>> out;
  // The empty name takes the locale from the environment, with the C locale as a fallback; if
  // neither can be made, the answer is empty.
  locale_t loc = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (!loc) loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!loc) return out;
  // info adds a pair only for a non-empty value and copies the text into a std::string, so nothing
  // in the result points into loc after freelocale.
  auto info = [&](const char* name, nl_item item) {
    const char* v = ::nl_langinfo_l(item, loc);
    if (v && *v) out.emplace_back(name, v);
  };
  // The locale's name: language_COUNTRY.codeset@modifier.
  const char* envs[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string name;
  // The name comes from the first of LC_ALL, LC_MESSAGES and LANG that is set and non-empty.
  for (const char* e : envs)
    if (const char* v = std::getenv(e); v && *v) {
      name = v;
      break;
    }
  std::string lang, country;
  if (!name.empty() && name != "C" && name != "POSIX") {
    // Codeset and modifier are cut off, and the part before '_' becomes the language:
    // "de_DE.UTF-8@euro" gives "de" and "DE", while "de" alone gives no country.
    std::string n = name.substr(0, name.find_first_of(".@"));
    lang = n.substr(0, n.find('_'));
    if (n.find('_') != std::string::npos) country = n.substr(n.find('_') + 1);
  }
  // What glibc knows of the locale itself; the C locale knows none of it.
  auto text = [&](nl_item item) {
    const char* v = ::nl_langinfo_l(item, loc);
    return std::string(v ? v : "");
  };
  const std::string engLanguage = text(_NL_IDENTIFICATION_LANGUAGE);
  const std::string engCountry = text(_NL_IDENTIFICATION_TERRITORY);
  const std::string langAb = text(_NL_ADDRESS_LANG_AB), countryAb = text(_NL_ADDRESS_COUNTRY_AB2);
  const std::string era = text(ERA), dateFormat = text(D_FMT);
  // When the environment name gives no language or country, the locale's own abbreviations fill
  // them in.
  if (lang.empty()) lang = langAb;
  if (country.empty()) country = countryAb;
  // glibc computes Gregorian dates; a locale whose short date is written
  // in era years uses its era calendar.
  const int eraCal = era.empty() ? 0 : EraCalendar(countryAb);
  const bool eraDates = eraCal && dateFormat.find("%E") != std::string::npos;
  // With era dates, the era calendar is the main one and Gregorian (1) the optional one, otherwise
  // the reverse: JP with %E in D_FMT gives 3 and 1, and without it gives 1 and 3. The C locale has
  // no identification language, so neither value is given for it.
  if (!engLanguage.empty()) out.emplace_back("iCalendarType", std::to_string(eraDates ? eraCal : 1));
  info("iCountry", _NL_TELEPHONE_INT_PREFIX);
  // CODESET yields the codeset's name, such as UTF-8, not a number.
  info("iDefaultANSICodePage", CODESET);
  // The id is looked up from the locale's own abbreviations, not from the environment name.
  if (const char* id = WindowsLanguageId(langAb, countryAb)) out.emplace_back("iLanguage", id);
  if (!engLanguage.empty()) out.emplace_back("iOptionalCalendar", std::to_string(eraDates ? 1 : eraCal));
  {
    const char* d = ::nl_langinfo_l(RADIXCHAR, loc);
    if (d && *d) out.emplace_back("sDecimal", d);
    if (!engCountry.empty()) out.emplace_back("sEngCountry", engCountry);
    if (!engLanguage.empty()) out.emplace_back("sEngLanguage", engLanguage);
    const char* t = ::nl_langinfo_l(THOUSEP, loc);
    if (t && *t) out.emplace_back("sThousand", t);
  }
  info("s1159", AM_STR);
  info("s2359", PM_STR);
  // nl_langinfo numbers the days from Sunday, so these tables start at DAY_2 to make name 1 Monday
  // and name 7 Sunday.
  static const nl_item abday[] = {ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7, ABDAY_1};
  static const nl_item day[] = {DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7, DAY_1};
  for (int i = 0; i < 7; ++i) info(("sAbbrevDayName" + std::to_string(i + 1)).c_str(), abday[i]);
  if (!lang.empty()) out.emplace_back("sAbbrevLangName", lang);
  static const nl_item abmon[] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5, ABMON_6,
                                  ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  static const nl_item mon[] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6, MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  for (int i = 0; i < 12; ++i) info(("sAbbrevMonthName" + std::to_string(i + 1)).c_str(), abmon[i]);
  info("sCurrency", CRNCYSTR);
  for (int i = 0; i < 7; ++i) info(("sDayName" + std::to_string(i + 1)).c_str(), day[i]);
  if (!country.empty()) out.emplace_back("sISO3166CtryName", country);
  if (!lang.empty()) out.emplace_back("sISO639LangName", lang);
  if (!name.empty()) out.emplace_back("sLanguage", name);
  // D_T_FMT, the combined date-and-time format, stands for the long date.
  info("sLongDate", D_T_FMT);
  for (int i = 0; i < 12; ++i) info(("sMonthName" + std::to_string(i + 1)).c_str(), mon[i]);
  info("sShortDate", D_FMT);
  info("sTimeFormat", T_FMT);
  ::freelocale(loc);
  return out;
}

std::string FindOnSearchPath(const std::string& name) {
  // A name holding '/' is a path, not a search name, and gets "" just like an empty name.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::vector<std::string> dirs;
  auto addList = [&](const char* env) {
    const char* v = std::getenv(env);
    if (!v) return;
    std::string s = v;
    size_t i = 0;
    // Empty parts are skipped, so "/bin::/usr/bin:" gives /bin and /usr/bin; running while i <=
    // size takes the last part, which has no colon after it.
    while (i <= s.size()) {
      size_t j = s.find(':', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) dirs.push_back(s.substr(i, j - i));
      i = j + 1;
    }
  };
  addList("PATH");
  addList("LD_LIBRARY_PATH");
  // The fixed library folders come after the two variables, and then the multiarch folders named
  // from uname's machine, such as x86_64-linux-gnu.
  for (const char* d : {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/usr/local/lib"}) dirs.push_back(d);
  struct utsname u {};
  if (::uname(&u) == 0) {
    std::string multi = std::string(u.machine) + "-linux-gnu";
    dirs.push_back("/lib/" + multi);
    dirs.push_back("/usr/lib/" + multi);
  }
  for (const auto& d : dirs) {
    std::string p = d + "/" + name;
    struct stat st {};
    // Folders are tried in order and the first regular file wins; stat follows links, so a link to
    // a regular file counts.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  }
  return {};
}

std::optional<std::vector<int>> FileVersion(const std::string& path) {
  // libfoo.so.1.2.3 or libfoo-1.2.so: the digits after ".so." win.
  const std::string n = Basename(path);
  // Only the text after the first ".so." is read, so a name without it has no version.
  auto so = n.find(".so.");
  if (so == std::string::npos) return std::nullopt;
  std::vector<int> v;
  std::string rest = n.substr(so + 4);
  size_t i = 0;
  // At most four parts are read, and any after the fourth are ignored.
  while (i < rest.size() && v.size() < 4) {
    size_t j = i;
    while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) ++j;
    // Each part must have 1 to 9 digits, which keeps atoi within int, and must be followed by '.'
    // or the end: "libz.so.1.2.13" gives 1, 2, 13, while "libx.so.1a" gives no version.
    if (j == i || j - i > 9) return std::nullopt;
    v.push_back(std::atoi(rest.substr(i, j - i).c_str()));
    if (j < rest.size() && rest[j] != '.') return std::nullopt;
    // Skipping the dot ends the loop on a trailing one, so "libx.so.1." gives 1.
    i = j + 1;
  }
  // The parts are padded with zeros to four, so 1, 2, 13 becomes 1, 2, 13, 0.
  if (v.empty()) return std::nullopt;
  while (v.size() < 4) v.push_back(0);
  return v;
}

}  // namespace qx::sysinfo
