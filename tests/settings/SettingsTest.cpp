// Loading and saving the settings through the store, and the site file's effect on start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/fakes/Fakes.h"
#include "tests/settings/TempFolder.h"

namespace tolvarin {
namespace {

using test::TestRig;
using Dlg = CMERIDOXDownloadDlg;

// Full default file path that the fake services lead to; tests compare the file name with it
// wherever no stored or site value took effect.
const std::wstring kDefaultFileName = L"/home/user/Documents/MERIDOXData.txt";

// Pairs a value name in the store with the Setting key the dialog reads it into, so one loop can
// seed or check every numeric value.
struct NumberValue {
  const wchar_t* name;
  Setting setting;
};
// The seven numeric values. Their order here is not the write order: at first start, fileName is
// written before appendDataInFile.
const NumberValue kNumberValues[] = {
    {L"selectedCOMPort", Setting::SelectedCOMPort}, {L"addDateTime", Setting::AddDateTime},
    {L"deleteMemory", Setting::DeleteMemory},       {L"saveAs", Setting::SaveAs},
    {L"autoConnect", Setting::AutoConnect},         {L"autoDownload", Setting::AutoDownload},
    {L"appendDataInFile", Setting::AppendDataInFile},
};

using ExpectedWrite = test::FakeSettingsStore::WrittenValue;

// Compares write logs entry by entry, in order. The size is asserted first so that indexing actual
// stays in range, and each mismatch reports its index.
void ExpectWrites(const std::vector<ExpectedWrite>& actual, const std::vector<ExpectedWrite>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].name, expected[i].name) << "write " << i;
    EXPECT_EQ(actual[i].text, expected[i].text) << "write " << i;
    EXPECT_EQ(actual[i].fieldBytes, expected[i].fieldBytes) << "write " << i;
  }
}

// Each test gets fresh fakes and a dialog built from their services. rig is declared before dlg,
// so it is constructed first and its services exist when the dialog is made.
class SettingsTest : public ::testing::Test {
 protected:
  TestRig rig;
  std::unique_ptr<Dlg> dlg = std::make_unique<Dlg>(rig.Services());

  // Puts a value straight into the fake store with the byte count the store will report. An
  // explicit count lets a test model a value stored without its NUL, or one that is too long.
  void Store(const std::wstring& name, const std::wstring& text, std::size_t dataBytes) {
    rig.settings.values[name] = StoredValue{text, dataBytes};
  }
  // The default byte count is UTF-16 units including the NUL: "12" gives (2 + 1) * 2 = 6.
  void Store(const std::wstring& name, const std::wstring& text) { Store(name, text, (text.size() + 1) * 2); }
  // Seeds every numeric value with the same text plus a readable file name, so a test can then
  // erase the entries it wants missing.
  void StoreAll(const std::wstring& numberText) {
    for (const NumberValue& v : kNumberValues) Store(v.name, numberText);
    Store(L"fileName", L"/srv/scan.txt");
  }
  // The fallback values: SaveAs 2 and AppendDataInFile 0 differ from the flags that default to 1.
  void ExpectDefaults() {
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SelectedCOMPort), 0);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::AddDateTime), 1);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::DeleteMemory), 1);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), 2);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoConnect), 1);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoDownload), 1);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::AppendDataInFile), 0);
    EXPECT_EQ(dlg->GetSettings().FileName(), kDefaultFileName);
  }
};

TEST_F(SettingsTest, FirstStartWritesEveryDefaultInOrder) {
  // Members that differ from the defaults show that loading resets them.
  dlg->GetSettings().Set(Setting::SaveAs, 7);
  dlg->GetSettings().SetFileName(L"old");
  // The store is empty, so every value is missing.
  dlg->LoadSettings();
  ExpectDefaults();
  // All eight defaults are written in the dialog's fixed order. Only selectedCOMPort records a
  // 12-byte field, which is six UTF-16 units.
  ExpectWrites(rig.settings.writes, {{L"selectedCOMPort", L"0", 12},
                                     {L"addDateTime", L"1", 0},
                                     {L"deleteMemory", L"1", 0},
                                     {L"saveAs", L"2", 0},
                                     {L"autoConnect", L"1", 0},
                                     {L"autoDownload", L"1", 0},
                                     {L"fileName", kDefaultFileName, 0},
                                     {L"appendDataInFile", L"0", 0}});
  // One open and one close cover the whole load, not one pair per value.
  EXPECT_EQ(rig.settings.opens, 1);
  EXPECT_EQ(rig.settings.closes, 1);
}

TEST_F(SettingsTest, StoredNumbersAreParsedOverTheDefaults) {
  struct Case {
    std::wstring text;
    std::size_t dataBytes;
    int expected;
  };
  // Byte counts follow the stored units: "  3" is three units plus NUL, times 2, giving 8. "1"
  // with 2 bytes lacks its NUL and still parses.
  const Case cases[] = {
      {L"12", 6, 12},
      {L"  3", 8, 3},        // blanks before the digits are skipped
      {L"word", 10, 0},      // no leading digits
      {L"\x0001", 4, 0},     // a DWORD 1 read as text
      {L"1", 2, 1},          // one digit stored without its NUL
      {L"-4", 6, -4},
  };
  for (const Case& c : cases) {
    // A fresh rig and dialog per case keep one case's values and writes from reaching the next;
    // the fixture's rig is unused here.
    TestRig caseRig;
    Dlg caseDlg(caseRig.Services());
    for (const NumberValue& v : kNumberValues) caseRig.settings.values[v.name] = StoredValue{c.text, c.dataBytes};
    // "/srv/scan.txt" is 13 units; with its NUL that is (13 + 1) * 2 = 28 bytes.
    caseRig.settings.values[L"fileName"] = StoredValue{L"/srv/scan.txt", 28};
    caseDlg.LoadSettings();
    for (const NumberValue& v : kNumberValues) EXPECT_EQ(caseDlg.GetSettings().Get(v.setting), c.expected) << v.name;
    EXPECT_EQ(caseDlg.GetSettings().FileName(), L"/srv/scan.txt");
    // Even "word", parsed to 0, counts as read, so no default is written back for it.
    EXPECT_TRUE(caseRig.settings.writes.empty()) << "values that could be read are not rewritten";
  }
}

TEST_F(SettingsTest, OnlyTheUnreadableValuesGetTheirDefaultWritten) {
  // Every value is stored; the three erased below become missing.
  StoreAll(L"0");
  rig.settings.values.erase(L"saveAs");
  rig.settings.values.erase(L"fileName");
  rig.settings.values.erase(L"selectedCOMPort");
  dlg->LoadSettings();
  EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), 2);
  // AddDateTime was stored as "0", so the stored value wins over the default 1.
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AddDateTime), 0);
  EXPECT_EQ(dlg->GetSettings().FileName(), kDefaultFileName);
  // Only the three missing names are written, in the same relative order as at first start, and
  // selectedCOMPort keeps its 12-byte field.
  ExpectWrites(rig.settings.writes, {{L"selectedCOMPort", L"0", 12}, {L"saveAs", L"2", 0}, {L"fileName", kDefaultFileName, 0}});
}

TEST_F(SettingsTest, AFileNameOfAtMostTwoBytesKeepsTheDefaultAndStays) {
  struct Case {
    std::wstring text;
    std::size_t dataBytes;
    std::wstring expected;
  };
  // A file name is taken only above two bytes: 0 or 2 bytes fall back, while "C:" with 4 bytes is
  // used.
  const Case cases[] = {
      {L"", 2, kDefaultFileName},
      {L"", 0, kDefaultFileName},
      {L"C", 2, kDefaultFileName},  // one unit without its NUL is still too short
      {L"C:", 4, L"C:"},
  };
  for (const Case& c : cases) {
    TestRig caseRig;
    Dlg caseDlg(caseRig.Services());
    caseRig.settings.values[L"fileName"] = StoredValue{c.text, c.dataBytes};
    caseDlg.LoadSettings();
    EXPECT_EQ(caseDlg.GetSettings().FileName(), c.expected) << c.dataBytes << " bytes";
    // Unlike a missing value, a too-short file name is neither used nor replaced by a written
    // default.
    for (const auto& write : caseRig.settings.writes) EXPECT_NE(write.name, L"fileName");
    EXPECT_EQ(caseRig.settings.values[L"fileName"].text, c.text);
  }
}

// When the store will not open, the site file is still read.
TEST_F(SettingsTest, AStoreThatCannotBeOpenedKeepsTheDefaultsButTheSiteFileStillCounts) {
  rig.settings.openSucceeds = false;
  rig.system.siteFile = "automaticDownload=no\n";
  dlg->LoadSettings();
  EXPECT_TRUE(rig.settings.writes.empty());
  // No close happens, because no open succeeded.
  EXPECT_EQ(rig.settings.closes, 0);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoDownload), 0);
  // automaticDownload=no both sets AutoDownload to 0 and locks it.
  EXPECT_TRUE(dlg->GetSettings().Locks().autoDownload);
  // Resetting this one value lets ExpectDefaults check all the others in one call.
  dlg->GetSettings().Set(Setting::AutoDownload, 1);  // the rest are the defaults
  ExpectDefaults();

  dlg->SaveSettings();
  // Saving through a store that will not open writes nothing either.
  EXPECT_TRUE(rig.settings.writes.empty());
}

// A relative saveInFile is taken from the working folder once, at start: the setting saved and
// the file written are the whole path, wherever the next window starts.
TEST_F(SettingsTest, ARelativeTargetOfTheSiteFileBecomesAWholePath) {
  // Relative targets are joined to the working folder /srv/station, a leading "./" adds no
  // segment, and an absolute path is kept as given.
  const std::pair<const char*, std::wstring> cases[] = {
      {"saveInFile=out/data.txt\n", L"/srv/station/out/data.txt"},
      {"saveInFile=./data.txt\n", L"/srv/station/data.txt"},
      {"saveInFile=/data/x.txt\n", L"/data/x.txt"},
  };
  for (const auto& [site, whole] : cases) {
    SCOPED_TRACE(site);
    TestRig caseRig;
    caseRig.system.siteFile = site;
    Dlg dialog(caseRig.Services());
    dialog.LoadSettings();
    EXPECT_EQ(dialog.GetSettings().FileName(), whole);
    // After the dialog starts, the edit box shows the whole path, and the close command saves that
    // same path.
    caseRig.window.RunModal(dialog);
    EXPECT_EQ(caseRig.window.GetText(IDC_FILENAME), whole);
    dialog.OnSysCommand(SysCommandClose);
    EXPECT_EQ(caseRig.settings.values[L"fileName"].text, whole);
  }
}

TEST_F(SettingsTest, CloseCommandSavesEverySettingAndTheTrimmedFileName) {
  rig.window.RunModal(*dlg);
  // Clearing the writes from start-up leaves only those made by saving.
  rig.settings.writes.clear();
  rig.window.Click(IDC_ADDDATETIME);   // 1 -> 0
  rig.window.Click(IDC_APPEND);        // 0 -> 1
  // List index 0 is saved as saveAs 1.
  rig.window.Select(IDC_SAVEMODE, 0);  // saveAs 1
  rig.window.SetText(IDC_COMPORT, L"4");  // a list choice: only the box holds it
  rig.window.SetText(IDC_FILENAME, L"  /data/out file.txt \t");
  dlg->OnSysCommand(SysCommandClose);
  // Saving writes appendDataInFile before fileName, the reverse of first start. The file name
  // loses its leading blanks and trailing space and tab, while its inner space is kept.
  ExpectWrites(rig.settings.writes, {{L"selectedCOMPort", L"4", 12},
                                     {L"addDateTime", L"0", 0},
                                     {L"deleteMemory", L"1", 0},
                                     {L"saveAs", L"1", 0},
                                     {L"autoConnect", L"1", 0},
                                     {L"autoDownload", L"1", 0},
                                     {L"appendDataInFile", L"1", 0},
                                     {L"fileName", L"/data/out file.txt", 0}});
  EXPECT_EQ(dlg->GetSettings().FileName(), kDefaultFileName) << "saving reads the edit, it does not change the setting";
  // The close command also ends the dialog.
  EXPECT_TRUE(rig.window.Ended());
}

TEST_F(SettingsTest, EnterAndEscapeEndTheDialogWithoutSaving) {
  // Each way of ending runs on its own rig; a changed checkbox proves there was something that
  // could have been saved.
  for (void (Dlg::*end)() : {&Dlg::OnCancel, &Dlg::OnOK}) {
    TestRig caseRig;
    Dlg caseDlg(caseRig.Services());
    caseRig.window.RunModal(caseDlg);
    caseRig.settings.writes.clear();
    caseRig.window.Click(IDC_APPEND);
    (caseDlg.*end)();
    EXPECT_TRUE(caseRig.window.Ended());
    EXPECT_TRUE(caseRig.settings.writes.empty());
  }
}

TEST_F(SettingsTest, APortBoxWithoutAPositiveNumberKeepsThePreferredPort) {
  rig.window.RunModal(*dlg);
  // "0" and "-2" are not positive, and "" and "COM3" give no number, so each falls back to the
  // member value 7.
  for (const wchar_t* text : {L"0", L"", L"COM3", L"-2"}) {
    rig.settings.writes.clear();
    dlg->GetSettings().Set(Setting::SelectedCOMPort, 7);
    rig.window.SetText(IDC_COMPORT, text);
    dlg->SaveSettings();
    // Guards the index below; selectedCOMPort is the first value saved.
    ASSERT_FALSE(rig.settings.writes.empty());
    EXPECT_EQ(rig.settings.writes[0].text, L"7") << "box text \"" << text << '"';
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SelectedCOMPort), 7);
  }
}

TEST_F(SettingsTest, WideValuesAreStoredWhole) {
  rig.window.RunModal(*dlg);
  struct Case {
    const wchar_t* box;
    int member;
    std::wstring written;
    std::size_t fieldBytes;
  };
  // A six-unit field (12 bytes) holds five digits plus NUL. Seven digits need 8 units, giving 16
  // bytes, and "-12345" with its NUL takes 7 units, giving 14 bytes. The empty box falls back to
  // the member value.
  const Case cases[] = {
      {L"99999", 0, L"99999", 12},          // five characters fill the six-unit field
      {L"1234567", 0, L"1234567", 16},      // wider: a field of its own length
      {L"", -12345, L"-12345", 14},
  };
  for (const Case& c : cases) {
    rig.settings.writes.clear();
    dlg->GetSettings().Set(Setting::SelectedCOMPort, c.member);
    rig.window.SetText(IDC_COMPORT, c.box);
    dlg->SaveSettings();
    ASSERT_FALSE(rig.settings.writes.empty());
    EXPECT_EQ(rig.settings.writes[0].text, c.written);
    EXPECT_EQ(rig.settings.writes[0].fieldBytes, c.fieldBytes);
  }
  // Builds a 610-unit name: 6 + 600 + 4.
  const std::wstring longName = L"/data/" + std::wstring(600, L'n') + L".txt";
  rig.window.SetText(IDC_FILENAME, longName);
  dlg->SaveSettings();
  // The file name is the last value saved.
  EXPECT_EQ(rig.settings.writes.back().name, L"fileName");
  EXPECT_EQ(rig.settings.writes.back().text, longName);

  // ... and read back whole at the next start, while numbers keep their 1024-byte limit.
  auto next = std::make_unique<Dlg>(rig.Services());
  // Writes are cleared after the new dialog is built, so only its load is recorded.
  rig.settings.writes.clear();
  // "1" plus 600 blanks is 601 units plus NUL, so 602 * 2 = 1204 bytes, which is over the
  // 1024-byte limit for numbers. The value is unreadable, so the default 2 is used and written
  // back.
  Store(L"saveAs", L"1" + std::wstring(600, L' '));  // 1204 bytes: unreadable
  next->LoadSettings();
  // The long name saved above comes back whole, even though it is longer than the number limit.
  EXPECT_EQ(next->GetSettings().FileName(), longName);
  EXPECT_EQ(next->GetSettings().Get(Setting::SaveAs), 2);
  // Only the unreadable saveAs gets its default written.
  ASSERT_EQ(rig.settings.writes.size(), 1u);
  EXPECT_EQ(rig.settings.writes[0].name, L"saveAs");
}

// Controls a site file can disable. IDC_FILENAME is checked apart, because it is made read-only
// instead of disabled.
const int kLockableControls[] = {IDC_SEARCHCONNECT, IDC_COMPORT,      IDC_BROWSE,
                                 IDC_ADDDATETIME,   IDC_DELETEMEMORY, IDC_SAVEMODE,
                                 IDC_AUTOCONNECT,   IDC_AUTODOWNLOAD, IDC_APPEND};

TEST_F(SettingsTest, SiteFileLocksTheNamedControlsOnlyWithDisableUI) {
  // The keys use CRLF line ends, and the saveInFile value is padded with spaces.
  const std::string locks =
      "fixedCOMPort=3\r\nsaveInFile= /srv/station.txt \r\naddDateAndTime=no\r\nexportToExcel=no\r\n";
  for (bool disableUI : {true, false}) {
    TestRig caseRig;
    caseRig.ports.Add(3);
    caseRig.system.siteFile = locks + (disableUI ? "disableUI=yes\r\n" : "");
    Dlg caseDlg(caseRig.Services());
    caseRig.window.RunModal(caseDlg);

    // With disableUI, these controls are expected to be disabled by the four keys above; every
    // other lockable control must stay enabled.
    const std::vector<int> locked = {IDC_SEARCHCONNECT, IDC_COMPORT, IDC_BROWSE, IDC_ADDDATETIME, IDC_SAVEMODE};
    for (int id : kLockableControls) {
      bool isLocked = disableUI && std::find(locked.begin(), locked.end(), id) != locked.end();
      EXPECT_EQ(caseRig.window.Enabled(id), !isLocked) << "control " << id << " disableUI " << disableUI;
    }
    EXPECT_TRUE(caseRig.window.Enabled(IDC_FILENAME));
    EXPECT_EQ(caseRig.window.Control(IDC_FILENAME).readOnly, disableUI);
    // The values count either way.
    EXPECT_EQ(caseRig.window.Text(IDC_FILENAME), L"/srv/station.txt");
    EXPECT_EQ(caseRig.window.Text(IDC_COMPORT), L"3");
    EXPECT_EQ(caseRig.window.GetCheck(IDC_ADDDATETIME), 0);
    // exportToExcel=no selects list index 0.
    EXPECT_EQ(caseRig.window.ComboGetSel(IDC_SAVEMODE), 0);
    // The port lock is recorded even without disableUI; only disableUI turns recorded locks into
    // disabled controls.
    EXPECT_TRUE(caseDlg.GetSettings().Locks().port);
    EXPECT_EQ(caseDlg.GetSettings().Locks().disableUI, disableUI);
  }
}

TEST_F(SettingsTest, TheSiteFileClearsTheLocksOfAnEarlierReadingWhateverItHolds) {
  // Three readings: no file, an empty file, and a file with one key.
  for (std::optional<std::string> file : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("automaticDownload=no\n")}) {
    Settings& settings = dlg->GetSettings();
    // All nine locks are set first, so any lock the reading left untouched would show.
    settings.SetLocks(ControlLocks{true, true, true, true, true, true, true, true, true});
    rig.system.siteFile = file;
    settings.LoadSiteConfiguration();
    const ControlLocks& locks = settings.Locks();
    EXPECT_FALSE(locks.disableUI || locks.fileName || locks.port || locks.dateTime || locks.deleteData ||
                 locks.exportMode || locks.autoConnect || locks.append);
    // Only a file that holds automaticDownload locks it; an empty file and a missing one both
    // leave every lock off.
    EXPECT_EQ(locks.autoDownload, file && !file->empty());
  }
}

// A site file that stands there but cannot be used is told in a box naming it and why; the window
// then runs on its own settings with no lock. A missing one is no site file, and says nothing.
TEST_F(SettingsTest, ASiteFileThatCannotBeReadIsToldAndItsLocksAreOff) {
  using Trouble = ISystem::SiteFileTrouble;
  // trouble is what the fake system reports about the site file; box is the expected message text.
  struct Case {
    const char* what;
    Trouble trouble;
    std::wstring box;  // empty: none
  };
  // Each message ends with the site file's path after a blank line, followed by the system's error
  // text on the next line when there is one.
  const Case cases[] = {
      {"missing", {}, L""},
      {"a folder", {true, false, L""},
       L"Die Standortdatei ist keine gew\u00f6hnliche Datei, sondern ein Ordner, ein Ger\u00e4t oder etwas anderes. "
       L"Tolvarin l\u00e4uft mit den eigenen Einstellungen, ohne die Vorgaben und Sperren der Standortdatei.\n\n"
       L"/srv/station/Tolvarin.ini"},
      {"no permission", {true, true, L"Permission denied"},
       L"Die Standortdatei kann nicht gelesen werden. Tolvarin l\u00e4uft mit den eigenen Einstellungen, ohne die "
       L"Vorgaben und Sperren der Standortdatei.\n\n/srv/station/Tolvarin.ini\nPermission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRig caseRig;
    // No site file contents are offered, so only the reported trouble decides the outcome.
    caseRig.system.siteFile.reset();
    caseRig.system.siteFileTrouble = c.trouble;
    // The value goes into the fixture's store and is then copied into the case's store;
    // autoConnect 0 shows the window's own settings were loaded.
    Store(L"autoConnect", L"0");
    caseRig.settings.values = rig.settings.values;
    Dlg caseDlg(caseRig.Services());
    // These locks, held before loading, must be cleared by the failed reading.
    ControlLocks held;
    held.disableUI = held.fileName = held.deleteData = true;
    caseDlg.GetSettings().SetLocks(held);

    caseDlg.LoadSettings();

    const std::vector<test::MessageBoxCall> boxes = caseRig.window.MessageBoxes();
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
    }
    EXPECT_EQ(caseDlg.GetSettings().Locks(), ControlLocks{});
    EXPECT_EQ(caseDlg.GetSettings().Get(Setting::AutoConnect), 0) << "the window's own settings";
    EXPECT_EQ(caseDlg.GetSettings().FileName(), kDefaultFileName);
  }
}

// Reads the site file from a real working directory; everything else stays faked.
class DiskSiteFileSystem final : public ISystem {
 public:
  // Documents folder and separator come from the fake, so the default file name stays as the tests
  // expect. Working folder, reading and decoding go to the platform system.
  explicit DiskSiteFileSystem(ISystem& fake) : m_fake(fake) {}
  std::wstring DocumentsFolder() override { return m_fake.DocumentsFolder(); }
  wchar_t PathSeparator() override { return m_fake.PathSeparator(); }
  std::wstring WorkingFolder() override { return m_real->WorkingFolder(); }
  // The byte limit is passed through unchanged to the platform reader.
  std::optional<std::string> ReadSiteFile(const std::wstring& name, std::size_t maxBytes) override {
    return m_real->ReadSiteFile(name, maxBytes);
  }
  std::wstring Decode8Bit(const std::string& bytes) override { return m_real->Decode8Bit(bytes); }

 private:
  ISystem& m_fake;
  // Created with each instance and owned by it.
  std::unique_ptr<ISystem> m_real = CreatePlatformSystem();
};

TEST_F(SettingsTest, BadSiteFilesNeverCrashNorShowAMessage) {
  std::string binary;
  // Fills 5000 bytes from a fixed formula; none of them forms the expected key lines.
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  // Starts with the UTF-16 little-endian byte order mark, then writes each ASCII character
  // followed by a zero byte.
  std::string utf16 = std::string("\xFF\xFE", 2);
  for (char c : std::string("automaticDownload=no\r\n")) utf16 += std::string{c, '\0'};
  // A huge file whose first line still counts.
  std::string huge = "automaticDownload=no\n" + std::string(10 * 1024 * 1024, 'x') + "\nappendDataInFile=yes\n";

  struct Case {
    const char* what;
    std::string bytes;
    int autoDownload;
  };
  // Only the huge file's first line counts, so its automaticDownload applies, while the
  // appendDataInFile after the 10 MiB run does not. The explicit 22 keeps the leading NUL and the
  // 21 characters after it.
  const Case cases[] = {
      {"binary bytes", binary, 1},
      {"NUL at byte 0", std::string("\0automaticDownload=no\n", 22 /* with the NUL */), 1},
      {"UTF-16", utf16, 1},
      {"10 MB", huge, 0},
  };

  // The working directory is switched to a temporary folder for the whole test, so the platform
  // system reads the file written there.
  test::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  test::ScopedWorkingDirectory cwd(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner scope closes the stream so the bytes are on disk before the dialog reads them;
      // trunc replaces the previous case's file.
      std::ofstream out(dir / "Tolvarin.ini", std::ios::binary | std::ios::trunc);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    TestRig caseRig;
    DiskSiteFileSystem system(caseRig.system);
    DialogServices services = caseRig.Services();
    // A copy of the fake services, with only the system swapped for the disk-backed one.
    services.system = &system;
    Dlg caseDlg(services);
    caseRig.window.RunModal(caseDlg);
    EXPECT_TRUE(caseRig.window.MessageBoxes().empty());
    EXPECT_EQ(caseDlg.GetSettings().Get(Setting::AutoDownload), c.autoDownload);
    EXPECT_EQ(caseDlg.GetSettings().Get(Setting::AppendDataInFile), 0);
    EXPECT_EQ(caseDlg.GetSettings().FileName(), kDefaultFileName);
    // The lock follows the key: it is set exactly when automaticDownload=no was read.
    EXPECT_EQ(caseDlg.GetSettings().Locks().autoDownload, c.autoDownload == 0);
  }
}

}  // namespace
}  // namespace tolvarin
