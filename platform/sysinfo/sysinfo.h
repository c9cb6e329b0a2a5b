#pragma once
// What a PC-information report says about the machine: operating system,
// user, processor, memory, fixed drives, network interfaces, devices,
// services, processes with their loaded files, locale. Each reader takes
// its figures from /proc, /sys, uname, os-release, getifaddrs, statvfs and
// mountinfo; a source that is missing gives an empty answer, never an
// error. Every call reads afresh.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx::sysinfo {

struct OsInfo {
  std::string prettyName;  // PRETTY_NAME of os-release ("Debian GNU/Linux 12 (bookworm)")
  std::string sysname, release, version, machine;  // uname
};
// Empty fields where a source is missing; `root` prefixes the files read
// (os-release), for tests.
OsInfo GetOsInfo(const std::string& root = "");

std::string HostName();
// The user's login name (from the password database, else $USER).
std::string UserName();
// Minutes to add to local time for UTC (west of Greenwich is positive).
[[nodiscard]] int TimeBiasMinutes();
// "d/m/yyyy h:m:s" of the current UTC time, no leading zeros.
std::string UtcDateTimeText();

struct CpuInfo {
  std::string model, vendor;
  long mhz = 0;
  int family = -1, modelNumber = -1, stepping = -1;
  bool hasModel = false, hasVendor = false, hasMhz = false;
};
CpuInfo GetCpuInfo(const std::string& cpuinfoFile = "/proc/cpuinfo");
// Processors this process may run on (as nproc counts them) and their mask.
[[nodiscard]] int ProcessorCount(uint64_t* mask = nullptr);

struct MemoryFigures {
  uint64_t physTotal = 0, physAvail = 0;
  uint64_t commitTotal = 0, commitAvail = 0;  // the "page file": commit limit and what is left of it
  uint64_t virtTotal = 0, virtAvail = 0;      // this process's address space
};
MemoryFigures GetMemoryFigures(const std::string& meminfoFile = "/proc/meminfo");

struct FixedDrive {
  std::string root;  // mount point
  uint64_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
};
// Local block-device mounts, one per device, in mount order; figures 0 when
// statvfs does not answer.
std::vector<FixedDrive> FixedDrives(const std::string& mountinfoFile = "/proc/self/mountinfo");

struct NetInterface {
  std::string name, address;
};
std::vector<NetInterface> NetworkInterfaces();

struct Device {
  std::string bus, name, driver, vendor, product, modalias;
};
std::vector<Device> Devices(const std::string& sysRoot = "/sys");

struct Service {
  std::string name, description;
  bool running = false;
  bool driver = false;  // a kernel module
};
std::vector<Service> Services();

struct ProcessModules {
  pid_t pid = 0;
  std::string name;                  // comm
  std::vector<std::string> modules;  // files mapped into it, first mapping order
  bool readable = false;             // whether its mappings could be read
};
std::vector<ProcessModules> ProcessesWithModules();

// The user's locale settings (from the environment's locale), as
// name/value pairs named like the report's locale elements.
std::vector<std::pair<std::string, std::string>> LocaleSettings();

// The first match of a file name in the program search path and the
// library folders; "" when there is none.
std::string FindOnSearchPath(const std::string& name);
// A shared object's version from its name ("libz.so.1.2.13" -> 1,2,13,0).
[[nodiscard]] std::optional<std::vector<int>> FileVersion(const std::string& path);

}  // namespace qx::sysinfo
