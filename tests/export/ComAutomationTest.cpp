// The Windows backend: Excel's entry among the application paths, and the export's failure
// path on a machine without Excel (as under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include "export/Automation.h"
#include "tests/export/ExportFixtures.h"
#include "tests/fakes/Fakes.h"

namespace tolvarin {
namespace {

using test::ExportRun;
using test::ExportToWorkbook;

// The key sits under HKEY_LOCAL_MACHINE. It is created and deleted only by AppPathsKey.
const wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Excel.exe";

// Builds Excel's key for one case and removes it again. Used only where the key does not
// exist, so that a real installation is never touched.
class AppPathsKey {
 public:
  // The key is opened for reading only and closed at once; only its existence matters here.
  static bool Exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppPaths, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // m_made records whether creation succeeded, so the destructor deletes only a key this object
  // made.
  AppPathsKey() {
    m_made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPaths, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                             nullptr) == ERROR_SUCCESS;
  }
  ~AppPathsKey() {
    if (!m_made) return;
    RegCloseKey(m_key);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAppPaths);
  }
  bool Made() const { return m_made; }
  // The size is in bytes and includes the terminating NUL, so the empty string writes 2 bytes. A
  // null name sets the key's default value.
  void SetText(const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void SetNumber(const wchar_t* name, DWORD value) {
    RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

 private:
  HKEY m_key = nullptr;
  bool m_made = false;
};

// Excel counts as installed exactly when the key has a default value, whatever its type or
// content. Named values alone do not count, and a long named value after the default does not hide
// it.
TEST(ComAutomation, ExcelIsInstalledWhenItsKeyHoldsADefaultValue) {
  // Skipping when the key already exists leaves a real installation's key untouched.
  if (AppPathsKey::Exists()) GTEST_SKIP() << "Excel's key exists here; it is left alone";
  auto host = CreatePlatformAutomation();
  // Before any key is made, detection must find nothing.
  EXPECT_FALSE(host->DetectExcel());
  struct Case {
    const char* what;
    void (*fill)(AppPathsKey&);
    bool installed;
  };
  const Case cases[] = {
      {"long path", [](AppPathsKey& k) { k.SetText(nullptr, L"C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE"); }, true},
      {"empty default", [](AppPathsKey& k) { k.SetText(nullptr, L""); }, true},
      {"number default", [](AppPathsKey& k) { k.SetNumber(nullptr, 7); }, true},
      {"only named", [](AppPathsKey& k) { k.SetText(L"Path", L"C:\\Office"); }, false},
      {"no values", [](AppPathsKey&) {}, false},
      {"default then more", [](AppPathsKey& k) {
         k.SetText(nullptr, L"C:\\x.exe");
         k.SetText(L"A rather long value name that does not fit into sixty-four characters at all", L"C:\\y");
       }, true},
  };
  for (const Case& c : cases) {
    // A fresh key is made for each case and deleted when the iteration ends, so no case sees
    // another case's values.
    AppPathsKey key;
    if (!key.Made()) GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE";
    c.fill(key);
    EXPECT_EQ(host->DetectExcel(), c.installed) << c.what;
  }
}

// With nothing found, the export shows exactly one box, and the run does not count as exported.
TEST(ComAutomation, WithoutExcelTheWarningNamesExcel) {
  auto host = CreatePlatformAutomation();
  if (host->DetectExcel()) GTEST_SKIP() << "Excel is installed here";
  const auto outcome = test::ExportWithoutProgram(*host);
  EXPECT_FALSE(outcome.exported);
  ASSERT_EQ(outcome.boxes.size(), 1u);
  EXPECT_EQ(outcome.boxes[0].text, L"Microsoft Excel ist nicht installiert!");
}

// Detection is bypassed so that the export reaches the class lookup. Without Excel, that lookup
// fails with its own message.
TEST(ComAutomation, WithoutExcelTheClassLookupFailsWithItsMessage) {
  auto host = CreatePlatformAutomation();
  if (host->DetectExcel()) GTEST_SKIP() << "Excel is installed here";
  test::TestRig rig;
  auto files = std::make_unique<test::MemoryFileSystem>();
  // The text file holds one line, so the export has a file to read once Excel has been started.
  files->files[L"C:\\daten\\scan.txt"] = "a;b\r\n";
  rig.files = std::move(files);
  DialogServices services = rig.Services();
  services.automation = host.get();
  CMERIDOXDownloadDlg dialog(services);
  dialog.GetExport().SetExcelInstalled(true);  // as if Excel had been found at start-up
  ExportRun run;
  run.targetName = L"C:\\daten\\scan.txt";
  run.workbookPath = L"C:\\daten\\scan.xls";
  run.workbookMode = kWorkbookNew;
  ExportToWorkbook(dialog, run);
  auto boxes = rig.window.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The failed lookup gives one unowned box with the caption "Error" and the same style value that
  // AutoWrap's failure boxes use, and the workbook is not saved.
  EXPECT_EQ(boxes[0].text, L"CLSIDFromProgID() failed");
  EXPECT_EQ(boxes[0].caption, L"Error");
  EXPECT_EQ(boxes[0].style, 0x10010u);
  EXPECT_FALSE(boxes[0].owned);
  EXPECT_FALSE(run.exportDone);
}

}  // namespace
}  // namespace tolvarin
