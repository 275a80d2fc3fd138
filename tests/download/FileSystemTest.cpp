// The platform's file layer on a real temporary folder.
#include "tests/download/DownloadFixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tolvarin::test {
namespace {

// Each test gets a new fixture, so a new TempFolder and a new platform file system; a temporary
// file one test leaves held belongs to its own fixture, not to the next test's.
class FileSystemTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::unique_ptr<IFileSystem> files = CreatePlatformFileSystem();

  // A temporary file created under name, holding bytes, still held.
  std::unique_ptr<ITemporaryFile> Held(const std::string& name, const std::string& bytes) {
    std::unique_ptr<ITemporaryFile> file;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; on failure the caller gets a null pointer and stops at its own ASSERT_TRUE.
    EXPECT_EQ(files->CreateTemporary(folder.Path(name), file), TemporaryResult::Created);
    // Only a created file is written to, so a failed create does not dereference null.
    if (file) {
      EXPECT_TRUE(file->Write(bytes.data(), bytes.size()));
    }
    return file;
  }
};

TEST_F(FileSystemTest, ATemporaryFileIsCreatedNewAndTakesWhatIsWritten) {
  std::unique_ptr<ITemporaryFile> file = Held("out.txt.tmp", "new");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Sync());
  EXPECT_TRUE(file->Close());
  // After Close the bytes are still under the temporary name: neither Sync nor Close renames or
  // removes the file.
  EXPECT_EQ(ReadBytes(folder.Path("out.txt.tmp")), "new");
  EXPECT_FALSE(file->Write("x", 1)) << "a closed file takes nothing";
}

// Two holders of one temporary name, as two runs into the same target would be.
TEST_F(FileSystemTest, AHeldTemporaryFileKeepsEveryOtherRunOut) {
  std::unique_ptr<ITemporaryFile> first = Held("out.txt.tmp", "first run");
  ASSERT_TRUE(first);

  std::unique_ptr<ITemporaryFile> second;
  // The first holder keeps the file open, so a second create on the same name reports InUse
  // instead of truncating or replacing it.
  EXPECT_EQ(files->CreateTemporary(folder.Path("out.txt.tmp"), second), TemporaryResult::InUse);
  EXPECT_FALSE(second);
  EXPECT_FALSE(files->LastErrorText().empty());
  // The second attempt neither emptied nor removed the first run's file.
  EXPECT_TRUE(first->Write(", on", 4));
  EXPECT_TRUE(first->Close());
  EXPECT_EQ(ReadBytes(folder.Path("out.txt.tmp")), "first run, on");

  // Let go without being cleaned up, as by a run that crashed: the next run takes its place.
  EXPECT_EQ(files->CreateTemporary(folder.Path("out.txt.tmp"), second), TemporaryResult::Created);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Close());
  // Created starts the file over: the leftover "first run, on" is gone, and the file is empty
  // until written.
  EXPECT_EQ(ReadBytes(folder.Path("out.txt.tmp")), "");
}

// Six bytes read through a four-byte buffer come back as 4, then 2, then 0 at the end.
TEST_F(FileSystemTest, ReadingDeliversTheBytesThenTheEnd) {
  std::wstring path = folder.Path("source");
  WriteBytes(path, "abcdef");
  std::unique_ptr<IOutputFile> file = files->OpenRead(path);
  ASSERT_TRUE(file);
  char buffer[4];
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
  EXPECT_TRUE(file->Close());
}

TEST_F(FileSystemTest, AnythingUnderANameExists) {
  WriteBytes(folder.Path("file"), "x");
  fs::create_directory(folder.path() / "folder");
  EXPECT_TRUE(files->Exists(folder.Path("file")));
  EXPECT_TRUE(files->Exists(folder.Path("folder")));
  EXPECT_FALSE(files->Exists(folder.Path("missing")));
}

// Each operation refuses a folder without touching what is inside it.
TEST_F(FileSystemTest, FoldersAreNeitherOpenedNorRemovedNorTakenForLeftovers) {
  fs::create_directory(folder.path() / "folder");
  WriteBytes((folder.path() / "folder" / "keep").wstring(), "keep");
  EXPECT_FALSE(files->OpenRead(folder.Path("folder")));
  EXPECT_FALSE(files->LastErrorText().empty());
  std::unique_ptr<ITemporaryFile> file;
  EXPECT_EQ(files->CreateTemporary(folder.Path("folder"), file), TemporaryResult::InTheWay);
  EXPECT_FALSE(files->Remove(folder.Path("folder")));
  EXPECT_EQ(ReadBytes((folder.path() / "folder" / "keep").wstring()), "keep");
  EXPECT_FALSE(files->OpenRead(folder.Path("missing")));
  // A parent folder that does not exist gives Failed, not InTheWay: nothing stands under the name,
  // but it cannot be made.
  EXPECT_EQ(files->CreateTemporary(folder.Path("missing") + L"/out.txt.tmp", file), TemporaryResult::Failed);
}

// Replacing puts the held file in place of the old one; taking a new name never replaces a file
// that got there first.
TEST_F(FileSystemTest, ReplacingPutsTheHeldFileInPlaceOfTheOldAndANewNameStaysNew) {
  // All four combinations, with an existing target first and a missing one second.
  for (bool replaceExisting : {true, false}) {
    for (bool targetExists : {true, false}) {
      SCOPED_TRACE(std::to_string(replaceExisting) + std::to_string(targetExists));
      std::wstring target = folder.Path("out.txt");
      if (targetExists) WriteBytes(target, "old");
      std::unique_ptr<ITemporaryFile> file = Held("out.txt.tmp", "new");
      ASSERT_TRUE(file);
      EXPECT_TRUE(file->Sync());
      // Only keeping an existing target leaves it unchanged; for example replaceExisting false
      // with targetExists true expects Unchanged.
      const bool replaced = replaceExisting || !targetExists;
      EXPECT_EQ(file->ReplaceTarget(target, replaceExisting), replaced ? ReplaceResult::Replaced : ReplaceResult::Unchanged);
      // A replacement moves the temporary file onto the target, so its own name disappears;
      // otherwise it stays until discarded.
      EXPECT_EQ(PathExists(folder.Path("out.txt.tmp")), !replaced);
      if (!replaced) {
        EXPECT_TRUE(file->Discard());
      }
      EXPECT_TRUE(file->Close());
      EXPECT_EQ(ReadBytes(target), replaced ? "new" : "old");
      EXPECT_FALSE(PathExists(folder.Path("out.txt.tmp")));
      // Removing the target makes the next iteration, where targetExists is false, start with no
      // out.txt; a target created here would carry over.
      EXPECT_TRUE(files->Remove(target));
    }
  }
}

TEST_F(FileSystemTest, ReplacingAFolderChangesNothing) {
  std::wstring target = folder.Path("out.txt");
  fs::create_directory(fs::path(target));
  std::unique_ptr<ITemporaryFile> file = Held("out.txt.tmp", "new");
  ASSERT_TRUE(file);
  // A folder under the target's name is not a file to replace, even with replaceExisting true.
  EXPECT_EQ(file->ReplaceTarget(target, true), ReplaceResult::Unchanged);
  EXPECT_FALSE(files->LastErrorText().empty());
  EXPECT_TRUE(file->Close());
  // Without a Discard the temporary file survives Close with its bytes intact.
  EXPECT_EQ(ReadBytes(folder.Path("out.txt.tmp")), "new");
  EXPECT_TRUE(fs::is_directory(fs::path(target)));
}

TEST_F(FileSystemTest, ADiscardedFileIsGoneOnceLetGo) {
  std::unique_ptr<ITemporaryFile> file = Held("out.txt.tmp", "new");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Discard());
  EXPECT_TRUE(file->Close());
  EXPECT_FALSE(PathExists(folder.Path("out.txt.tmp")));
}

#ifdef _WIN32
// Share modes exist only on Windows: another program's writer refuses the copy and the rename.
TEST_F(FileSystemTest, AFileHeldOpenIsNeitherCopiedNorReplaced) {
  std::wstring target = folder.Path("out.txt");
  // A temporary file created under the target's own name stands in for the other program's writer
  // and stays open through both checks below.
  std::unique_ptr<ITemporaryFile> writer = Held("out.txt", "old");
  ASSERT_TRUE(writer);
  EXPECT_FALSE(files->OpenRead(target)) << "a writer elsewhere refuses the copy";

  std::unique_ptr<ITemporaryFile> file = Held("out.txt.tmp", "new");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->ReplaceTarget(target, true), ReplaceResult::Unchanged);
  EXPECT_TRUE(file->Close());
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ReadBytes(target), "old");
}
#else
TEST_F(FileSystemTest, ALinkUnderTheTemporaryNameIsNeitherFollowedNorRemoved) {
  WriteBytes(folder.Path("victim"), "precious");
  struct Case {
    const char* name;
    fs::path pointsTo;
  };
  // The four kinds of link cover an existing file, a device, a dangling target and a folder.
  const Case cases[] = {
      {"a link to a file", folder.path() / "victim"},
      {"a link to /dev/full", "/dev/full"},
      {"a link that leads nowhere", folder.path() / "missing"},
      {"a link to a folder", folder.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path link = folder.path() / "out.txt.tmp";
    fs::create_symlink(c.pointsTo, link);
    std::unique_ptr<ITemporaryFile> file;
    EXPECT_EQ(files->CreateTemporary(link.wstring(), file), TemporaryResult::InTheWay);
    EXPECT_FALSE(file);
    // The link is checked with symlink_status so that the link itself is inspected, not the file
    // it points to.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), c.pointsTo);
    EXPECT_EQ(ReadBytes(folder.Path("victim")), "precious");
    EXPECT_FALSE(PathExists(folder.Path("missing")));
    // The link is removed so that the next case can create its own link under the same name.
    fs::remove(link);
  }
}

TEST_F(FileSystemTest, APipeUnderTheTemporaryNameIsInTheWay) {
  std::wstring path = folder.Path("out.txt.tmp");
  ASSERT_EQ(::mkfifo(fs::path(path).c_str(), 0600), 0);
  std::unique_ptr<ITemporaryFile> file;
  EXPECT_EQ(files->CreateTemporary(path, file), TemporaryResult::InTheWay);  // and does not block
  // The pipe is still there: refusing the name did not remove it.
  EXPECT_TRUE(fs::is_fifo(fs::path(path)));
}

TEST_F(FileSystemTest, ALinkLeadsToTheFileItNames) {
  WriteBytes(folder.Path("real.txt"), "x");
  fs::create_symlink(folder.path() / "real.txt", folder.path() / "link.txt");
  fs::create_symlink("link.txt", folder.path() / "link2.txt");  // relative, and a link to a link
  fs::create_symlink(folder.path() / "missing", folder.path() / "dangling.txt");
  // Links resolve to the final file, through relative links and through a link to a link.
  EXPECT_EQ(files->ResolveLinks(folder.Path("link.txt")), folder.Path("real.txt"));
  EXPECT_EQ(files->ResolveLinks(folder.Path("link2.txt")), folder.Path("real.txt"));
  EXPECT_EQ(files->ResolveLinks(folder.Path("real.txt")), folder.Path("real.txt"));
  EXPECT_EQ(files->ResolveLinks(folder.Path("new.txt")), folder.Path("new.txt")) << "a new file is itself";
  // A dangling link gives nullopt, unlike a name with nothing under it, which resolves to itself.
  EXPECT_EQ(files->ResolveLinks(folder.Path("dangling.txt")), std::nullopt);
}

TEST_F(FileSystemTest, ANameFitsUpTo255Bytes) {
  // The folder's path comes before the 255-byte name and still fits, so the limit applies to the
  // last name alone, not to the whole path.
  EXPECT_TRUE(files->NameFits(folder.Path(std::string(255, 'n'))));
  EXPECT_FALSE(files->NameFits(folder.Path(std::string(256, 'n'))));
  // Counted in bytes: 127 two-byte characters and one more byte fit, one character more does not.
  std::wstring umlauts(127, L'\u00fc');
  EXPECT_TRUE(files->NameFits(folder.path().wstring() + L"/" + umlauts + L"n"));
  // One more two-byte character makes 127 × 2 + 2 = 256 bytes, one over the limit.
  EXPECT_FALSE(files->NameFits(folder.path().wstring() + L"/" + umlauts + L"\u00fc"));
}
#endif

}  // namespace
}  // namespace tolvarin::test
