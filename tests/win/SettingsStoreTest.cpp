// The registry settings store against Wine's registry: the stored form of every write, the
// reading rules, and the eight values of a first start. HKEY_CURRENT_USER is redirected to a
// key of the test's own.
#include <windows.h>
#undef LoadString
#undef MessageBox

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/System.h"
#include "settings/SettingsStore.h"
#include "tests/fakes/Fakes.h"
#include "tests/win/RegistryRedirect.h"

namespace tolvarin {
namespace {

// The store's key under HKEY_CURRENT_USER, which the fixture redirects to a test key.
constexpr wchar_t kKeyPath[] = L"Software\\Quenbrook\\Tolvarin";

using Bytes = std::vector<BYTE>;

// The UTF-16 bytes of text, NUL units up to `size` bytes (or cut to it).
Bytes Utf16(const std::wstring& text, std::size_t size) {
  // Zero-filled buffer of `size` bytes, with the text copied up to that size. For example,
  // Utf16(L"12", 6) gives '1',0,'2',0,0,0, and a longer text is cut at `size`.
  Bytes bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min(size, text.size() * sizeof(wchar_t)));
  return bytes;
}

struct RawValue {
  DWORD type = REG_NONE;
  Bytes bytes;
};

class RegistrySettingsStoreTest : public ::testing::Test {
 protected:
  // Declared before `store`, so the redirect is in place when the store is created.
  test::RegistryRedirect user{HKEY_CURRENT_USER, L"SettingsStore"};
  std::unique_ptr<ISettingsStore> store = CreatePlatformSettingsStore();

  void SetUp() override { ASSERT_TRUE(user.Active()); }

  static bool KeyExists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
  }

  // A value as the registry holds it.
  static std::optional<RawValue> Raw(const std::wstring& name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    RawValue value;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and byte size. The second query
    // runs only for non-empty data, so an empty value comes back as zero bytes and success.
    LONG result = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    value.bytes.resize(size);
    if (result == ERROR_SUCCESS && size > 0) {
      result = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.bytes.data(), &size);
    }
    ::RegCloseKey(key);
    // A missing key or value gives nullopt rather than an empty RawValue.
    if (result != ERROR_SUCCESS) return std::nullopt;
    return value;
  }

  static void PutRaw(const std::wstring& name, DWORD type, const Bytes& bytes) {
    HKEY key = nullptr;
    // Creates the key itself, so raw values can be planted before the store has opened it.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
};

TEST_F(RegistrySettingsStoreTest, OpenCreatesTheKeyAndNothingIsReadOrWrittenWhileClosed) {
  // Before Open, Read yields nothing and Write leaves no key behind; after Close, Read again
  // yields nothing although the value stays stored.
  EXPECT_FALSE(store->Read(L"saveAs", 1024).has_value());
  store->Write(L"saveAs", L"1", 0);
  EXPECT_FALSE(KeyExists());

  ASSERT_TRUE(store->Open());
  EXPECT_TRUE(KeyExists());
  store->Write(L"saveAs", L"1", 0);
  store->Close();

  EXPECT_FALSE(store->Read(L"saveAs", 1024).has_value());
  ASSERT_TRUE(Raw(L"saveAs").has_value());
}

TEST_F(RegistrySettingsStoreTest, WritesStringValuesInTheirFieldOrWithTheirNul) {
  struct Case {
    const wchar_t* name;
    std::wstring text;
    std::size_t fieldBytes;
    std::size_t storedBytes;
  };
  // With a field size, the text is padded with NUL units to that many bytes. With 0, one NUL unit
  // follows the text. For example, "-123456" is 7 units plus NUL, 16 bytes, which exceeds the
  // 12-byte field. The path is 41 units plus NUL, 84 bytes.
  const Case cases[] = {
      {L"selectedCOMPort", L"0", 12, 12},        // the port field: text and NUL units
      {L"selectedCOMPort", L"12345", 12, 12},    // five digits and the NUL fill it exactly
      {L"selectedCOMPort", L"-123456", 12, 16},  // too wide for the field: stored whole, not cut
      {L"addDateTime", L"1", 0, 4},
      {L"fileName", L"C:\\users\\Pr\u00fcfer\\Documents\\MERIDOXData.txt", 0, 2 * 42},
      {L"fileName", L"", 0, 2},
  };
  ASSERT_TRUE(store->Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text of " << c.text.size() << " units into " << c.fieldBytes);
    store->Write(c.name, c.text, c.fieldBytes);
    auto raw = Raw(c.name);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->bytes, Utf16(c.text, c.storedBytes));

    auto read = store->Read(c.name, 1024);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->text, c.text);
    // dataBytes reports the stored size, padding and NUL included, not the text length.
    EXPECT_EQ(read->dataBytes, c.storedBytes);
  }
  store->Close();
}

TEST_F(RegistrySettingsStoreTest, ReadsTheTextUpToItsFirstNulOrTheEndOfTheData) {
  struct Case {
    const wchar_t* name;  // says what is stored
    DWORD type;
    Bytes stored;
    std::wstring text;
  };
  // The type is ignored and the bytes are read as UTF-16. A REG_DWORD of 1 becomes U+0001, a
  // trailing odd byte is dropped, and text after the first NUL is lost. dataBytes still equals the
  // stored size.
  const Case cases[] = {
      {L"text and NUL", REG_SZ, Utf16(L"12", 6), L"12"},
      {L"one digit without NUL", REG_SZ, Utf16(L"7", 2), L"7"},
      {L"a REG_DWORD of 1", REG_DWORD, Bytes{1, 0, 0, 0}, std::wstring(1, L'\x0001')},
      {L"text after the first NUL", REG_SZ, Utf16(std::wstring(L"1\0" L"9", 3), 8), L"1"},
      {L"an odd last byte", REG_BINARY, Bytes{'A', 0, 'B'}, L"AB"},
      {L"no data", REG_SZ, Bytes{}, L""},
  };
  for (const Case& c : cases) PutRaw(c.name, c.type, c.stored);

  ASSERT_TRUE(store->Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value \"" << c.name << "\"");
    auto read = store->Read(c.name, 1024);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->text, c.text);
    EXPECT_EQ(read->dataBytes, c.stored.size());
  }
  store->Close();
}

TEST_F(RegistrySettingsStoreTest, ValuesOver1024BytesOrMissingCannotBeRead) {
  // 512 units plus a NUL are 1026 bytes, just over the 1024-byte limit passed to Read. That value,
  // the 4096-byte one and a missing name all give nullopt.
  PutRaw(L"fileName", REG_SZ, Utf16(std::wstring(512, L'x'), 1026));
  PutRaw(L"saveAs", REG_SZ, Utf16(L"2", 4096));
  ASSERT_TRUE(store->Open());
  EXPECT_FALSE(store->Read(L"fileName", 1024).has_value());
  EXPECT_FALSE(store->Read(L"saveAs", 1024).has_value());
  EXPECT_FALSE(store->Read(L"autoConnect", 1024).has_value());
  store->Close();
}

// ---- With the dialog's settings code ------------------------------------------------------

class RegistrySettingsTest : public RegistrySettingsStoreTest {
 protected:
  test::TestRig rig;
  std::unique_ptr<CMERIDOXDownloadDlg> dlg;

  // Runs the base SetUp, which asserts the redirect, before building the dialog. The documents
  // folder is set first, since the default fileName is derived from it.
  void SetUp() override {
    RegistrySettingsStoreTest::SetUp();
    rig.system.documents = L"C:\\users\\tester\\Documents";
    DialogServices services = rig.Services();
    services.settings = store.get();
    dlg = std::make_unique<CMERIDOXDownloadDlg>(services);
  }

  void ExpectStored(const wchar_t* name, const std::wstring& text, std::size_t bytes) {
    SCOPED_TRACE(testing::Message() << "value " << name);
    auto raw = Raw(name);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    // Checks both the REG_SZ type and the exact bytes, padding included.
    EXPECT_EQ(raw->bytes, Utf16(text, bytes));
  }
};

TEST_F(RegistrySettingsTest, FirstStartWritesTheEightDefaults) {
  ASSERT_FALSE(KeyExists());
  // With no key present, LoadSettings writes defaults. The port goes into its 12-byte field, each
  // one-digit value takes 4 bytes (digit and NUL), and fileName is a path in the documents folder.
  dlg->LoadSettings();

  ExpectStored(L"selectedCOMPort", L"0", 12);
  ExpectStored(L"addDateTime", L"1", 4);
  ExpectStored(L"deleteMemory", L"1", 4);
  ExpectStored(L"saveAs", L"2", 4);
  ExpectStored(L"autoConnect", L"1", 4);
  ExpectStored(L"autoDownload", L"1", 4);
  ExpectStored(L"appendDataInFile", L"0", 4);
  const std::wstring& path = dlg->GetSettings().FileName();
  // rfind with position 0 matches only at the start, so this checks a prefix.
  EXPECT_EQ(path.rfind(L"C:\\users\\tester\\Documents", 0), 0u);
  EXPECT_GE(path.size(), std::wstring(L"MERIDOXData.txt").size());
  EXPECT_EQ(path.substr(path.size() - 15), L"MERIDOXData.txt");
  // fileName is stored with a single NUL unit, (size + 1) * 2 bytes.
  ExpectStored(L"fileName", path, (path.size() + 1) * 2);
}

TEST_F(RegistrySettingsTest, CloseStoresTheTypedPortInItsFieldAndTheTrimmedFileName) {
  dlg->LoadSettings();
  rig.window.SetText(IDC_COMPORT, L"7");
  rig.window.SetText(IDC_FILENAME, L"  C:\\Daten\\Messung.txt \t");
  dlg->SaveSettings();

  ExpectStored(L"selectedCOMPort", L"7", 12);
  // The trimmed name is 20 units plus a NUL, 42 bytes, and the typed port keeps the 12-byte field.
  ExpectStored(L"fileName", L"C:\\Daten\\Messung.txt", 2 * 21);

  // The next start reads them back. A REG_DWORD under a number's name reads as the text
  // U+0001, which is no number.
  PutRaw(L"saveAs", REG_DWORD, Bytes{1, 0, 0, 0});
  DialogServices services = rig.Services();
  services.settings = store.get();
  // A second dialog on the same store simulates a restart and reads back what the first one saved.
  auto restarted = std::make_unique<CMERIDOXDownloadDlg>(services);
  restarted->LoadSettings();
  // The padded 12-byte field reads back as port 7.
  EXPECT_EQ(restarted->GetSettings().Get(Setting::SelectedCOMPort), 7);
  EXPECT_EQ(restarted->GetSettings().Get(Setting::SaveAs), 0);
  EXPECT_EQ(restarted->GetSettings().FileName(), L"C:\\Daten\\Messung.txt");
}

// What stands under the site file's name when it gave nothing: only a name that is not there at
// all is no site file; a folder, or a file another program holds without sharing, is told.
TEST(Win32System, ASiteFileThatStandsThereButCannotBeReadIsNoMissingOne) {
  const std::unique_ptr<ISystem> system = CreatePlatformSystem();
  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
  // The process id keeps the folder apart from other runs sharing the temporary folder.
  const std::wstring folder = std::wstring(temp) + L"tolvarin-site-" + std::to_wstring(::GetCurrentProcessId());
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring name = folder + L"\\Tolvarin.ini";

  // A name with nothing under it is the only case reported as not present.
  ISystem::SiteFileTrouble trouble = system->ExamineSiteFile(name);
  EXPECT_FALSE(trouble.present) << "nothing there";

  // A folder under the file's name cannot be read as a file, but it is reported as present and not
  // regular.
  ASSERT_TRUE(::CreateDirectoryW(name.c_str(), nullptr));
  EXPECT_EQ(system->ReadSiteFile(name, 4096), std::nullopt);
  trouble = system->ExamineSiteFile(name);
  EXPECT_TRUE(trouble.present && !trouble.regular) << "a folder";
  ASSERT_TRUE(::RemoveDirectoryW(name.c_str()));

  // Share mode 0 makes other opens fail while the handle is held, so reading fails. The file is
  // reported as present, regular, and with a non-empty reason.
  HANDLE held = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(system->ReadSiteFile(name, 4096), std::nullopt);
  trouble = system->ExamineSiteFile(name);
  EXPECT_TRUE(trouble.present && trouble.regular && !trouble.reason.empty()) << "held without sharing";
  ::CloseHandle(held);
  ::DeleteFileW(name.c_str());
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace tolvarin
