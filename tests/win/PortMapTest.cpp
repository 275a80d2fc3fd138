// The serial-port map against Wine's registry. Most tests redirect HKEY_LOCAL_MACHINE to a key
// of their own so the map holds exactly their values; one adds ports to the real map of the
// prefix and removes them again.
#include <windows.h>
#undef LoadString
#undef MessageBox

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/PortMap.h"
#include "tests/fakes/Fakes.h"
#include "tests/win/RegistryRedirect.h"

namespace tolvarin {
namespace {

// The serial-port map key, relative to HKEY_LOCAL_MACHINE, which the fixture redirects to a test
// key of its own.
constexpr wchar_t kMapPath[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

using Bytes = std::vector<BYTE>;

// On Windows wchar_t is two bytes, so L"COM1" gives 10 bytes with withNul and 8 without. The
// zero-initialized vector supplies the NUL unit.
Bytes TextBytes(const std::wstring& text, bool withNul = true) {
  Bytes bytes((text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
  return bytes;
}

// Opens the map for writing, under the real or the redirected HKEY_LOCAL_MACHINE.
HKEY OpenMapForWriting(bool create) {
  HKEY key = nullptr;
  // With create, the key is made under the (usually redirected) root with full rights. Otherwise
  // an existing real map is only opened for setting and querying, and failure returns null so the
  // caller can skip. A non-null key must be closed by the caller.
  LONG result = create ? ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMapPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr)
                       : ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMapPath, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key);
  return result == ERROR_SUCCESS ? key : nullptr;
}

// The value names in the order the registry enumerates them, read with ample buffers.
std::vector<std::wstring> EnumerationOrder() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMapPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  // Enumerates until RegEnumValueW fails, normally at the end of the values. chars is reset on
  // every pass because each call overwrites it with the name's length.
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD chars = 16384;
    if (::RegEnumValueW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // chars excludes the terminating NUL, so the stored name has exactly the registry's
    // characters.
    names.emplace_back(name, chars);
  }
  ::RegCloseKey(key);
  return names;
}

std::vector<std::wstring> Names(const PortMapReading& reading) {
  std::vector<std::wstring> names;
  for (const PortMapEntry& e : reading.entries) names.push_back(e.name);
  return names;
}

// Members initialize in declaration order, so the redirect is active before CreatePlatformPortMap
// runs. mapKey opens lazily on the first Add. TearDown closes it before the redirect's destructor
// deletes the test key.
class RegistryPortMapTest : public ::testing::Test {
 protected:
  test::RegistryRedirect machine{HKEY_LOCAL_MACHINE, L"PortMap"};
  std::unique_ptr<IPortMap> map = CreatePlatformPortMap();
  HKEY mapKey = nullptr;

  // If the redirect failed, the test stops here instead of writing into the real map.
  void SetUp() override { ASSERT_TRUE(machine.Active()); }
  void TearDown() override {
    if (mapKey) ::RegCloseKey(mapKey);
  }

  void Add(const std::wstring& name, DWORD type, const Bytes& data) {
    // The key is created only on the first Add, so a test that adds nothing sees no map key at
    // all.
    if (!mapKey) mapKey = OpenMapForWriting(true);
    ASSERT_NE(mapKey, nullptr);
    ASSERT_EQ(::RegSetValueExW(mapKey, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  void AddPort(const std::wstring& name, const std::wstring& data) { Add(name, REG_SZ, TextBytes(data)); }
};

TEST_F(RegistryPortMapTest, AMachineWithoutAMapHasNoPortsAndNoError) {
  // With the map key absent, Read reports that nothing was opened, with error 0 and no entries.
  PortMapReading reading = map->Read();
  EXPECT_FALSE(reading.opened);
  EXPECT_EQ(reading.error, 0u);
  EXPECT_TRUE(reading.entries.empty());
}

TEST_F(RegistryPortMapTest, ReadsEveryPortInEnumerationOrderWhateverItsSize) {
  struct Port {
    std::wstring name;
    std::wstring data;
    bool silabs;
  };
  // The expected silabs flag is true exactly for the names containing "Silabser" with that
  // capitalization.
  const std::vector<Port> ports = {
      {L"\\Device\\Serial0", L"COM1", false},
      {L"\\Device\\Silabser0", L"COM7", true},
      // Name and data beyond the first 64-character and 64-byte buffers.
      {L"\\Device\\" + std::wstring(300, L'N'), L"COM12", false},
      {L"\\Device\\Serial2", L"COM" + std::wstring(37, L'0') + L"42", false},
      {L"\\Device\\silabser1", L"COM9", false},  // the test is case-sensitive
      {std::wstring(70, L'S') + L"Silabser", L"COM" + std::wstring(40, L'0') + L"3", true},
  };
  for (const Port& p : ports) AddPort(p.name, p.data);

  PortMapReading reading = map->Read();
  EXPECT_TRUE(reading.opened);
  EXPECT_EQ(reading.error, 0u);
  // Compares with the registry's own enumeration order rather than insertion order.
  EXPECT_EQ(Names(reading), EnumerationOrder());
  ASSERT_EQ(reading.entries.size(), ports.size());
  for (const Port& p : ports) {
    auto entry = std::find_if(reading.entries.begin(), reading.entries.end(),
                              [&](const PortMapEntry& e) { return e.name == p.name; });
    ASSERT_NE(entry, reading.entries.end()) << "a port was skipped";
    EXPECT_EQ(entry->data, p.data);
    EXPECT_EQ(entry->silabs, p.silabs);
  }
}

TEST_F(RegistryPortMapTest, DataIsUtf16TextUpToItsFirstNul) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    Bytes data;
    std::wstring text;
  };
  // The 8 bytes of "COM8" plus one stray byte make 9; the expected text drops the lone trailing
  // byte.
  Bytes odd = TextBytes(L"COM8", false);
  odd.push_back('x');
  // REG_BINARY values are read like REG_SZ, and empty data gives an empty text.
  const Case cases[] = {
      {L"without NUL", REG_BINARY, TextBytes(L"COM5", false), L"COM5"},
      {L"text after a NUL", REG_SZ, TextBytes(std::wstring(L"COM6\0junk", 9)), L"COM6"},
      {L"an odd last byte", REG_BINARY, odd, L"COM8"},
      {L"empty", REG_SZ, Bytes{}, L""},
  };
  for (const Case& c : cases) Add(c.name, c.type, c.data);
  PortMapReading reading = map->Read();
  // The count is checked first so that the lookups below cover every stored value exactly once.
  ASSERT_EQ(reading.entries.size(), std::size(cases));
  for (const Case& c : cases) {
    auto entry = std::find_if(reading.entries.begin(), reading.entries.end(),
                              [&](const PortMapEntry& e) { return e.name == c.name; });
    ASSERT_NE(entry, reading.entries.end()) << c.name;
    EXPECT_EQ(entry->data, c.text) << c.name;
  }
}

TEST_F(RegistryPortMapTest, ReadsNoMoreThanThePortTableHolds) {
  // 300 ports are stored against a table that holds 256. The reading keeps the first 256 in
  // enumeration order and drops the rest.
  for (int i = 0; i < 300; ++i) AddPort(L"\\Device\\Serial" + std::to_wstring(i), L"COM" + std::to_wstring(i + 1));
  PortMapReading reading = map->Read();
  EXPECT_TRUE(reading.opened);
  ASSERT_EQ(reading.entries.size(), 256u);
  std::vector<std::wstring> order = EnumerationOrder();
  // Truncating the registry's order gives exactly the names Read is expected to keep.
  order.resize(256);
  EXPECT_EQ(Names(reading), order);
}

TEST_F(RegistryPortMapTest, DiscoveryFillsThePortTableAndTheComBoxFromTheMap) {
  AddPort(L"\\Device\\Serial0", L"COM1");
  AddPort(L"\\Device\\Silabser0", L"COM7");
  test::TestRig rig;
  DialogServices services = rig.Services();
  // The dialog reads this fixture's map through the redirected registry; every other service comes
  // from TestRig.
  services.ports = map.get();
  CMERIDOXDownloadDlg dlg(services);

  std::vector<int> expected;
  // The port table follows enumeration order: \Device\Serial0 carries COM1 and \Device\Silabser0
  // carries COM7.
  for (const std::wstring& name : EnumerationOrder()) expected.push_back(name == L"\\Device\\Serial0" ? 1 : 7);
  EXPECT_EQ(dlg.EnumerateSerialPorts(), 2);
  std::vector<int> table;
  for (int i = 0; i < dlg.GetPorts().Count(); ++i) table.push_back(dlg.GetPorts().At(i));
  EXPECT_EQ(table, expected);
  // The Silabser entry's port number is the one remembered as the Silabs port.
  EXPECT_EQ(dlg.GetPorts().SilabsPort(), 7);
  ASSERT_EQ(rig.window.ComboCount(IDC_COMPORT), 2);
}

// The prefix's own map, which Wine fills from its COM ports: ports added there are listed with
// the rest, and removed again afterwards.
TEST(RealPortMapTest, PortsAddedToTheMachinesMapAreListed) {
  HKEY key = OpenMapForWriting(false);
  // Skips when the prefix has no writable map rather than failing.
  if (!key) GTEST_SKIP() << "the serial-port map cannot be written here";
  // Tagging names with the process id keeps concurrent test processes in the same prefix from
  // clashing.
  const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
  // Keyed by value name; each entry holds the expected data text and silabs flag.
  const std::map<std::wstring, std::pair<std::wstring, bool>> added = {
      {L"\\Device\\TolvarinTest" + tag, {L"COM201", false}},
      {L"\\Device\\Silabser_TolvarinTest" + tag, {L"COM202", true}},
      {L"\\Device\\TolvarinTest" + tag + std::wstring(200, L'L'), {L"COM203", false}},
  };
  for (const auto& [name, port] : added) {
    Bytes data = TextBytes(port.first);
    ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
  }

  // Both the reading and the enumeration are taken while our ports are present, before they are
  // deleted.
  PortMapReading reading = CreatePlatformPortMap()->Read();
  std::vector<std::wstring> order = EnumerationOrder();

  // The ports are removed before any expectation, so a failing ASSERT below cannot leave them in
  // the real map.
  for (const auto& [name, port] : added) ::RegDeleteValueW(key, name.c_str());
  ::RegCloseKey(key);

  // Other tests of the prefix may add ports of their own meanwhile: only the order of ours is
  // compared.
  auto ours = [&](std::vector<std::wstring> names) {
    // Keeps only the names this test added, in their original relative order.
    names.erase(std::remove_if(names.begin(), names.end(), [&](const std::wstring& n) { return !added.count(n); }),
                names.end());
    return names;
  };
  EXPECT_TRUE(reading.opened);
  EXPECT_EQ(reading.error, 0u);
  EXPECT_EQ(ours(Names(reading)), ours(order));
  for (const auto& [name, port] : added) {
    auto entry = std::find_if(reading.entries.begin(), reading.entries.end(),
                              [&](const PortMapEntry& e) { return e.name == name; });
    ASSERT_NE(entry, reading.entries.end());
    EXPECT_EQ(entry->data, port.first);
    EXPECT_EQ(entry->silabs, port.second);
  }
}

}  // namespace
}  // namespace tolvarin
