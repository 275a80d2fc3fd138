// Serial port discovery: the port table, the COM box and the Silicon Labs port.
#include <string>
#include <vector>

#include "tests/device/ConnectionFixture.h"

namespace tolvarin::test {
namespace {

struct Entry {
  std::wstring data;
  bool silabs = false;
};

class PortDiscoveryTest : public ConnectionFixture {
 protected:
  // Replaces the whole fake map reading, so entries from an earlier call are gone; `opened` false
  // gives a map that cannot be opened.
  void SetMap(const std::vector<Entry>& entries, bool opened = true) {
    rig.ports.reading = PortMapReading{opened, 0, {}};
    for (const Entry& e : entries) {
      // Only the device name differs between the two kinds, and SilabsPort reports the port of a
      // Silabser entry.
      const wchar_t* name = e.silabs ? L"\\Device\\Silabser0" : L"\\Device\\Serial0";
      rig.ports.reading.entries.push_back({name, e.data, e.silabs});
    }
  }
  // Copies just the first Count() entries in table order, so the zeroed rest is checked
  // separately.
  std::vector<int> Table() {
    std::vector<int> ports;
    for (int i = 0; i < dlg->GetPorts().Count(); ++i) ports.push_back(dlg->GetPorts().At(i));
    return ports;
  }
  std::vector<std::wstring> BoxItems() { return rig.window.Control(IDC_COMPORT).items; }
};

// Each case starts the dialog on `before`, then swaps in `now` and calls EnumerateSerialPorts
// itself, so every check sees a refresh over an earlier list.
TEST_F(PortDiscoveryTest, RebuildsTableAndBoxInMapOrder) {
  struct Case {
    const char* name;
    std::vector<Entry> before;  // found at start-up
    std::vector<Entry> now;     // found by the refresh
    std::vector<int> table;
    std::vector<std::wstring> items;
    int silabsPort;
  };
  // In the fourth case the refresh has no Silabser entry, so SilabsPort stays 7 from start-up. In
  // the last case "CO", "" and the Silabser "C" are dropped, so SilabsPort is 0.
  const Case cases[] = {
      {"second port on Silabser", {}, {{L"COM1"}, {L"COM7", true}}, {1, 7}, {L"1", L"7"}, 7},
      {"old list replaced, map order kept", {{L"COM9"}, {L"COM8"}, {L"COM5"}}, {{L"COM10"}, {L"COM2"}},
       {10, 2}, {L"10", L"2"}, 0},
      {"last Silabser wins", {}, {{L"COM3", true}, {L"COM4"}, {L"COM5", true}}, {3, 4, 5},
       {L"3", L"4", L"5"}, 5},
      {"refresh without the Silabs port keeps it", {{L"COM1"}, {L"COM7", true}}, {{L"COM1"}}, {1}, {L"1"}, 7},
      {"empty map empties the box", {{L"COM4"}}, {}, {}, {}, 0},
      {"data too short for a port is skipped", {}, {{L"CO"}, {L"COM2"}, {L""}, {L"C", true}, {L"COM3"}},
       {2, 3}, {L"2", L"3"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMap(c.before);
    Start();
    SetMap(c.now);
    EXPECT_EQ(dlg->EnumerateSerialPorts(), static_cast<int>(c.table.size()));
    EXPECT_EQ(Table(), c.table);
    EXPECT_EQ(BoxItems(), c.items);
    EXPECT_EQ(dlg->GetPorts().SilabsPort(), c.silabsPort);
    // Entries past the count are zeroed, not left from the earlier list.
    for (int i = dlg->GetPorts().Count(); i < PortTable::kCapacity; ++i) ASSERT_EQ(dlg->GetPorts().At(i), 0) << "entry " << i;
  }
}

// The failed read returns 0 and zeroes the count, yet the entries, the box and the Silabs port
// still hold the start-up list.
TEST_F(PortDiscoveryTest, MapThatCannotBeOpenedKeepsTheOldListAndCountsNothing) {
  SetMap({{L"COM1"}, {L"COM7", true}});
  Start();
  SetMap({{L"COM3"}}, /*opened=*/false);
  EXPECT_EQ(dlg->EnumerateSerialPorts(), 0);
  EXPECT_EQ(dlg->GetPorts().Count(), 0);
  EXPECT_EQ(BoxItems(), (std::vector<std::wstring>{L"1", L"7"}));
  EXPECT_EQ(dlg->GetPorts().At(0), 1);
  EXPECT_EQ(dlg->GetPorts().At(1), 7);
  EXPECT_EQ(dlg->GetPorts().SilabsPort(), 7);
}

// Three hundred entries with the Silabs flag on COM257. The table fills with COM1 to COM256 and
// stops there, so it never reads the flagged entry.
TEST_F(PortDiscoveryTest, StopsAtTheTablesEnd) {
  std::vector<Entry> many;
  for (int port = 1; port <= 300; ++port) many.push_back({L"COM" + std::to_wstring(port), port == 257});
  SetMap(many);
  Start();
  EXPECT_EQ(dlg->EnumerateSerialPorts(), 256);
  EXPECT_EQ(dlg->GetPorts().Count(), 256);
  EXPECT_EQ(dlg->GetPorts().At(255), 256);
  std::vector<std::wstring> items = BoxItems();
  ASSERT_EQ(items.size(), 256u);
  EXPECT_EQ(items.back(), L"256");
  EXPECT_EQ(dlg->GetPorts().SilabsPort(), 0) << "an entry past the end is not looked at";
}

TEST_F(PortDiscoveryTest, FocusAndDropDownOfTheComBoxRefreshTheList) {
  SetMap({{L"COM1"}});
  Start();
  // Each notification must read the map exactly once and rebuild both the table and the box.
  for (int notification : {NotifySetFocus, NotifyDropDown}) {
    SetMap({{L"COM2"}, {L"COM6", true}});
    int reads = rig.ports.reads;
    rig.window.Notify(IDC_COMPORT, notification);
    EXPECT_EQ(rig.ports.reads, reads + 1);
    EXPECT_EQ(BoxItems(), (std::vector<std::wstring>{L"2", L"6"}));
    EXPECT_EQ(dlg->GetPorts().SilabsPort(), 6);
    EXPECT_TRUE(rig.device.Calls().empty()) << "discovery never talks to the device";
    // Going back to COM1 makes the next notification's rebuild visible as a change before the
    // loop's second pass.
    SetMap({{L"COM1"}});
    rig.window.Notify(IDC_COMPORT, notification);
    EXPECT_EQ(Table(), std::vector<int>{1});
  }
}

// A fresh dialog per case is run modally, and start-up discovery decides whether the stored
// preference survives. A port missing from the table resets it to 0 and leaves the box empty.
TEST_F(PortDiscoveryTest, StartUpKeepsThePreferredPortOnlyWhenDiscoveryFoundIt) {
  struct Case {
    const char* name;
    std::vector<Entry> map;
    int preferred;
    int expected;
    std::wstring boxText;
  };
  const Case cases[] = {
      {"found", {{L"COM3"}, {L"COM5"}}, 5, 5, L"5"},
      {"not in the table", {{L"COM3"}, {L"COM5"}}, 9, 0, L""},
      {"no ports at all", {}, 3, 0, L""},
      {"none preferred", {{L"COM3"}}, 0, 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMap(c.map);
    std::wstring stored = std::to_wstring(c.preferred);
    // The stored size counts wide characters plus the terminator, two bytes each: "5" gives (1 +
    // 1) * 2 = 4.
    rig.settings.values[L"selectedCOMPort"] = StoredValue{stored, (stored.size() + 1) * 2};
    dlg = std::make_unique<CMERIDOXDownloadDlg>(rig.Services());
    dlg->GetSettings().Set(Setting::SelectedCOMPort, c.preferred);  // as the settings would give it
    rig.window.SetText(IDC_COMPORT, L"");
    rig.window.RunModal(*dlg);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SelectedCOMPort), c.expected);
    EXPECT_EQ(rig.window.Text(IDC_COMPORT), c.boxText);
    // Even a kept preference only sets the box text, with no list item selected.
    EXPECT_EQ(rig.window.ComboGetSel(IDC_COMPORT), -1) << "discovery selects nothing";
  }
}

}  // namespace
}  // namespace tolvarin::test
