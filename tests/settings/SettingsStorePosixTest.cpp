// The Linux settings store: its file, its text form and its atomic replacement; the site file's text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/System.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsStore.h"
#include "settings/SiteConfiguration.h"
#include "tests/fakes/Fakes.h"
#include "tests/settings/TempFolder.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;

template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old) ::setenv(m_name, m_old->c_str(), 1); else ::unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SettingsStorePosixTest : public ::testing::Test {
 protected:
  test::TempFolder temp;
  ScopedEnv config{"XDG_CONFIG_HOME", temp.path().c_str()};
  fs::path folder = temp.path() / "Quenbrook";
  fs::path file = folder / "Tolvarin.conf";
  std::unique_ptr<ISettingsStore> store = CreatePlatformSettingsStore();

  std::optional<std::wstring> ReadBack(const std::wstring& name) {
    std::unique_ptr<ISettingsStore> fresh = CreatePlatformSettingsStore();
    EXPECT_TRUE(fresh->Open());
    std::optional<StoredValue> value = fresh->Read(name, 1024);
    fresh->Close();
    if (!value) return std::nullopt;
    return value->text;
  }
};

TEST_F(SettingsStorePosixTest, ValuesSurviveARoundTripWithTheirRegistrySize) {
  struct Case {
    std::wstring name;
    std::wstring text;
    std::size_t dataBytes;
  };
  const Case cases[] = {
      {L"selectedCOMPort", L"12", 6},
      {L"saveAs", L"", 2},
      {L"fileName", L"/home/jo/Gr\u00fc\u00dfe \u20ac/a\nb\r\\n\\\\x = y\t#.txt", 2 * 37},  // 36 units and the NUL
      {L"emoji", L"\U0001F600", 6},  // one character, two UTF-16 units
  };
  ASSERT_TRUE(store->Open());
  for (const Case& c : cases) store->Write(c.name, c.text, c.name == L"selectedCOMPort" ? 12 : 0);
  store->Write(L"cut", std::wstring(L"ab\0cd", 5), 0);
  store->Close();

  ASSERT_TRUE(store->Open());
  for (const Case& c : cases) {
    std::optional<StoredValue> value = store->Read(c.name, 1024);
    ASSERT_TRUE(value) << c.dataBytes;
    EXPECT_EQ(value->text, c.text);
    EXPECT_EQ(value->dataBytes, c.dataBytes);
  }
  EXPECT_EQ(store->Read(L"cut", 1024)->text, L"ab") << "a value ends at its NUL, as in the registry";
  EXPECT_FALSE(store->Read(L"missing", 1024));
  store->Close();

  // One line per value after the comment, and only the user may look into the folder.
  const std::string bytes = ReadBytes(file);
  EXPECT_EQ(bytes.rfind("# ", 0), 0u);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 6);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsStorePosixTest, ADamagedFileGivesDefaultsAndIsRewritten) {
  const std::string damaged[] = {
      Bytes("\x7F" "ELF\x02\x01\x01\0\0\0\xFF\xFE"),  // binary
      "saveAs=\xC3\x28\n",                           // no UTF-8
      "saveAs=1\nfileName\n",                         // a line without =
      "=1\n",                                         // no name
      "fileName=C:\\Daten\n",                         // an unknown escape
      "saveAs=1\rautoConnect=0\n",                    // a bare CR
      "#" + std::string(kMaxSettingsFileBytes, 'x') + "\nsaveAs=1\n",  // too large
  };
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 40)));
    WriteBytes(file, bytes);
    ASSERT_TRUE(store->Open());
    EXPECT_FALSE(store->Read(L"saveAs", 1024));
    store->Close();
    EXPECT_EQ(ReadBytes(file), bytes) << "reading alone never writes";

    test::TestRig rig;
    DialogServices services = rig.Services();
    services.settings = store.get();
    CMERIDOXDownloadDlg dlg(services);
    dlg.LoadSettings();
    EXPECT_EQ(dlg.m_saveAs, 2);
    EXPECT_EQ(dlg.m_fileName, L"/home/user/Documents/MERIDOXData.txt");
    EXPECT_EQ(ReadBack(L"saveAs"), L"2");
    EXPECT_EQ(ReadBack(L"fileName"), L"/home/user/Documents/MERIDOXData.txt");
  }
}

TEST_F(SettingsStorePosixTest, FilesAsPeopleEditThemAreRead) {
  struct Case {
    std::string bytes;
    std::optional<std::wstring> saveAs;
  };
  const Case cases[] = {
      {"saveAs=1", L"1"},                                        // no final line break
      {"\xEF\xBB\xBFsaveAs=1\r\n", L"1"},                        // byte-order mark and CR LF
      {"# one\n\nsaveAs=1\n# two\nsaveAs= 2 \n", L" 2 "},        // comments, blank lines; the last wins
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    WriteBytes(file, c.bytes);
    EXPECT_EQ(ReadBack(L"saveAs"), c.saveAs) << testing::PrintToString(c.bytes);
  }
}

TEST_F(SettingsStorePosixTest, TheFileIsReplacedWholeAndOnlyWhenSomethingWasWritten) {
  ASSERT_TRUE(store->Open());
  store->Close();
  EXPECT_FALSE(fs::exists(file)) << "nothing written, nothing created";

  ASSERT_TRUE(store->Open());
  store->Write(L"saveAs", L"1", 0);
  store->Close();
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Tolvarin.conf"});

  // A link stays a link; the file it names gets the values.
  const fs::path kept = temp.path() / "dotfiles" / "tolvarin.conf";
  WriteBytes(kept, "saveAs=2\n");
  fs::remove(file);
  fs::create_symlink(kept, file);
  ASSERT_TRUE(store->Open());
  store->Write(L"autoConnect", L"0", 0);
  store->Close();
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadBack(L"saveAs"), L"2");
  EXPECT_EQ(ReadBack(L"autoConnect"), L"0");
  EXPECT_EQ(FolderEntries(kept.parent_path()), std::vector<std::string>{"tolvarin.conf"});

  // A commit that cannot rename leaves no temporary file behind.
  fs::remove(file);
  fs::create_directory(file);
  ASSERT_TRUE(store->Open());
  store->Write(L"saveAs", L"1", 0);
  store->Close();
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Tolvarin.conf"});
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SettingsStorePosixTest, AValueTooLongForTheFileIsRefusedAndTheRestStored) {
  ASSERT_TRUE(store->Open());
  store->Write(L"fileName", L"/data/a.txt", 0);
  store->Write(L"fileName", std::wstring(kMaxSettingsValueBytes + 1, L'n'), 0);
  store->Write(L"saveAs", L"1", 0);
  store->Close();
  EXPECT_EQ(ReadBack(L"fileName"), L"/data/a.txt");
  EXPECT_EQ(ReadBack(L"saveAs"), L"1");
}

TEST_F(SettingsStorePosixTest, TheFolderFollowsXdgConfigHomeWhenItIsAbsolute) {
  const fs::path home = temp.path() / "home";
  fs::create_directories(home);
  ScopedEnv homeEnv("HOME", home.c_str());
  // A relative folder would land in the working directory: make that one of our own.
  test::ScopedWorkingDirectory cwd(temp.path());
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  const Case cases[] = {
      {(temp.path() / "xdg" / "deep").string(), temp.path() / "xdg" / "deep" / "Quenbrook" / "Tolvarin.conf"},
      {"relative/config", home / ".config" / "Quenbrook" / "Tolvarin.conf"},
      {"", home / ".config" / "Quenbrook" / "Tolvarin.conf"},
      {std::nullopt, home / ".config" / "Quenbrook" / "Tolvarin.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    ASSERT_TRUE(store->Open());
    store->Write(L"saveAs", L"1", 0);
    store->Close();
    EXPECT_TRUE(fs::is_regular_file(c.expected));
    EXPECT_EQ(ReadBack(L"saveAs"), L"1");
    fs::remove(c.expected);
  }
  EXPECT_FALSE(fs::exists(temp.path() / "relative")) << "a relative XDG_CONFIG_HOME is ignored";
}

// The default file name's folder: the XDG documents folder, made when missing; the home folder
// when it cannot be. The user-dirs file is looked for where the settings are.
TEST(PosixSystem, TheDocumentsFolderComesFromTheUserDirsFile) {
  test::TempFolder temp;
  const fs::path home = temp.path() / "home";
  fs::create_directories(home);
  ScopedEnv homeEnv("HOME", home.c_str());
  test::ScopedWorkingDirectory cwd(temp.path());
  WriteBytes(temp.path() / "relative" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/proc/nowhere-relative\"\n");
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::string userDirs;  // written to the configuration folder's user-dirs.dirs; empty: none
    fs::path expected;
  };
  const fs::path xdg = temp.path() / "xdg";
  const Case cases[] = {
      {"no user-dirs file", std::nullopt, "", home / "Documents"},
      {"a folder under $HOME", std::nullopt, "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       home / "Dokumente"},
      {"an absolute folder, XDG_CONFIG_HOME set", xdg.string(),
       "XDG_DOCUMENTS_DIR=\"" + (temp.path() / "docs").string() + "\"\n", temp.path() / "docs"},
      {"a relative XDG_CONFIG_HOME is ignored", "relative", "", home / "Documents"},
      {"a folder that cannot be made", std::nullopt, "XDG_DOCUMENTS_DIR=\"/proc/no-such/Documents\"\n", home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    const fs::path userDirs = (c.xdg && c.xdg->front() == '/' ? fs::path(*c.xdg) : home / ".config") / "user-dirs.dirs";
    fs::remove(userDirs);
    if (!c.userDirs.empty()) WriteBytes(userDirs, c.userDirs);
    EXPECT_EQ(CreatePlatformSystem()->DocumentsFolder(), c.expected.wstring());
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
}

// The site file is read only when it is a regular file: a FIFO or a folder in its place must
// neither block the start nor count as a site file.
TEST(PosixSystem, OnlyARegularFileIsReadAsTheSiteFile) {
  test::TempFolder temp;
  const fs::path file = temp.path() / "Tolvarin.ini";
  const std::unique_ptr<ISystem> system = CreatePlatformSystem();

  WriteBytes(file, "disableUI=yes\n");
  EXPECT_EQ(system->ReadSiteFile(file.wstring(), 4096), "disableUI=yes\n");
  EXPECT_EQ(system->ReadSiteFile(file.wstring(), 5), "disab") << "at most the bytes asked for";
  fs::remove(file);
  EXPECT_EQ(system->ReadSiteFile(file.wstring(), 4096), std::nullopt);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(system->ReadSiteFile(file.wstring(), 4096), std::nullopt);
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(system->ReadSiteFile(file.wstring(), 4096), std::nullopt);
}

// A site file written on a Linux station is UTF-8; one written on Windows is in its ANSI code page,
// Windows-1252 on Western machines. Either way the station writes into the file that was named.
TEST(PosixSystem, TheSiteFileIsUtf8OrElseWindows1252) {
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring text;
  };
  const Case cases[] = {
      {"UTF-8", "M\xC3\xBCller \xE2\x82\xAC", L"M\u00fcller \u20ac"},
      {"Windows-1252", "M\xFCller \x80", L"M\u00fcller \u20ac"},
      {"the 1252 signs at 0x80-0x9F, and the five it leaves open",
       "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
       "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F\xA0\xFF",
       L"\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f"
       L"\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178\u00a0\u00ff"},
      {"one byte that is no UTF-8 makes the whole file 1252", "\xC3\xBC \xFC", L"\u00c3\u00bc \u00fc"},
      {"an overlong form is no UTF-8", "\xC0\xAF", L"\u00c0\u00af"},
      {"ASCII", "saveInFile=/srv/a.txt", L"saveInFile=/srv/a.txt"},
  };
  const std::unique_ptr<ISystem> system = CreatePlatformSystem();
  for (const Case& c : cases) EXPECT_EQ(system->Decode8Bit(c.bytes), c.text) << c.what;

  // The file as the start reads it.
  test::TempFolder temp;
  const fs::path file = temp.path() / "Tolvarin.ini";
  for (const std::string& name : {std::string("M\xFCller"), std::string("M\xC3\xBCller")}) {
    WriteBytes(file, "saveInFile=/srv/station/" + name + ".txt\r\ndisableUI=yes\r\n");
    const std::optional<std::string> bytes = system->ReadSiteFile(file.wstring(), kSiteFileMaxBytes);
    ASSERT_TRUE(bytes);
    const SiteConfiguration site = ParseSiteConfiguration(system->Decode8Bit(std::string(SiteFileContent(*bytes))));
    EXPECT_EQ(site.fileName, L"/srv/station/M\u00fcller.txt");
  }
}

TEST(SettingsFile, SerializedValuesParseBackUnchanged) {
  SettingsFile file;
  const std::wstring values[] = {L"", L"\\", L"\\n", L"a\r\nb", L"=#=", L" spaced ", L"\u00e4\U0001F600"};
  for (std::size_t i = 0; i < std::size(values); ++i) ASSERT_TRUE(file.Set(L"v" + std::to_wstring(i), values[i]));
  std::optional<SettingsFile> parsed = SettingsFile::Parse(file.Serialize());
  ASSERT_TRUE(parsed);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const std::wstring* value = parsed->Find(L"v" + std::to_wstring(i));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, values[i]);
  }
  EXPECT_EQ(parsed->Serialize(), file.Serialize());
}

TEST(SettingsFile, NamesThatCouldNotBeReadBackAreRefused) {
  SettingsFile file;
  for (std::wstring name : {std::wstring(L""), std::wstring(L"a=b"), std::wstring(L"#a"), std::wstring(L"a\nb"),
                            std::wstring(L"a\rb"), std::wstring(L"a\0b", 3)}) {
    EXPECT_FALSE(file.Set(name, L"1"));
    EXPECT_FALSE(file.Find(name));
  }
  EXPECT_TRUE(file.Set(L"a#", L"1"));
}

}  // namespace
}  // namespace tolvarin
