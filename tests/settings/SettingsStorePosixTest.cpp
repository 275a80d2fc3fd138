// The Linux settings store: its file, its text form, hand-edited files, and the site file's text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/Utf8.h"
#include "platform/System.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsStore.h"
#include "settings/SiteConfiguration.h"
#include "tests/fakes/Fakes.h"
#include "tests/settings/TempFolder.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;

const std::wstring kDefaultFileName = L"/home/user/Documents/MERIDOXData.txt";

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

unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// How many lines of a text begin with a prefix.
std::size_t CountLines(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

class SettingsStorePosixTest : public ::testing::Test {
 protected:
  test::TempFolder temp;
  std::optional<ScopedEnv> config;
  fs::path folder;
  fs::path file;
  std::unique_ptr<ISettingsStore> store = CreatePlatformSettingsStore();
  int configFolders = 0;

  void SetUp() override { NewConfigFolder(); }

  // A configuration folder of its own, for each case of a table: QSettings keeps the files it has
  // read and knows a file again by its size and time, which two cases written within the same
  // clock tick may share.
  void NewConfigFolder() {
    const fs::path home = temp.path() / ("config" + std::to_string(configFolders++));
    config.reset();
    config.emplace("XDG_CONFIG_HOME", home.c_str());
    folder = home / "Quenbrook";
    file = folder / "Tolvarin.conf";
  }

  std::optional<std::wstring> ReadBack(const std::wstring& name, std::size_t maxBytes = 1024) {
    std::unique_ptr<ISettingsStore> fresh = CreatePlatformSettingsStore();
    if (!fresh->Open()) return std::nullopt;
    std::optional<StoredValue> value = fresh->Read(name, maxBytes);
    fresh->Close();
    if (!value) return std::nullopt;
    return value->text;
  }

  // Start-up loading of a dialog on the real store; everything else faked.
  std::unique_ptr<CMERIDOXDownloadDlg> Load(test::TestRig& rig) {
    DialogServices services = rig.Services();
    services.settings = store.get();
    auto dlg = std::make_unique<CMERIDOXDownloadDlg>(services);
    dlg->LoadSettings();
    return dlg;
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
      // What a line-oriented or INI reading would take for structure: lists, quotes, comments,
      // variants, escapes, blanks at the ends.
      {L"comma", L"/srv/a, b,c.txt", 32},
      {L"quotes", L"\"/srv/a\"b.txt\"", 30},
      {L"semicolon", L"/srv/a;b.txt", 26},
      {L"hash", L"#/srv/a#b", 20},
      {L"variant", L"@Invalid()", 22},
      {L"atSign", L"@srv/a.txt", 22},
      {L"backslashes", L"C:\\Daten\\neu\\", 28},
      {L"blanks", L"  /srv/a.txt \t ", 32},
      {L"oneBlank", L" ", 4},
      {L"equals", L"=a=b=", 12},
  };
  ASSERT_TRUE(store->Open());
  for (const Case& c : cases) store->Write(c.name, c.text, c.name == L"selectedCOMPort" ? 12 : 0);
  store->Write(L"cut", std::wstring(L"ab\0cd", 5), 0);
  store->Close();

  ASSERT_TRUE(store->Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    std::optional<StoredValue> value = store->Read(c.name, 1024);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, c.text);
    EXPECT_EQ(value->dataBytes, c.dataBytes);
  }
  EXPECT_EQ(store->Read(L"cut", 1024)->text, L"ab") << "a value ends at its NUL, as in the registry";
  EXPECT_FALSE(store->Read(L"missing", 1024));
  store->Close();

  // A comment line, then one line per value; only the user may look into the folder and the file.
  const std::string bytes = ReadBytes(file);
  EXPECT_EQ(bytes.rfind("# ", 0), 0u);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), static_cast<long>(std::size(cases)) + 2);
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_EQ(Mode(file), 0600u);
}

// Stations that kept their settings before keep them: the file as the program has always written
// it reads unchanged, and a start that finds every value writes nothing.
TEST_F(SettingsStorePosixTest, AFileWrittenByTheProgramReadsUnchanged) {
  const std::string written =
      "# Tolvarin settings\n"
      "selectedCOMPort=3\n"
      "addDateTime=0\n"
      "deleteMemory=0\n"
      "saveAs=1\n"
      "autoConnect=0\n"
      "autoDownload=0\n"
      "fileName=/home/jo/M\xC3\xBCller, Hans; \"Q\" #1/@x\\\\y\\rz\\n.txt\n"
      "appendDataInFile=1\n";
  WriteBytes(file, written);
  test::TestRig rig;
  std::unique_ptr<CMERIDOXDownloadDlg> dlg = Load(rig);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::SelectedCOMPort), 3);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AddDateTime), 0);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::DeleteMemory), 0);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), 1);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoConnect), 0);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoDownload), 0);
  EXPECT_EQ(dlg->GetSettings().FileName(), L"/home/jo/M\u00fcller, Hans; \"Q\" #1/@x\\y\rz\n.txt");
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AppendDataInFile), 1);
  EXPECT_EQ(ReadBytes(file), written);
}

// The file the tester edited by hand: every value that can be read counts, the spoiled one gets its
// default, and saving writes each value once and keeps the names the program does not know.
TEST_F(SettingsStorePosixTest, AHandEditedFileKeepsEveryReadableValue) {
  WriteBytes(file,
             "[General]\n"
             "\n"
             "selectedCOMPort = 4\n"
             "this line has no equals sign\n"
             "saveAs = 1\n"
             "fileName=C:\\Daten\\scan.txt\n"
             "autoConnect=1\n"
             "autoConnect=0\n"
             "stationName=Halle 3, Band 2\n"
             "# deleteMemory=1\n"
             "deleteMemory=0\n");
  {
    test::TestRig rig;
    std::unique_ptr<CMERIDOXDownloadDlg> dlg = Load(rig);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SelectedCOMPort), 4);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), 1);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoConnect), 0) << "the later line wins";
    EXPECT_EQ(dlg->GetSettings().Get(Setting::DeleteMemory), 0);
    EXPECT_EQ(dlg->GetSettings().FileName(), kDefaultFileName) << "an unknown escape spoils its value";
    EXPECT_EQ(dlg->GetSettings().Get(Setting::AddDateTime), 1);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoDownload), 1);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::AppendDataInFile), 0);
  }
  std::string bytes = ReadBytes(file);
  EXPECT_EQ(CountLines(bytes, "saveAs=1"), 1u) << bytes;
  EXPECT_EQ(CountLines(bytes, "fileName=" + WideToUtf8(kDefaultFileName)), 1u) << bytes;
  EXPECT_EQ(CountLines(bytes, "addDateTime=1"), 1u) << bytes;

  // Closing the window writes every value; each stays one line, the unknown name stays.
  test::TestRig rig;
  DialogServices services = rig.Services();
  services.settings = store.get();
  CMERIDOXDownloadDlg dlg(services);
  rig.window.RunModal(dlg);
  rig.window.Select(IDC_SAVEMODE, 1);  // saveAs 2
  rig.window.SetText(IDC_FILENAME, L"/srv/station, Halle 3.txt");
  dlg.OnSysCommand(SysCommandClose);
  bytes = ReadBytes(file);
  for (const char* name : {"selectedCOMPort=", "addDateTime=", "deleteMemory=", "saveAs=", "autoConnect=",
                           "autoDownload=", "fileName=", "appendDataInFile=", "stationName="})
    EXPECT_EQ(CountLines(bytes, name), 1u) << name << " in\n" << bytes;
  EXPECT_EQ(CountLines(bytes, "saveAs=2"), 1u) << bytes;
  EXPECT_EQ(CountLines(bytes, "stationName=Halle 3, Band 2"), 1u) << bytes;
  EXPECT_EQ(ReadBack(L"fileName"), L"/srv/station, Halle 3.txt");
  EXPECT_EQ(bytes.find("[General]"), std::string::npos) << "lines that carry no value are not kept";
}

// One line spoiled by hand, between two good ones: only its own value is lost.
TEST_F(SettingsStorePosixTest, ASpoiledLineCostsOnlyItsOwnValue) {
  struct Case {
    std::string line;
    std::optional<std::wstring> fileName;
  };
  const Case cases[] = {
      {"fileName=C:\\Daten\\", std::nullopt},                 // a backslash ending the line
      {"fileName=/srv/\\q.txt", std::nullopt},                 // an unknown escape
      {"fileName=/srv/M\xFCller.txt", std::nullopt},           // no UTF-8
      {Bytes("fileName=/srv/a\0b.txt"), std::nullopt},        // a NUL byte
      {Bytes("\x7F" "ELF\x02\x01\x01\0\0\0\xFF\xFE"), std::nullopt},  // binary
      {"fileName /srv/x.txt", std::nullopt},                   // no "="
      {"=/srv/x.txt", std::nullopt},                           // no name
      {"[General", std::nullopt},
      {"fileName=/srv/a\"b.txt", L"/srv/a\"b.txt"},            // a lone quote is a character
      {"fileName=\"/srv/a.txt", L"\"/srv/a.txt"},
      {"fileName=/srv/a, b.txt", L"/srv/a, b.txt"},            // no list
      {"fileName=/srv/a,b;c.txt", L"/srv/a,b;c.txt"},          // no comment after ";"
      {"fileName=@ByteArray(/srv/x)", L"@ByteArray(/srv/x)"},  // no variant
      {"\tfileName \t=\t /srv/x.txt \t", L"/srv/x.txt"},       // blanks around "=" and at the ends
      {"fileName=/srv/x.txt\\ ", L"/srv/x.txt "},              // an escaped blank counts
      {"fileName=/srv/\\\\x\\\\", L"/srv/\\x\\"},
      {"fileName=", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    NewConfigFolder();
    const std::string bytes = "saveAs=1\n" + c.line + "\nautoConnect=0\n";
    WriteBytes(file, bytes);
    ASSERT_TRUE(store->Open());
    std::optional<StoredValue> saveAs = store->Read(L"saveAs", 1024);
    std::optional<StoredValue> autoConnect = store->Read(L"autoConnect", 1024);
    std::optional<StoredValue> fileName = store->Read(L"fileName", 1024);
    store->Close();
    EXPECT_EQ(saveAs ? saveAs->text : L"-", L"1");
    EXPECT_EQ(autoConnect ? autoConnect->text : L"-", L"0");
    EXPECT_EQ(fileName ? std::optional(fileName->text) : std::nullopt, c.fileName);
    EXPECT_EQ(ReadBytes(file), bytes) << "reading alone never writes";
  }
}

TEST_F(SettingsStorePosixTest, LineBreaksAndByteOrderMarksOfEditorsAreRead) {
  struct Case {
    std::string bytes;
    std::optional<std::wstring> saveAs;
  };
  const Case cases[] = {
      {"saveAs=1", L"1"},                                  // no final line break
      {"\xEF\xBB\xBFsaveAs=1\r\n", L"1"},                  // byte-order mark and CR LF
      {"autoConnect=0\rsaveAs=1\rdeleteMemory=0\r", L"1"},  // CR alone
      {"; one\n\n  # two\nsaveAs=1\nsaveAs= 2 \n", L"2"},  // comments, blank lines; the last wins
      {"saveAs=2\nsaveAs=\\x\n", L"2"},                     // a spoiled later line leaves the earlier
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    NewConfigFolder();
    WriteBytes(file, c.bytes);
    EXPECT_EQ(ReadBack(L"saveAs"), c.saveAs);
  }
}

// A file grown past what the store reads (a stray paste, say) costs what lies beyond the limit,
// not the settings at its top.
TEST_F(SettingsStorePosixTest, AnOversizedFileKeepsTheValuesWithinTheLimit) {
  const std::string huge = "saveAs=1\nmyNote=kept\n#" + std::string(kMaxSettingsFileBytes, 'x') + "\nautoConnect=0\n";
  WriteBytes(file, huge);
  ASSERT_TRUE(store->Open());
  EXPECT_EQ(store->Read(L"saveAs", 1024)->text, L"1");
  EXPECT_FALSE(store->Read(L"autoConnect", 1024)) << "beyond the limit";
  store->Close();
  EXPECT_EQ(ReadBytes(file), huge) << "reading alone never writes";

  test::TestRig rig;
  std::unique_ptr<CMERIDOXDownloadDlg> dlg = Load(rig);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), 1);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoConnect), 1) << "the default, as for any value that cannot be read";
  EXPECT_LT(fs::file_size(file), 4096u);
  EXPECT_EQ(ReadBack(L"saveAs"), L"1");
  EXPECT_EQ(ReadBack(L"myNote"), L"kept");
  EXPECT_EQ(ReadBack(L"fileName"), kDefaultFileName);
}

// A file name is stored whole, as the registry stores it; one longer than the reader takes reads as
// unreadable and gets the default at the next start.
TEST_F(SettingsStorePosixTest, LongFileNamesAreStoredWholeAndReadUpToTheReadersLimit) {
  const std::wstring longName = L"/srv/" + std::wstring(20000, L'\u00e4') + L".txt";  // 40 KB in the file
  const std::wstring tooLong = L"/srv/" + std::wstring(40000, L'n') + L".txt";       // 80,020 bytes as UTF-16
  const std::wstring huge = L"/srv/" + std::wstring(200000, L'n');

  ASSERT_TRUE(store->Open());
  store->Write(L"fileName", longName, 0);
  store->Write(L"saveAs", L"1", 0);
  store->Close();
  EXPECT_EQ(ReadBack(L"fileName", 65536), longName);

  ASSERT_TRUE(store->Open());
  store->Write(L"fileName", tooLong, 0);
  store->Close();
  EXPECT_EQ(ReadBack(L"fileName", 65536), std::nullopt);
  EXPECT_EQ(ReadBack(L"fileName", 100000), tooLong) << "saved whole";
  {
    test::TestRig rig;
    std::unique_ptr<CMERIDOXDownloadDlg> dlg = Load(rig);
    EXPECT_EQ(dlg->GetSettings().FileName(), kDefaultFileName);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), 1);
    EXPECT_EQ(ReadBack(L"fileName"), kDefaultFileName) << "the default is written over it";
  }

  // Beyond what the file holds: stored as missing, never as a file the next start refuses whole.
  ASSERT_TRUE(store->Open());
  store->Write(L"fileName", huge, 0);
  store->Close();
  EXPECT_EQ(ReadBack(L"fileName", SIZE_MAX), std::nullopt);
  EXPECT_EQ(ReadBack(L"saveAs"), L"1");
}

TEST_F(SettingsStorePosixTest, TheFileIsReplacedWholeAndOnlyWhenSomethingWasWritten) {
  ASSERT_TRUE(store->Open());
  store->Close();
  EXPECT_FALSE(fs::exists(folder)) << "nothing written, nothing created";

  ASSERT_TRUE(store->Open());
  store->Write(L"saveAs", L"1", 0);
  store->Close();
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Tolvarin.conf"}) << "no lock or temporary file left";
  EXPECT_EQ(Mode(file), 0600u);
  // A mode the user gave the file is the user's choice.
  fs::permissions(file, static_cast<fs::perms>(0640));
  ASSERT_TRUE(store->Open());
  store->Write(L"saveAs", L"2", 0);
  store->Close();
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_EQ(ReadBack(L"saveAs"), L"2");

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
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Tolvarin.conf"});
}

// What is in the file's place cannot be read or replaced: the store says so and leaves it alone,
// without waiting for a FIFO's writer.
TEST_F(SettingsStorePosixTest, AFolderOrFifoInTheFilesPlaceIsLeftAlone) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    NewConfigFolder();
    fs::create_directories(folder);
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_directory(file);
    }
    EXPECT_FALSE(store->Open());
    store->Write(L"saveAs", L"1", 0);
    store->Close();
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Tolvarin.conf"});
    EXPECT_EQ(fifo ? fs::is_fifo(file) : fs::is_directory(file), true);
  }
}

// A folder or file nobody may write to (not even root: /proc) makes every write fail: nothing
// crashes, nothing waits, nothing is left behind.
TEST_F(SettingsStorePosixTest, AnUnwritablePlaceWritesNothing) {
  // The folder: the lock file cannot be made.
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink("/proc/self", folder);
  {
    test::TestRig rig;
    std::unique_ptr<CMERIDOXDownloadDlg> dlg = Load(rig);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), 2);
  }
  EXPECT_EQ(ReadBack(L"saveAs"), std::nullopt);

  // The file: the link names a read-only file of the kernel.
  NewConfigFolder();
  fs::create_directories(folder);
  fs::create_symlink("/proc/version", file);
  {
    test::TestRig rig;
    std::unique_ptr<CMERIDOXDownloadDlg> dlg = Load(rig);
    EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), 2);
  }
  EXPECT_EQ(ReadBack(L"saveAs"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Tolvarin.conf"});
}

// Another writer (a second instance, an editor) changed the file while it was open: its values stay
// beside ours.
TEST_F(SettingsStorePosixTest, WritesAreMergedIntoWhatTheFileHoldsAtClose) {
  WriteBytes(file, "saveAs=2\n");
  ASSERT_TRUE(store->Open());
  store->Write(L"saveAs", L"1", 0);
  WriteBytes(file, "saveAs=2\nstationName=Halle 3\n");
  store->Close();
  EXPECT_EQ(ReadBack(L"saveAs"), L"1");
  EXPECT_EQ(ReadBack(L"stationName"), L"Halle 3");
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

TEST(SettingsFile, WrittenEntriesParseBackUnchanged) {
  std::vector<SettingsEntry> entries;
  const std::wstring values[] = {L"", L"\\", L"\\n", L"a\r\nb", L"=#=", L" spaced ", L"\t", L"\u00e4\U0001F600",
                                 L"\\ ", L" \\"};
  for (std::size_t i = 0; i < std::size(values); ++i) entries.push_back({L"v" + std::to_wstring(i), values[i]});
  EXPECT_EQ(ParseSettingsFile(SerializeSettingsFile(entries)), entries);
}

TEST(SettingsFile, NamesThatCouldNotBeReadBackAreLeftOut) {
  std::vector<SettingsEntry> entries;
  for (std::wstring name : {std::wstring(L""), std::wstring(L"a=b"), std::wstring(L"#a"), std::wstring(L";a"),
                            std::wstring(L"a\nb"), std::wstring(L"a\rb"), std::wstring(L"a\0b", 3), std::wstring(L" a"),
                            std::wstring(L"a\t")})
    entries.push_back({name, L"1"});
  entries.push_back({L"a#", L"2"});
  EXPECT_EQ(ParseSettingsFile(SerializeSettingsFile(entries)), (std::vector<SettingsEntry>{{L"a#", L"2"}}));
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

// What stands under the site file's name when it gave nothing: only a name that is not there at
// all is no site file; anything else is told, with the system's reason where a call failed.
TEST(PosixSystem, ASiteFileThatStandsThereButCannotBeReadIsNoMissingOne) {
  test::TempFolder temp;
  const fs::path file = temp.path() / "Tolvarin.ini";
  const std::unique_ptr<ISystem> system = CreatePlatformSystem();
  struct Case {
    const char* what;
    std::function<void()> make;
    bool present, regular, reason;
  };
  std::vector<Case> cases = {
      {"nothing", [] {}, false, false, false},
      {"a folder", [&] { fs::create_directory(file); }, true, false, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, true, false, false},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, true, false, false},
      {"a link to nothing", [&] { fs::create_symlink(temp.path() / "none", file); }, true, false, true},
      // Root reads every file: a regular file whose read fails stands in for a missing right.
      {"a file whose read fails", [&] { fs::create_symlink("/proc/self/mem", file); }, true, true, true},
  };
  if (::geteuid() != 0) {
    cases.push_back({"a file of another user's, mode 600", [&] {
                       WriteBytes(file, "disableUI=yes\n");
                       fs::permissions(file, fs::perms::none);
                     },
                     true, true, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(system->ReadSiteFile(file.wstring(), 4096), std::nullopt);
    const ISystem::SiteFileTrouble trouble = system->ExamineSiteFile(file.wstring());
    EXPECT_EQ(trouble.present, c.present);
    EXPECT_EQ(trouble.regular, c.regular);
    EXPECT_EQ(!trouble.reason.empty(), c.reason) << WideToUtf8(trouble.reason);
    std::error_code ignored;
    fs::remove(file, ignored);
  }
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

}  // namespace
}  // namespace tolvarin
