// The file layer's operations for the journal, the settings file and the site file, on a real
// temporary folder.
#include <cerrno>
#include <system_error>
#include <thread>

#include "common/Utf8.h"
#include "platform/System.h"
#include "tests/download/DownloadFixture.h"

#ifdef _WIN32
#include <windows.h>

#include "common/SystemError_win32.h"
#define WINDOWS_ERROR(code) code
#else
#include <sys/stat.h>
#include <unistd.h>
#define WINDOWS_ERROR(code) 0ul
#endif

namespace tolvarin::test {
namespace {

class FileLayerTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::unique_ptr<IFileSystem> files = CreatePlatformFileSystem();

  std::unique_ptr<IHeldFile> Hold(const std::wstring& path, HoldResult expected = HoldResult::Held) {
    std::unique_ptr<IHeldFile> file;
    EXPECT_EQ(files->OpenHeld(path, file), expected) << WideToUtf8(files->LastErrorText());
    EXPECT_EQ(file != nullptr, expected == HoldResult::Held);
    return file;
  }
};

// The system's text for a failure code, as the layer gives it.
std::wstring SystemText(int posixError, unsigned long windowsError) {
#ifdef _WIN32
  (void)posixError;
  return SystemErrorText(windowsError);
#else
  (void)windowsError;
  return Utf8ToWide(std::generic_category().message(posixError));
#endif
}

TEST_F(FileLayerTest, AHeldFileKeepsEveryOtherHolderOutAndTakesLinesAtItsEnd) {
  const std::wstring path = folder.Path("downloads.log");
  WriteBytes(path, "head\n");
  std::unique_ptr<IHeldFile> first = Hold(path);
  ASSERT_TRUE(first);

  Hold(path, HoldResult::InUse);
  EXPECT_EQ(files->LastErrorText(), SystemText(EWOULDBLOCK, WINDOWS_ERROR(ERROR_SHARING_VIOLATION)));

  EXPECT_TRUE(first->Write("line\n", 5));
  EXPECT_TRUE(first->Sync());
  EXPECT_EQ(first->Size(), 10);
  char last = 0;
  EXPECT_EQ(first->ReadAt(9, &last, 1), 1);
  EXPECT_EQ(last, '\n');
  EXPECT_TRUE(first->Close());
  EXPECT_EQ(ReadBytes(path), "head\nline\n");

  std::unique_ptr<IHeldFile> next = Hold(path);
  ASSERT_TRUE(next) << "let go with its closing";
  EXPECT_EQ(next->Size(), 10);
}

// A file moved aside is held under its new name until it is closed where the system allows it,
// and the old name takes a new file at once.
TEST_F(FileLayerTest, AMovedFileLeavesItsNameToANewOne) {
  const std::wstring path = folder.Path("downloads.log"), older = folder.Path("downloads.log.1");
  WriteBytes(older, "oldest\n");
  std::unique_ptr<IHeldFile> file = Hold(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write("old\n", 4));

  ASSERT_TRUE(file->MoveTo(older)) << WideToUtf8(files->LastErrorText());
  EXPECT_EQ(ReadBytes(older), "old\n") << "the older file is replaced";
  EXPECT_FALSE(PathExists(path));
  std::unique_ptr<IHeldFile> fresh = Hold(path);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Size(), 0);
#ifdef _WIN32
  Hold(older, HoldResult::Held);  // an open file cannot be moved: it was let go for the move
  EXPECT_EQ(file->Size(), -1);
#else
  Hold(older, HoldResult::InUse);
  EXPECT_TRUE(file->Write("more\n", 5));
  EXPECT_EQ(ReadBytes(older), "old\nmore\n");
#endif
}

// Each failure is told by the layer's LastErrorText on the thread where it happened, whatever
// other threads meet meanwhile.
TEST_F(FileLayerTest, EachFailureIsToldOnItsOwnThread) {
  const fs::path aFolder = folder.path() / "folder";
  const fs::path aFile = folder.path() / "file";
  fs::create_directory(aFolder);
  WriteBytes(aFile.wstring(), "x");
  struct Case {
    const char* what;
    std::function<bool(IFileSystem&)> fails;
    int posixError;
    unsigned long windowsError;  // 0: any text of the system
  };
  const Case cases[] = {
      {"a folder of no name", [](IFileSystem& f) { return f.MakeFolders(L""); }, ENOENT, WINDOWS_ERROR(ERROR_PATH_NOT_FOUND)},
      {"a folder where a file is held",
       [&](IFileSystem& f) {
         std::unique_ptr<IHeldFile> file;
         return f.OpenHeld(aFolder.wstring(), file) == HoldResult::Held;
       },
       EISDIR, WINDOWS_ERROR(ERROR_ACCESS_DENIED)},
      {"a file where a folder is made", [&](IFileSystem& f) { return f.MakeFolders((aFile / "sub").wstring()); },
       ENOTDIR, 0},
      {"a private file in a missing folder",
       [&](IFileSystem& f) { return f.CreatePrivate((folder.path() / "none" / "x").wstring()); }, ENOENT,
       WINDOWS_ERROR(ERROR_PATH_NOT_FOUND)},
  };
  ASSERT_FALSE(files->Remove(folder.Path("missing")));
  const std::wstring mine = files->LastErrorText();
  ASSERT_EQ(mine, SystemText(ENOENT, WINDOWS_ERROR(ERROR_FILE_NOT_FOUND)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool result = true;
    std::wstring before, after;
    std::thread([&] {
      std::unique_ptr<IFileSystem> own = CreatePlatformFileSystem();
      before = own->LastErrorText();
      result = c.fails(*own);
      after = own->LastErrorText();
    }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(before, L"") << "a thread begins without a failure";
#ifdef _WIN32
    if (c.windowsError == 0) {
      EXPECT_NE(after, L"");
      continue;
    }
#endif
    EXPECT_EQ(after, SystemText(c.posixError, c.windowsError));
  }
  EXPECT_EQ(files->LastErrorText(), mine) << "another thread's failures are not this one's";
}

TEST_F(FileLayerTest, LookingTellsWhatStandsUnderANameWithoutOpeningIt) {
  fs::create_directory(folder.path() / "folder");
  WriteBytes(folder.Path("file"), "x");
  struct Case {
    const char* name;
    bool followLinks;
    Presence expected;
  };
  std::vector<Case> cases = {
      {"missing", false, Presence::Absent},     {"missing", true, Presence::Absent},
      {"file", false, Presence::Regular},       {"file", true, Presence::Regular},
      {"folder", false, Presence::Other},       {"folder", true, Presence::Other},
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(folder.path() / "file", folder.path() / "link");
  fs::create_symlink(folder.path() / "missing", folder.path() / "dangling");
  fs::create_symlink(folder.path() / "loop", folder.path() / "loop");
  cases.insert(cases.end(), {
                                {"fifo", true, Presence::Other},  // never opened, so never waited on
                                {"link", false, Presence::Other},
                                {"link", true, Presence::Regular},
                                {"dangling", false, Presence::Other},
                                {"dangling", true, Presence::Absent},
                                {"loop", true, Presence::Unknown},
                                {"file/x", false, Presence::Unknown},
                            });
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(files->Look(folder.Path(c.name), c.followLinks), c.expected)
        << c.name << (c.followLinks ? " followed" : "");
  }
}

// Only a regular file is read or held: a device would block the reads or never end them.
TEST_F(FileLayerTest, ADeviceIsNeitherReadNorHeld) {
#ifdef _WIN32
  const std::wstring device = L"NUL";
#else
  const std::wstring device = L"/dev/zero";
#endif
  EXPECT_EQ(files->OpenRead(device), nullptr);
  EXPECT_EQ(files->LastErrorText(), SystemText(EINVAL, WINDOWS_ERROR(ERROR_INVALID_FUNCTION)));
  files->Remove(folder.Path("missing"));
  Hold(device, HoldResult::Failed);
  EXPECT_EQ(files->LastErrorText(), SystemText(EINVAL, WINDOWS_ERROR(ERROR_INVALID_FUNCTION)));
}

// The site file is read while another program reads it too (an editor's preview, a virus
// scanner): only a writer would keep it from being read whole.
TEST_F(FileLayerTest, ASiteFileThatAnotherProgramReadsIsStillRead) {
  const std::wstring path = folder.Path("Tolvarin.ini");
  WriteBytes(path, "disableUI=yes\n");
  const std::unique_ptr<IOutputFile> reader = files->OpenRead(path);
  ASSERT_TRUE(reader);
  const std::unique_ptr<ISystem> system = CreatePlatformSystem();
  EXPECT_EQ(system->ReadSiteFile(path, 4096), "disableUI=yes\n");
  const ISystem::SiteFileTrouble trouble = system->ExamineSiteFile(path);
  EXPECT_TRUE(trouble.present && trouble.regular && trouble.reason.empty()) << WideToUtf8(trouble.reason);
}

#ifndef _WIN32
// Created only where nothing is, and then private to the user whatever the umask lets through.
TEST_F(FileLayerTest, APrivateFileIsMadeOnlyWhereNothingIs) {
  const mode_t umask = ::umask(0);
  WriteBytes(folder.Path("kept"), "mine");
  ASSERT_EQ(::chmod(fs::path(folder.Path("kept")).c_str(), 0644), 0);
  fs::create_symlink(folder.path() / "named", folder.path() / "link");
  const bool fresh = files->CreatePrivate(folder.Path("fresh"));
  const bool kept = files->CreatePrivate(folder.Path("kept"));
  const bool throughLink = files->CreatePrivate(folder.Path("link"));
  ::umask(umask);
  auto mode = [&](const char* name) {
    struct stat st {};
    return ::lstat((folder.path() / name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  EXPECT_TRUE(fresh && kept && throughLink);
  EXPECT_EQ(mode("fresh"), 0600u);
  EXPECT_EQ(ReadBytes(folder.Path("kept")), "mine");
  EXPECT_EQ(mode("kept"), 0644u) << "something that was there is left alone";
  EXPECT_EQ(mode("named"), 0600u) << "the file a link names is made";
  EXPECT_TRUE(fs::is_symlink(folder.path() / "link"));
}
#endif

}  // namespace
}  // namespace tolvarin::test
