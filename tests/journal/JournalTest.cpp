// The journal of downloads: its lines, its bounded size, its failures that cost nothing, and the
// platform's file and digest in a folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/Utf8.h"
#include "files/FileSystem.h"
#include "journal/DownloadJournal.h"
#include "journal/JournalLine.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Trailing separators give no empty field ("a\tb\t" yields two parts), while empty fields between
// separators are kept, so column indexes stay aligned.
Lines Split(const std::string& text, char separator) {
  Lines parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The last LocalTime field is the offset from UTC in minutes, 60 shown as +01:00; port 41 reads
// COM41, and fetched 56 of reported 150 gives "not complete 56/150".
DownloadOutcome Outcome(DownloadResult result) {
  DownloadOutcome o;
  o.time = LocalTime{2026, 12, 16, 8, 1, 2, 60};
  o.port = 41;
  o.reported = 150;
  o.fetched = 56;
  o.target = L"/srv/station/MERIDOXData.txt";
  o.result = result;
  return o;
}

TEST(JournalLine, OneTabSeparatedLinePerAttemptUnderItsHeader) {
  EXPECT_EQ(JournalHeader(), "time\tport\treported\twritten\ttarget\tsize\tsha256\toutcome\tmemory deleted\texport\n");
  const FileDigest digest{6, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
  struct Case {
    const char* name;
    DownloadOutcome outcome;
    std::optional<FileDigest> digest;
    std::string line;
  };
  DownloadOutcome complete = Outcome(DownloadResult::Complete);
  complete.fetched = complete.written = 150;
  complete.memory = MemoryDeletion::Yes;
  complete.exported = ExportResult::Done;
  DownloadOutcome unconfirmed = complete;
  unconfirmed.memory = MemoryDeletion::Unconfirmed;
  unconfirmed.exported = ExportResult::Failed;
  DownloadOutcome notStarted = Outcome(DownloadResult::NotStarted);
  notStarted.reported = notStarted.fetched = 0;
  notStarted.target.clear();
  // In the line each run of line breaks in the reason becomes one space and its tab becomes %09,
  // while the non-ASCII letter is written as UTF-8; the cleared target leaves the target, size and
  // sha256 fields empty.
  notStarted.reason = L"Datei konnte nicht ge\u00f6ffnet werden.\n\n/srv/x\ty.txt.tmp\nRead-only file system";
  DownloadOutcome noRecords = Outcome(DownloadResult::NoRecords);
  noRecords.reported = noRecords.fetched = 0;
  // Port 0 leaves the port field empty rather than writing a port name.
  noRecords.port = 0;
  // Written stays 0 unless set, as in every case but the complete ones; a given digest is shown
  // even for a stopped download, and without one size and sha256 are empty.
  const Case cases[] = {
      {"complete", complete, digest,
       "2026-12-16T08:01:02+01:00\tCOM41\t150\t150\t/srv/station/MERIDOXData.txt\t6\t" + digest.sha256 +
           "\tcomplete\tyes\tdone\n"},
      {"deletion unconfirmed, export failed", unconfirmed, digest,
       "2026-12-16T08:01:02+01:00\tCOM41\t150\t150\t/srv/station/MERIDOXData.txt\t6\t" + digest.sha256 +
           "\tcomplete\tunconfirmed\tfailed\n"},
      {"not complete", Outcome(DownloadResult::NotComplete), std::nullopt,
       "2026-12-16T08:01:02+01:00\tCOM41\t150\t0\t/srv/station/MERIDOXData.txt\t\t\tnot complete 56/150\tno\tnone\n"},
      {"stopped", Outcome(DownloadResult::Stopped), digest,
       "2026-12-16T08:01:02+01:00\tCOM41\t150\t0\t/srv/station/MERIDOXData.txt\t6\t" + digest.sha256 +
           "\tstopped\tno\tnone\n"},
      {"not started", notStarted, std::nullopt,
       "2026-12-16T08:01:02+01:00\tCOM41\t0\t0\t\t\t\tnot started: Datei konnte nicht ge\xC3\xB6" "ffnet werden. "
       "/srv/x%09y.txt.tmp Read-only file system\tno\tnone\n"},
      {"no records, no port", noRecords, std::nullopt,
       "2026-12-16T08:01:02+01:00\t\t0\t0\t/srv/station/MERIDOXData.txt\t\t\tno records\tno\tnone\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = JournalLine(c.outcome, c.digest);
    EXPECT_EQ(line, c.line);
    // Empty fields keep their tabs: ten columns, so nine tabs on every line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 9);
  }
}

// JournalField percent-escapes tab, CR, LF and % itself in uppercase hex and leaves backslashes
// and UTF-8 bytes alone, so one path stays one field that decodes back exactly.
TEST(JournalLine, APathStaysOneFieldAndReadsBackExactly) {
  struct Case {
    std::wstring path;
    std::string field;
  };
  const Case cases[] = {
      {L"C:\\Daten\\t\\n.txt", "C:\\Daten\\t\\n.txt"},  // backslashes are no escapes
      {L"/a\tb/c\rd\ne.txt", "/a%09b/c%0Dd%0Ae.txt"},
      {L"/100%/x%09.txt", "/100%25/x%2509.txt"},
      {L"/M\u00fcller/\u00c4rger.txt", "/M\xC3\xBCller/\xC3\x84rger.txt"},
  };
  for (const Case& c : cases) {
    const std::string field = JournalField(c.path);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(field.find_first_of("\t\r\n"), std::string::npos);
    // Read back: each %XX is the byte XX.
    std::string back;
    // Each % is followed by two hex digits: "%0A" becomes byte 10 and the loop skips both digits.
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '%') {
        back += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        back += field[i];
      }
    }
    EXPECT_EQ(back, WideToUtf8(c.path));
    DownloadOutcome o = Outcome(DownloadResult::Complete);
    o.target = c.path;
    // Field 4, counting from 0: time, port, reported, written, then target.
    EXPECT_EQ(Split(JournalLine(o, std::nullopt), '\t')[4], c.field);
  }
}

TEST(JournalLine, TheTimeCarriesItsOffsetFromUtc) {
  EXPECT_EQ(IsoTime(LocalTime{2026, 3, 5, 7, 8, 9, 0}), "2026-03-05T07:08:09+00:00");
  EXPECT_EQ(IsoTime(LocalTime{2026, 7, 1, 23, 59, 59, 120}), "2026-07-01T23:59:59+02:00");
  EXPECT_EQ(IsoTime(LocalTime{2026, 1, 2, 0, 0, 0, -330}), "2026-01-02T00:00:00-05:30");
}

// The journal's files in memory, with failures on request.
class MemoryStore final : public IJournalStore {
 public:
  // operator[] creates a missing file as empty, so Size, LastByte and Append on a store that has
  // none start from an empty journal.
  std::map<std::string, std::string> files;  // "downloads.log", "downloads.log.1"
  bool openFails = false;
  bool appendFails = false;
  int opens = 0;

  class File final : public IJournalFile {
   public:
    explicit File(MemoryStore& store) : m_store(store) {}
    long long Size() override { return static_cast<long long>(m_store.files["downloads.log"].size()); }
    // The current text replaces any older file and the current one is emptied, so at most one
    // older file exists.
    bool Rotate() override {
      m_store.files["downloads.log.1"] = m_store.files["downloads.log"];
      m_store.files["downloads.log"].clear();
      return true;
    }
    int LastByte() override {
      const std::string& file = m_store.files["downloads.log"];
      // -1 marks an empty file; the unsigned char cast keeps bytes of 0x80 and above from reading
      // as negative.
      return file.empty() ? -1 : static_cast<unsigned char>(file.back());
    }
    bool Append(const std::string& bytes) override {
      if (m_store.appendFails) return false;
      m_store.files["downloads.log"] += bytes;
      return true;
    }

   private:
    MemoryStore& m_store;
  };

  std::unique_ptr<IJournalFile> Open() override {
    // Counted even when the open fails.
    ++opens;
    if (openFails) return nullptr;
    return std::make_unique<File>(*this);
  }
  std::optional<FileDigest> Digest(const std::wstring& path) override {
    // Any non-empty path yields the same {3, "abc"} digest, which the expected lines in the tests
    // build too.
    if (path.empty()) return std::nullopt;
    return FileDigest{3, "abc"};
  }
  std::wstring Path() override { return L"/state/downloads.log"; }
  std::wstring LastErrorText() override { return L"Read-only file system"; }
};

TEST(DownloadJournal, KeepsItsSizeBoundedWithOneOlderFile) {
  auto owned = std::make_unique<MemoryStore>();
  MemoryStore& store = *owned;
  const std::string line = JournalLine(Outcome(DownloadResult::Stopped), FileDigest{3, "abc"});
  const std::string header = JournalHeader();
  // Room for the header and three lines.
  DownloadJournal journal(std::move(owned), static_cast<long long>(header.size() + 3 * line.size()));

  // The bound equals the header plus three lines: after three Records the file is exactly at it,
  // so the fourth would exceed it and turns the file into downloads.log.1 first, the new file
  // starting with its own header.
  for (int i = 0; i < 3; ++i) journal.Record(Outcome(DownloadResult::Stopped));
  EXPECT_EQ(store.files["downloads.log"], header + line + line + line);
  EXPECT_EQ(store.files.count("downloads.log.1"), 0u);

  journal.Record(Outcome(DownloadResult::Stopped));  // the fourth does not fit
  EXPECT_EQ(store.files["downloads.log.1"], header + line + line + line);
  EXPECT_EQ(store.files["downloads.log"], header + line);

  // Two of these fill the fresh file to the bound again and the third turns it, replacing the
  // older file.
  for (int i = 0; i < 3; ++i) journal.Record(Outcome(DownloadResult::Stopped));
  EXPECT_EQ(store.files["downloads.log.1"], header + line + line + line) << "only the one older file is kept";
  EXPECT_EQ(store.files["downloads.log"], header + line);
}

TEST(DownloadJournal, AJournalThatCannotBeWrittenCostsOneWarningAndNothingElse) {
  struct Case {
    const char* name;
    bool openFails, appendFails;
  };
  const Case cases[] = {{"cannot be opened", true, false}, {"cannot be written", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<MemoryStore>();
    owned->openFails = c.openFails;
    owned->appendFails = c.appendFails;
    DownloadJournal journal(std::move(owned));
    // This failure meets no listener and has no other effect; the next Record still tries again
    // and warns.
    journal.Record(Outcome(DownloadResult::Complete));  // nobody listens: nothing happens

    Lines warnings;
    journal.SetWarning([&](const std::string& text) { warnings.push_back(text); });
    journal.Record(Outcome(DownloadResult::Complete));
    // Exactly one warning, made of the store's Path and LastErrorText.
    EXPECT_EQ(warnings, (Lines{"the journal of downloads /state/downloads.log cannot be written: Read-only file system"}));
  }
}

// The platform's file and digest, in a folder of the test's own.
class PlatformJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // A fresh random name is drawn until none exists; the journal folder inside it is not created,
    // so the store must make it.
    do folder = fs::temp_directory_path() / ("tolvarin-journal-" + std::to_string(random()));
    while (fs::exists(folder));
    journalFolder = folder / "state" / "Tolvarin";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path folder;
  fs::path journalFolder;
};

TEST_F(PlatformJournal, DigestIsTheSha256OfTheFile) {
  // The store is made before its folder exists; Digest takes a path outside the journal folder.
  auto store = CreatePlatformJournalStore(journalFolder.wstring());
  fs::create_directories(folder);
  struct Case {
    std::string bytes;
    std::string sha256;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(200000, 'a'), "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
  };
  for (const Case& c : cases) {
    const fs::path file = folder / "target.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    std::optional<FileDigest> digest = store->Digest(file.wstring());
    ASSERT_TRUE(digest);
    // The digest's size is the file's byte count, 0 for the empty file.
    EXPECT_EQ(digest->size, c.bytes.size());
    EXPECT_EQ(digest->sha256, c.sha256);
  }
  // A missing file gives no digest, not the empty file's.
  EXPECT_FALSE(store->Digest((folder / "missing.txt").wstring()));
}

// The target is read as it stands while another program still writes it (on Windows it could
// otherwise be refused), and that program keeps its file.
TEST_F(PlatformJournal, ADigestIsTakenWhileAnotherProgramWritesTheFile) {
  auto store = CreatePlatformJournalStore(journalFolder.wstring());
  fs::create_directories(folder);
  const fs::path file = folder / "target.txt";
  std::ofstream(file, std::ios::binary) << "abc";
  const std::unique_ptr<IFileSystem> files = CreatePlatformFileSystem();
  std::unique_ptr<IHeldFile> writer;
  // The file layer's hold stands for another program still writing; the digest must succeed
  // meanwhile, and the holder must still write and close afterwards.
  ASSERT_EQ(files->OpenHeld(file.wstring(), writer), HoldResult::Held);
  const std::optional<FileDigest> digest = store->Digest(file.wstring());
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(writer->Write("d", 1));
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(Read(file), "abcd");
}

TEST_F(PlatformJournal, LinesGoIntoTheFileAndItTurnsIntoTheOlderOne) {
  const std::string line = JournalLine(Outcome(DownloadResult::NotComplete), std::nullopt);
  const std::string header = JournalHeader();
  DownloadJournal journal(CreatePlatformJournalStore(journalFolder.wstring()),
                          static_cast<long long>(header.size() + 2 * line.size()));
  std::vector<std::string> warnings;
  journal.SetWarning([&](const std::string& text) { warnings.push_back(text); });

  // Bound = header + 2 lines. Records 1 and 2 fill the file; record 3 turns it (older = header + 2
  // lines, current = header + line); record 4 fills it; record 5 turns it again, giving the
  // contents checked below.
  for (int i = 0; i < 5; ++i) journal.Record(Outcome(DownloadResult::NotComplete));

  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_EQ(Read(journalFolder / "downloads.log"), header + line);
  EXPECT_EQ(Read(journalFolder / "downloads.log.1"), header + line + line);
  // Only one older name is used.
  EXPECT_FALSE(fs::exists(journalFolder / "downloads.log.2"));
}

// Another program's line cut short (or a hand edit) leaves the journal without its last line end:
// the next line begins on a line of its own, and the rows stay rows.
TEST_F(PlatformJournal, ALastLineWithoutItsEndIsEndedBeforeTheNextLine) {
  const std::string line = JournalLine(Outcome(DownloadResult::Complete), std::nullopt);
  // A file that ends mid-line, not on "\n".
  const std::string torn = JournalHeader() + "2026-12-16T08:01:02+01:00\tCOM41\t150";
  fs::create_directories(journalFolder);
  std::ofstream(journalFolder / "downloads.log", std::ios::binary) << torn;
  DownloadJournal journal(CreatePlatformJournalStore(journalFolder.wstring()));

  journal.Record(Outcome(DownloadResult::Complete));
  journal.Record(Outcome(DownloadResult::Complete));

  // The journal adds the missing line end before its first line and writes no second header, since
  // the file is not empty.
  EXPECT_EQ(Read(journalFolder / "downloads.log"), torn + "\n" + line + line);
}

// A platform's hold of the journal, as another Tolvarin writing its line takes it.
class HeldJournal {
 public:
  // On Windows the handle shares only reading, so another opener asking for write access is
  // refused; elsewhere an exclusive flock. Both create the file, empty, if it is missing.
  explicit HeldJournal(const fs::path& path) {
#ifdef _WIN32
    m_file = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(m_file, INVALID_HANDLE_VALUE);
#else
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
#endif
  }
  ~HeldJournal() { Release(); }
  // Closing drops the hold; the sentinel makes a second call, from the destructor, do nothing.
  void Release() {
#ifdef _WIN32
    if (m_file != INVALID_HANDLE_VALUE) ::CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
#else
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE m_file = INVALID_HANDLE_VALUE;
#else
  int m_fd = -1;
#endif
};

// A writer waits for another one's line, a few seconds if need be, and then writes its own; one
// that never lets go costs a warning after the bound, not a hang.
TEST_F(PlatformJournal, AWriterWaitsItsTurnForABoundedTime) {
  using Clock = std::chrono::steady_clock;
  const std::string line = JournalLine(Outcome(DownloadResult::Complete), std::nullopt);
  fs::create_directories(journalFolder);
  {
    HeldJournal other(journalFolder / "downloads.log");
    DownloadJournal journal(CreatePlatformJournalStore(journalFolder.wstring()));
    std::vector<std::string> warnings;
    journal.SetWarning([&](const std::string& text) { warnings.push_back(text); });
    std::thread release([&] {
      // The hold ends after 1.5 s on another thread; Record must have waited for it, with 100 ms
      // of slack in the check below.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      other.Release();
    });
    const auto start = Clock::now();
    journal.Record(Outcome(DownloadResult::Complete));
    const auto waited = Clock::now() - start;
    release.join();
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    // The file HeldJournal created was empty, so the journal begins it with the header.
    EXPECT_EQ(Read(journalFolder / "downloads.log"), JournalHeader() + line);
  }
  HeldJournal forever(journalFolder / "downloads.log");
  // This hold is never released; with the store given a second argument of 300, Record must return
  // within 3 s with exactly one warning.
  DownloadJournal journal(CreatePlatformJournalStore(journalFolder.wstring(), 300));
  std::vector<std::string> warnings;
  journal.SetWarning([&](const std::string& text) { warnings.push_back(text); });
  const auto start = Clock::now();
  journal.Record(Outcome(DownloadResult::Complete));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(Read(journalFolder / "downloads.log"), JournalHeader() + line) << "nothing of the second line";
}

#ifndef _WIN32
// On a full disk a line is written whole or not at all: a write cut short is taken back, so that
// the next line, once there is room again, is not glued onto a torn one.
TEST_F(PlatformJournal, ALineCutShortByAFullDiskIsTakenBack) {
  // Mounting needs root, so the test skips otherwise; a 16k tmpfs lets the disk be filled quickly.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path disk = folder / "state";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k,mode=0700"), 0) << std::strerror(errno);
  // Lazily unmounts at the end of the test body, before TearDown removes the folder.
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string line = JournalLine(Outcome(DownloadResult::Complete), std::nullopt);
  // The journal ends 40 bytes before a page boundary; the rest of the disk is taken.
  fs::create_directories(journalFolder);
  // header.size() + padding + 1 = 4096 - 40 = 4056 bytes, so a line of more than 40 bytes needs a
  // page the filled disk no longer has.
  const std::string before = JournalHeader() + std::string(4096 - 40 - JournalHeader().size() - 1, 'x') + "\n";
  std::ofstream(journalFolder / "downloads.log", std::ios::binary) << before;
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(1024, 'f');
    // 1 KiB blocks are written and flushed until one fails, leaving no room.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  DownloadJournal journal(CreatePlatformJournalStore(journalFolder.wstring()));
  std::vector<std::string> warnings;
  journal.SetWarning([&](const std::string& text) { warnings.push_back(text); });

  journal.Record(Outcome(DownloadResult::Complete));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("No space left on device"), std::string::npos) << warnings[0];
  // The partial write is removed again, leaving the file byte for byte as before.
  EXPECT_EQ(Read(journalFolder / "downloads.log"), before) << "the torn line is taken back";

  fs::remove(disk / "filler");
  journal.Record(Outcome(DownloadResult::Complete));
  // With room again the line follows straight after the old last line, and no new warning comes.
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(Read(journalFolder / "downloads.log"), before + line);
}

// Nothing under the journal's name or a target's name that is no regular file is written or
// read: a FIFO, a device, a folder, a link (the journal's name is never followed). Each costs a
// warning or no digest, at once.
TEST_F(PlatformJournal, OnlyARegularFileIsWrittenOrDigested) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::function<void(const fs::path& at)> make;
  };
  const Case cases[] = {
      {"/dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"/dev/full", [](const fs::path& at) { fs::create_symlink("/dev/full", at); }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, since the previous shape still stands under both
    // names.
    fs::remove_all(folder);
    fs::create_directories(journalFolder);
    c.make(journalFolder / "downloads.log");
    c.make(folder / "target.txt");
    auto store = CreatePlatformJournalStore(journalFolder.wstring());
    const auto start = Clock::now();
    EXPECT_FALSE(store->Digest((folder / "target.txt").wstring()));
    // For the devices the device path itself is refused too, not only a link to it; the other
    // cases try the target again.
    EXPECT_FALSE(store->Digest(c.name[0] == '/' ? fs::path(c.name).wstring() : (folder / "target.txt").wstring()));
    DownloadJournal journal(std::move(store));
    std::vector<std::string> warnings;
    journal.SetWarning([&](const std::string& text) { warnings.push_back(text); });
    journal.Record(Outcome(DownloadResult::Complete));
    EXPECT_EQ(warnings.size(), 1u);
    // The time bound checks that no read or open blocked, as a FIFO or /dev/zero would make a
    // reader wait or read without end.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
}
#endif

TEST_F(PlatformJournal, AFolderThatCannotBeMadeIsAWarning) {
  fs::create_directories(folder);
  // A file named state stands where the journal's parent folder must be made.
  std::ofstream(folder / "state", std::ios::binary) << "a file where the folder would be";
  DownloadJournal journal(CreatePlatformJournalStore(journalFolder.wstring()));
  std::vector<std::string> warnings;
  journal.SetWarning([&](const std::string& text) { warnings.push_back(text); });

  journal.Record(Outcome(DownloadResult::Complete));

  ASSERT_EQ(warnings.size(), 1u);
  // The warning names the journal and then the system's text; the regex checks it does not end in
  // a bare number such as ": 5" or ": error 5".
  EXPECT_NE(warnings[0].find("downloads.log cannot be written: "), std::string::npos) << warnings[0];
  // The system's words for the reason, not a bare error number.
  EXPECT_FALSE(std::regex_search(warnings[0], std::regex(": (error )?[0-9]+$"))) << warnings[0];
}

// The platform's log hears of every attempt with the line's columns, a file that cannot be
// written or not.
class RecordingSystemLog final : public ISystemLog {
 public:
  // Entries go into a vector the test owns, which must outlive the journal.
  explicit RecordingSystemLog(std::vector<SystemLogEntry>& entries) : m_entries(entries) {}
  void Send(const SystemLogEntry& entry) override { m_entries.push_back(entry); }

 private:
  std::vector<SystemLogEntry>& m_entries;
};

TEST(SystemLog, EachAttemptGoesThereWithTheColumnsOfItsLine) {
  struct Case {
    DownloadResult result;
    bool warning;
    bool fileFails;
  };
  // warning is set for NotComplete, Stopped and NotStarted only; a failing journal file does not
  // keep the entry from the log.
  const Case cases[] = {{DownloadResult::Complete, false, false},   {DownloadResult::NoRecords, false, true},
                        {DownloadResult::NotComplete, true, false}, {DownloadResult::Stopped, true, true},
                        {DownloadResult::NotStarted, true, false}};
  // The column names are the header without its final "\n", split at tabs.
  const Lines columns = Split(JournalHeader().substr(0, JournalHeader().size() - 1), '\t');
  for (const Case& c : cases) {
    DownloadOutcome outcome = Outcome(c.result);
    SCOPED_TRACE(JournalLine(outcome, std::nullopt));
    // Cleared after the trace text is made, so NotStarted also checks an entry without a target.
    if (c.result == DownloadResult::NotStarted) outcome.target.clear();
    std::vector<SystemLogEntry> entries;
    auto store = std::make_unique<MemoryStore>();
    store->appendFails = c.fileFails;
    DownloadJournal journal(std::move(store), kJournalMaxBytes, std::make_unique<RecordingSystemLog>(entries));
    journal.Record(outcome);

    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].warning, c.warning);
    std::string line;
    Lines names;
    // The fields come in column order; joined with tabs they must match the journal line less its
    // "\n".
    for (const auto& [name, value] : entries[0].fields) {
      if (!names.empty()) line += '\t';
      names.push_back(name);
      line += value;
    }
    EXPECT_EQ(names, columns);
    // Matches MemoryStore::Digest: a digest for any target, none for an empty one.
    const std::optional<FileDigest> digest =
        outcome.target.empty() ? std::nullopt : std::optional<FileDigest>(FileDigest{3, "abc"});
    EXPECT_EQ(line + "\n", JournalLine(outcome, digest));
    EXPECT_EQ(entries[0].message.find('\n'), std::string::npos);
  }

  DownloadOutcome complete = Outcome(DownloadResult::Complete);
  complete.written = 150;
  complete.target = L"/srv/a\nb.txt";
  complete.memory = MemoryDeletion::Yes;
  // The message carries the port as COM41 and the target escaped as in its journal field.
  EXPECT_EQ(SystemLogEntryOf(complete, JournalLine(complete, std::nullopt)).message,
            "Tolvarin download on COM41: complete, 150 of 150 records written to /srv/a%0Ab.txt, "
            "memory deleted: yes, export: none");
  // Port 0 and an empty target drop " on COMn" and " to ..." from the message.
  complete.port = 0;
  complete.target.clear();
  EXPECT_EQ(SystemLogEntryOf(complete, JournalLine(complete, std::nullopt)).message,
            "Tolvarin download: complete, 150 of 150 records written, memory deleted: yes, export: none");
}

}  // namespace
}  // namespace tolvarin
