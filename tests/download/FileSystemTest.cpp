// The platform's file layer on a real temporary folder.
#include "tests/download/DownloadFixture.h"

namespace tolvarin::test {
namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::unique_ptr<IFileSystem> files = CreatePlatformFileSystem();
};

TEST_F(FileSystemTest, ReadWriteOpeningKeepsOrTruncatesAndCreates) {
  struct Case {
    bool exists;
    bool keep;
    std::string result;
  };
  const Case cases[] = {{true, true, "old;new"}, {true, false, "new"}, {false, true, "new"}, {false, false, "new"}};
  int n = 0;
  for (const Case& c : cases) {
    std::wstring path = folder.Path("file" + std::to_string(n++));
    if (c.exists) WriteBytes(path, "old;");
    std::unique_ptr<IOutputFile> file = files->OpenReadWrite(path, c.keep);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->SeekToEnd());
    EXPECT_TRUE(file->Write("new", 3));
    EXPECT_TRUE(file->Sync());
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(ReadBytes(path), c.result) << "exists " << c.exists << " keep " << c.keep;
    EXPECT_FALSE(file->Write("x", 1)) << "a closed file takes nothing";
  }
}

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

  std::unique_ptr<IOutputFile> created = files->CreateWrite(path);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->Close());
  EXPECT_EQ(ReadBytes(path), "") << "creating for the copy empties the file";
}

TEST_F(FileSystemTest, AnythingUnderANameExists) {
  WriteBytes(folder.Path("file"), "x");
  fs::create_directory(folder.path() / "folder");
  EXPECT_TRUE(files->Exists(folder.Path("file")));
  EXPECT_TRUE(files->Exists(folder.Path("folder")));
  EXPECT_FALSE(files->Exists(folder.Path("missing")));
}

TEST_F(FileSystemTest, FoldersAreNeitherOpenedNorRemoved) {
  fs::create_directory(folder.path() / "folder");
  EXPECT_FALSE(files->OpenRead(folder.Path("folder")));
  EXPECT_FALSE(files->LastErrorText().empty());
  EXPECT_FALSE(files->OpenReadWrite(folder.Path("folder"), true));
  EXPECT_FALSE(files->Remove(folder.Path("folder")));
  EXPECT_TRUE(fs::is_directory(folder.path() / "folder"));
  EXPECT_FALSE(files->OpenRead(folder.Path("missing")));
}

TEST_F(FileSystemTest, ReplacingPutsTheNewFileInPlaceOfTheOld) {
  for (bool targetExists : {true, false}) {
    std::wstring source = folder.Path("out.txt.tmp");
    std::wstring target = folder.Path("out.txt");
    if (targetExists) WriteBytes(target, "old");
    WriteBytes(source, "new");
    EXPECT_EQ(files->ReplaceAtomically(source, target), ReplaceResult::Replaced);
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_FALSE(PathExists(source));
    EXPECT_TRUE(files->Remove(target));
  }
}

TEST_F(FileSystemTest, ReplacingAFolderChangesNothing) {
  std::wstring source = folder.Path("out.txt.tmp");
  std::wstring target = folder.Path("out.txt");
  WriteBytes(source, "new");
  fs::create_directory(fs::path(target));
  EXPECT_EQ(files->ReplaceAtomically(source, target), ReplaceResult::Unchanged);
  EXPECT_FALSE(files->LastErrorText().empty());
  EXPECT_EQ(ReadBytes(source), "new");
  EXPECT_TRUE(fs::is_directory(fs::path(target)));
}

#ifdef _WIN32
// Share modes exist only on Windows.
TEST_F(FileSystemTest, AFileHeldOpenIsNeitherCopiedNorReplaced) {
  std::wstring target = folder.Path("out.txt");
  WriteBytes(target, "old");
  std::unique_ptr<IOutputFile> writer = files->OpenReadWrite(target, true);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(files->OpenRead(target)) << "a writer elsewhere refuses the copy";

  std::wstring source = folder.Path("out.txt.tmp");
  WriteBytes(source, "new");
  EXPECT_EQ(files->ReplaceAtomically(source, target), ReplaceResult::Unchanged);
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ReadBytes(target), "old");
}
#endif

}  // namespace
}  // namespace tolvarin::test
