// The serial-port map on Linux.
//
// Entries come in two groups, at most 256 in all:
//  1. Links named COM<n> in ${XDG_CONFIG_HOME:-~/.config}/Quenbrook/ports/, ascending by n. Each
//     points at a tty (meridox-sim makes one for its pseudo-terminal; a station can name its
//     adapter this way). The entry's name is the link's target, its data "COM<n>". A link whose
//     target is missing or no character device is left out.
//  2. The system's serial devices, ascending by COM number, with a numbering that does not
//     depend on what else is plugged in:
//        /dev/ttyS<k>    COM<k+1>     (placeholders without a UART are left out)
//        /dev/ttyUSB<k>  COM<k+101>
//        /dev/ttyACM<k>  COM<k+201>
//     A COM number that a link already gives hides the system device with that number; of two
//     system devices with one number the first in this order stays.
// One device, one entry: a system device that a link points at (however the link spells its
// path) is listed only under the link's number, and the link takes its Silicon Labs mark.
// A port is the Silicon Labs port when its USB device has the vendor id 10c4 (from sysfs).
#include "common/PortMap_posix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Folders_posix.h"
#include "common/Utf8.h"

namespace tolvarin {
namespace posix_ports {

constexpr std::size_t kMaxEntries = 256;

namespace {

struct Found {
  int com = 0;
  std::string path;
  bool silabs = false;
  dev_t device = 0;  // what the path is, however it is spelled
};

std::optional<int> ParseNumber(const std::string& digits, int max) {
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return static_cast<int>(v);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The device number of the character device at path (links followed); nullopt for anything else.
std::optional<dev_t> CharDevice(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

std::string Basename(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The vendor id of the USB device above a tty, found by walking up from its sysfs device.
bool IsSilabs(const std::string& sysClassTty, const std::string& ttyName) {
  char resolved[PATH_MAX];
  const std::string link = sysClassTty + "/" + ttyName + "/device";
  if (!realpath(link.c_str(), resolved)) return false;
  std::string dir = resolved;
  for (int depth = 0; depth < 6 && dir.size() > 1; ++depth) {
    const std::string vendor = ReadFirstLine(dir + "/idVendor");
    if (!vendor.empty()) {
      std::string lower = vendor;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      return lower == "10c4";
    }
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return false;
}

// The kernel registers ttyS devices for UARTs that may not exist. Serial core tells the UART
// type in sysfs (0 is PORT_UNKNOWN); older kernels need TIOCGSERIAL on the 8250 driver's ports.
bool IsPlaceholderUart(const std::string& sysClassTty, const std::string& devDir, const std::string& name) {
  const std::string base = sysClassTty + "/" + name;
  struct stat st{};
  if (stat((base + "/device").c_str(), &st) != 0) return true;  // no hardware behind it
  const std::string type = ReadFirstLine(base + "/type");
  if (!type.empty()) return type == "0";
  char driver[PATH_MAX];
  if (!realpath((base + "/device/driver").c_str(), driver) || Basename(driver) != "serial8250") return false;
  const int fd = open((devDir + "/" + name).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  serial_struct info{};
  const bool unknown = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
  close(fd);
  return unknown;
}

std::vector<Found> ReadLinks(const std::string& portsDir, const std::string& sysClassTty) {
  std::vector<Found> links;
  for (const std::string& name : ListDir(portsDir)) {
    if (name.rfind("COM", 0) != 0) continue;
    const auto n = ParseNumber(name.substr(3), INT_MAX);
    if (!n || *n == 0) continue;
    const std::string linkPath = portsDir + "/" + name;
    struct stat lst{};
    if (lstat(linkPath.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) continue;
    const auto device = CharDevice(linkPath);
    if (!device) continue;  // dangling, or not a tty
    std::string target = linkPath;
    char buf[PATH_MAX];
    const ssize_t len = readlink(linkPath.c_str(), buf, sizeof buf - 1);
    if (len > 0) {
      target.assign(buf, static_cast<std::size_t>(len));
      if (target[0] != '/') target = portsDir + "/" + target;
    }
    links.push_back({*n, target, IsSilabs(sysClassTty, Basename(target)), *device});
  }
  std::sort(links.begin(), links.end(), [](const Found& a, const Found& b) { return a.com < b.com; });
  return links;
}

std::vector<Found> ReadSystemPorts(const std::string& sysClassTty, const std::string& devDir) {
  struct Family {
    const char* prefix;
    int firstCom;
  };
  static constexpr Family kFamilies[] = {{"ttyS", 1}, {"ttyUSB", 101}, {"ttyACM", 201}};
  std::vector<Found> ports;
  for (const Family& family : kFamilies) {
    std::vector<Found> group;
    const std::string prefix = family.prefix;
    for (const std::string& name : ListDir(sysClassTty)) {
      if (name.rfind(prefix, 0) != 0) continue;
      const auto k = ParseNumber(name.substr(prefix.size()), INT_MAX - family.firstCom);
      if (!k) continue;
      const std::string path = devDir + "/" + name;
      const auto device = CharDevice(path);
      if (!device) continue;
      if (prefix == "ttyS" && IsPlaceholderUart(sysClassTty, devDir, name)) continue;
      group.push_back({*k + family.firstCom, path, prefix != "ttyS" && IsSilabs(sysClassTty, name), *device});
    }
    std::sort(group.begin(), group.end(), [](const Found& a, const Found& b) { return a.com < b.com; });
    ports.insert(ports.end(), group.begin(), group.end());
  }
  std::stable_sort(ports.begin(), ports.end(), [](const Found& a, const Found& b) { return a.com < b.com; });
  return ports;
}

}  // namespace

std::string PortsFolder() {
  const std::string config = posix::ConfigFolder();
  return config.empty() ? config : config + "/Quenbrook/ports";
}

// The map read from the given folders (the tests give their own).
PortMapReading ReadPortMap(const std::string& portsDir, const std::string& sysClassTty, const std::string& devDir) {
  PortMapReading reading;
  reading.opened = true;
  std::set<int> taken;
  auto add = [&](const Found& f) {
    if (reading.entries.size() >= kMaxEntries || !taken.insert(f.com).second) return;
    PortMapEntry e;
    e.name = Utf8ToWide(f.path);
    e.data = L"COM" + std::to_wstring(f.com);
    e.silabs = f.silabs;
    reading.entries.push_back(std::move(e));
  };
  std::vector<Found> links = ReadLinks(portsDir, sysClassTty);
  std::vector<Found> system;
  for (const Found& f : ReadSystemPorts(sysClassTty, devDir)) {
    auto link = std::find_if(links.begin(), links.end(), [&](const Found& l) { return l.device == f.device; });
    if (link == links.end()) {
      system.push_back(f);
    } else {
      link->silabs = link->silabs || f.silabs;
    }
  }
  for (const Found& f : links) add(f);
  for (const Found& f : system) add(f);
  return reading;
}

std::string OwningGroup(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {};
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || st.st_gid == 0) return {};
  std::vector<char> buffer(1024);
  group entry{};
  group* found = nullptr;
  // The buffer grows while the entry does not fit (a group with many members).
  int error;
  while ((error = getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (error == 0 && found && found->gr_name) return found->gr_name;
  return std::to_string(st.st_gid);
}

int ComNumberOfDevice(const PortMapReading& map, const std::string& path) {
  const auto device = CharDevice(path);
  if (!device) return 0;
  for (const PortMapEntry& entry : map.entries) {
    const auto listed = CharDevice(WideToUtf8(entry.name));
    const std::string data = WideToUtf8(entry.data);
    if (listed && *listed == *device && data.rfind("COM", 0) == 0) {
      if (const auto n = ParseNumber(data.substr(3), INT_MAX)) return *n;
    }
  }
  return 0;
}

}  // namespace posix_ports

namespace {
class PosixPortMap final : public IPortMap {
 public:
  PortMapReading Read() override {
    return posix_ports::ReadPortMap(posix_ports::PortsFolder(), "/sys/class/tty", "/dev");
  }
  std::wstring OwningGroup(const std::wstring& name) override {
    return Utf8ToWide(posix_ports::OwningGroup(WideToUtf8(name)));
  }
};
}  // namespace

std::unique_ptr<IPortMap> CreatePlatformPortMap() { return std::make_unique<PosixPortMap>(); }

}  // namespace tolvarin
