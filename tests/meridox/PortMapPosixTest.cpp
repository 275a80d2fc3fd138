// The Linux port map over a ports folder and a sysfs tree of the test's own making.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/PortMap_posix.h"

namespace {

namespace fs = std::filesystem;
using tolvarin::PortMapReading;

class PortMapPosix : public ::testing::Test {
 protected:
  fs::path root;
  fs::path ports, sys, dev;

  void SetUp() override {
    char tmpl[] = "/tmp/meridox-portmap-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root = tmpl;
    ports = root / "ports";
    sys = root / "sys" / "class" / "tty";
    dev = root / "dev";
    fs::create_directories(ports);
    fs::create_directories(sys);
    fs::create_directories(dev);
  }
  void TearDown() override {
    for (int fd : masters) close(fd);
    masters.clear();
    fs::remove_all(root);
  }

  std::vector<int> masters;  // the pseudo-terminals' other ends, open while the test runs

  // A character device of its own: a new pseudo-terminal's tty.
  fs::path NewDevice() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    masters.push_back(master);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const char* name = ptsname(master);
    return name ? fs::path(name) : fs::path("/dev/null");
  }

  static void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  }

  // A tty in the fake sysfs and its node in the fake /dev (a link to a character device of its
  // own).
  // uartType: the serial core's "type" attribute ("" for none); vendor: a USB vendor id above it.
  void Tty(const std::string& name, const std::string& uartType, const std::string& vendor = "", bool hardware = true) {
    const fs::path entry = sys / name;
    fs::create_directories(entry);
    if (hardware) {
      const fs::path device = root / "sys" / "devices" / ("usb-" + name) / "1-1" / "1-1:1.0" / name;
      fs::create_directories(device);
      if (!vendor.empty()) Write(root / "sys" / "devices" / ("usb-" + name) / "1-1" / "idVendor", vendor);
      fs::create_directory_symlink(device, entry / "device");
    }
    if (!uartType.empty()) Write(entry / "type", uartType);
    fs::create_symlink(NewDevice(), dev / name);
  }

  static std::vector<std::string> Data(const PortMapReading& r) {
    std::vector<std::string> v;
    for (const auto& e : r.entries) v.emplace_back(e.data.begin(), e.data.end());
    return v;
  }

  PortMapReading Read() { return tolvarin::posix_ports::ReadPortMap(ports, sys, dev); }
};

TEST_F(PortMapPosix, ListsLinksThenSystemPortsWithTheirStableNumbers) {
  fs::create_symlink("/dev/zero", ports / "COM7");
  fs::create_symlink("/dev/null", ports / "COM2");
  fs::create_symlink(root / "gone", ports / "COM3");  // dangling: left out
  Write(ports / "COM4", "not a link");
  fs::create_symlink("/dev/null", ports / "COM05");    // not a COM<n> name
  fs::create_symlink("/dev/null", ports / "COMx");
  fs::create_symlink(root / "ports", ports / "COM9");  // no character device
  Tty("ttyS0", "4");
  Tty("ttyS1", "0");                 // a placeholder without a UART
  Tty("ttyS2", "", "", false);       // nothing behind it
  Tty("ttyS6", "4");                 // COM7, hidden by the link
  Tty("ttyUSB1", "", "0403");
  Tty("ttyUSB0", "", "10c4");
  Tty("ttyACM0", "");
  Tty("ttyXYZ0", "4");               // not a serial family we number

  const PortMapReading r = Read();
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(Data(r), (std::vector<std::string>{"COM2", "COM7", "COM1", "COM101", "COM102", "COM201"}));
  ASSERT_EQ(r.entries.size(), 6u);
  EXPECT_EQ(r.entries[0].name, L"/dev/null");
  EXPECT_EQ(r.entries[1].name, L"/dev/zero");
  EXPECT_EQ(r.entries[2].name, (dev / "ttyS0").wstring());
  EXPECT_EQ(r.entries[3].name, (dev / "ttyUSB0").wstring());
  std::vector<bool> silabs;
  for (const auto& e : r.entries) silabs.push_back(e.silabs);
  EXPECT_EQ(silabs, (std::vector<bool>{false, false, false, true, false, false}));
}

// A link to a system device names the device the system list holds as well: the device is
// listed once, under the link's number, with the system entry's Silicon Labs mark.
TEST_F(PortMapPosix, ADeviceThatALinkPointsAtIsListedOnceUnderTheLink) {
  const struct {
    const char* what;
    std::function<fs::path()> target;  // how the link spells its path
    std::vector<std::string> data;
    std::vector<bool> silabs;
  } cases[] = {
      {"a Silicon Labs adapter, by its /dev name", [this] { return dev / "ttyUSB0"; },
       {"COM7", "COM1", "COM102"}, {true, false, false}},
      {"a Silicon Labs adapter, through a by-id link",
       [this] {
         const fs::path byId = root / "by-id" / "usb-Silicon_Labs_CP2102-if00-port0";
         fs::create_directories(byId.parent_path());
         fs::create_symlink(fs::path("..") / "dev" / "ttyUSB0", byId);
         return byId;
       },
       {"COM7", "COM1", "COM102"}, {true, false, false}},
      {"a Silicon Labs adapter, by its resolved path",
       [this] { return fs::read_symlink(dev / "ttyUSB0"); }, {"COM7", "COM1", "COM102"},
       {true, false, false}},
      {"a built-in UART", [this] { return dev / "ttyS0"; }, {"COM7", "COM101", "COM102"},
       {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // a fresh tree for each case
    SetUp();
    Tty("ttyS0", "4");
    Tty("ttyUSB0", "", "10c4");
    Tty("ttyUSB1", "", "0403");
    fs::create_symlink(c.target(), ports / "COM7");
    const PortMapReading r = Read();
    EXPECT_EQ(Data(r), c.data);
    std::vector<bool> silabs;
    for (const auto& e : r.entries) silabs.push_back(e.silabs);
    EXPECT_EQ(silabs, c.silabs);
  }
}

TEST_F(PortMapPosix, HoldsAtMost256Entries) {
  for (int n = 1; n <= 300; ++n) fs::create_symlink("/dev/null", ports / ("COM" + std::to_string(n)));
  Tty("ttyS0", "4");
  const PortMapReading r = Read();
  ASSERT_EQ(r.entries.size(), 256u);
  EXPECT_EQ(r.entries.front().data, L"COM1");
  EXPECT_EQ(r.entries.back().data, L"COM256");
}

TEST_F(PortMapPosix, AMissingFolderGivesOnlySystemPorts) {
  Tty("ttyUSB3", "", "10C4");
  const PortMapReading r = tolvarin::posix_ports::ReadPortMap(root / "none", sys, dev);
  EXPECT_EQ(Data(r), (std::vector<std::string>{"COM104"}));
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_TRUE(r.entries[0].silabs);
}

// Who may open a device: the group that owns it, by name, else by number.
TEST_F(PortMapPosix, TellsTheGroupThatOwnsADevice) {
  const fs::path tty = NewDevice();
  const fs::path file = root / "device";
  Write(file, "");
  ASSERT_EQ(chmod(file.c_str(), 0660), 0);
  ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), 54321), 0);
  EXPECT_EQ(tolvarin::posix_ports::OwningGroup(file), "54321") << "a group the database does not know";
  // Joining a group helps only when the group may read and write the device, and the
  // superuser's group is never the advice.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(tolvarin::posix_ports::OwningGroup(file), "") << "the group may only read";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(tolvarin::posix_ports::OwningGroup(file), "") << "only the owner may use it";
  ASSERT_EQ(chmod(file.c_str(), 0660), 0);
  ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), 0), 0);
  EXPECT_EQ(tolvarin::posix_ports::OwningGroup(file), "") << "the superuser's group";
  fs::create_symlink(tty, dev / "ttyUSB0");
  ASSERT_EQ(chmod(tty.c_str(), 0660), 0);  // as a serial device's group may use it
  struct stat st{};
  ASSERT_EQ(stat(tty.c_str(), &st), 0);
  const group* owner = getgrgid(st.st_gid);
  const std::string expected = st.st_gid == 0 ? "" : owner ? owner->gr_name : std::to_string(st.st_gid);
  EXPECT_EQ(tolvarin::posix_ports::OwningGroup(dev / "ttyUSB0"), expected) << "through a link, the device's own group";
  EXPECT_EQ(tolvarin::posix_ports::OwningGroup(root / "gone"), "");
}

TEST(PortMapPosixFolder, FollowsXdgConfigHomeAndIgnoresARelativeOne) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = savedXdg ? savedXdg : "";
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  setenv("XDG_CONFIG_HOME", "/somewhere/cfg", 1);
  EXPECT_EQ(tolvarin::posix_ports::PortsFolder(), "/somewhere/cfg/Quenbrook/ports");
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  setenv("HOME", "/home/station", 1);
  EXPECT_EQ(tolvarin::posix_ports::PortsFolder(), "/home/station/.config/Quenbrook/ports");
  if (savedXdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  if (savedHome) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
