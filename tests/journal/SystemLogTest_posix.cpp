// The systemd journal's native protocol, read back from a datagram socket of the test's own in
// place of the journal's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <random>

#include "journal/DownloadJournal.h"
#include "journal/SystemLog.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;
using Fields = std::multimap<std::string, std::string>;

// A datagram as the journal reads it: "NAME=value\n", or "NAME\n", the value's length as 64-bit
// little endian, the value and "\n".
Fields Parse(const std::string& datagram) {
  // Parse walks the datagram one field at a time, and "at" always points at the start of the next
  // field's name.
  Fields fields;
  std::size_t at = 0;
  while (at < datagram.size()) {
    const std::size_t end = datagram.find('\n', at);
    // If the last field has no closing newline, Parse throws instead of taking a partial field, so
    // a cut-off datagram fails the test.
    if (end == std::string::npos) throw std::runtime_error("a field without its line end");
    const std::string head = datagram.substr(at, end - at);
    const std::size_t equals = head.find('=');
    // A head that holds '=' is the text form. A head without one is only the name, and the 8-byte
    // length and the binary value follow it.
    if (equals != std::string::npos) {
      fields.emplace(head.substr(0, equals), head.substr(equals + 1));
      at = end + 1;
      continue;
    }
    // The eight length bytes lie at end+1 to end+8, so the datagram must reach at least end+9.
    if (end + 9 > datagram.size()) throw std::runtime_error("a length cut short");
    unsigned long long size = 0;
    // The bytes are read from index 7 down to 0, shifting each one in, so the byte at end+1 ends
    // up lowest. For example, "\x09\0\0\0\0\0\0\0" gives a size of 9.
    for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(datagram[end + 1 + i]);
    const std::size_t value = end + 9;
    // The value must be followed by '\n' at exactly value+size. The 9-byte "two\nlines" is
    // followed by its newline, and the newlines inside the value do not count.
    if (value + size + 1 > datagram.size() || datagram[value + size] != '\n')
      throw std::runtime_error("a binary value without its line end");
    // A multimap keeps duplicate names, so a field sent twice shows up as an extra entry when the
    // fields are compared with the expected set.
    fields.emplace(head, datagram.substr(value, size));
    at = value + size + 1;
  }
  return fields;
}

class JournalSocket : public ::testing::Test {
 protected:
  // Each test gets its own folder under the temp directory, with a random name retried while it
  // exists, and binds its datagram socket at folder/socket.
  void SetUp() override {
    std::random_device random;
    do folder = fs::temp_directory_path() / ("tolvarin-syslog-" + std::to_string(random()));
    while (fs::exists(folder));
    fs::create_directories(folder);
    path = (folder / "socket").string();
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, and the path needs room for its terminating null, which memcpy
    // copies too.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  void TearDown() override {
    // A test that closes the socket itself sets fd to -1, so TearDown does not close it a second
    // time.
    if (fd >= 0) close(fd);
    std::error_code ignored;
    // This overload reports failure through the error_code, so a leftover folder never throws out
    // of TearDown.
    fs::remove_all(folder, ignored);
  }
  // The next datagram; empty when none is waiting.
  std::string Receive() {
    std::string datagram(256 * 1024, '\0');
    // MSG_DONTWAIT makes recv return -1 at once when nothing is queued. That becomes an empty
    // string, which is how a missing datagram is told apart.
    const ssize_t size = recv(fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
    datagram.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return datagram;
  }
  fs::path folder;
  std::string path;
  int fd = -1;
};

TEST_F(JournalSocket, AnAttemptIsOneEntryWithItsIdPriorityAndAFieldPerColumn) {
  struct Case {
    DownloadResult result;
    const char* priority;
    const char* outcome;
  };
  const Case cases[] = {{DownloadResult::Complete, "6", "complete"},
                        {DownloadResult::NoRecords, "6", "no records"},
                        {DownloadResult::NotComplete, "4", "not complete 56/150"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // Each case gets a new journal whose state is kept under folder/state, and its system log
    // sends to the test's socket.
    DownloadJournal journal(CreatePlatformJournalStore((folder / "state").wstring()), kJournalMaxBytes,
                            CreatePlatformSystemLog(path));
    DownloadOutcome outcome;
    outcome.time = LocalTime{2026, 12, 16, 8, 1, 2, 60};
    outcome.port = 41;
    outcome.reported = 150;
    outcome.fetched = 56;
    // A NotComplete attempt writes 0 records and the others write 150. The expected MESSAGE and
    // TOLVARIN_WRITTEN both take this number from outcome.written.
    outcome.written = c.result == DownloadResult::NotComplete ? 0 : 150;
    // The tab in the file name is expected back as "%09" in both MESSAGE and TOLVARIN_TARGET.
    outcome.target = (folder / "MERIDOX\tData.txt").wstring();
    outcome.result = c.result;
    outcome.memory = MemoryDeletion::Unconfirmed;
    outcome.exported = ExportResult::Failed;
    journal.Record(outcome);

    const Fields fields = Parse(Receive());
    const std::string target = (folder / "MERIDOX%09Data.txt").string();
    const Fields expected = {
        {"MESSAGE", "Tolvarin download on COM41: " + std::string(c.outcome) + ", " + std::to_string(outcome.written) +
                        " of 150 records written to " + target + ", memory deleted: unconfirmed, export: failed"},
        {"MESSAGE_ID", "0d492935ab514b26b3d0ce8349e3835d"},
        {"PRIORITY", c.priority},
        {"SYSLOG_IDENTIFIER", "tolvarin"},
        {"TOLVARIN_TIME", "2026-12-16T08:01:02+01:00"},
        {"TOLVARIN_PORT", "COM41"},
        {"TOLVARIN_REPORTED", "150"},
        {"TOLVARIN_WRITTEN", std::to_string(outcome.written)},
        {"TOLVARIN_TARGET", target},
        {"TOLVARIN_SIZE", ""},  // no file there to digest
        {"TOLVARIN_SHA256", ""},
        {"TOLVARIN_OUTCOME", c.outcome},
        {"TOLVARIN_MEMORY_DELETED", "unconfirmed"},
        {"TOLVARIN_EXPORT", "failed"},
    };
    // Multimap equality checks every name, value and count, so a missing field or an extra one
    // fails the case.
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(Receive(), "") << "one entry per attempt";
  }
}

TEST_F(JournalSocket, AValueWithANewlineTakesTheBinaryForm) {
  SystemLogEntry entry;
  entry.message = "two\nlines";
  entry.fields = {{"target", "/a\nb"}, {"export", ""}};
  CreatePlatformSystemLog(path)->Send(entry);
  const std::string datagram = Receive();
  // The raw bytes are checked first: 7 for MESSAGE, 1 for its newline, 8 for the length, 9 for the
  // value and 1 for the final newline, 26 in all. The length is given explicitly because the
  // string holds null bytes.
  EXPECT_NE(datagram.find(std::string("MESSAGE\n\x09\0\0\0\0\0\0\0two\nlines\n", 26)), std::string::npos);
  const Fields fields = Parse(datagram);
  EXPECT_EQ(fields.find("MESSAGE")->second, "two\nlines");
  // The entry's field "target" arrives as TOLVARIN_TARGET, and the empty "export" still arrives,
  // with an empty value.
  EXPECT_EQ(fields.find("TOLVARIN_TARGET")->second, "/a\nb");
  EXPECT_EQ(fields.find("TOLVARIN_EXPORT")->second, "");
  // An entry that only sets its message and fields goes out with PRIORITY 6.
  EXPECT_EQ(fields.find("PRIORITY")->second, "6");
}

// No journal, something else where it would be, a journal that reads nothing: each costs the
// download nothing, and the sender never waits.
TEST_F(JournalSocket, AMissingOrFullJournalCostsNothing) {
  SystemLogEntry entry;
  entry.message = "m";
  // The three paths are a nonexistent path, a directory and a character device. Send must return
  // after each one without throwing.
  for (const fs::path& where : {folder / "none", folder, fs::path("/dev/null")})
    CreatePlatformSystemLog(where.string())->Send(entry);
  CreatePlatformSystemLog(std::string(200, 'x'))->Send(entry);  // longer than a socket's name

  // Nobody reads: the socket's queue fills within a few datagrams.
  auto sending = std::async(std::launch::async, [&] {
    auto log = CreatePlatformSystemLog(path);
    // Nothing reads this socket, so later sends meet a full queue. The test requires the sender to
    // give up on those rather than block.
    for (int i = 0; i < 1000; ++i) log->Send(entry);
  });
  // The sender gets at most 20 seconds. A sender still running after that counts as one that
  // waited.
  const bool done = sending.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  close(fd);  // a sender that waits is let go
  fd = -1;
  // get() waits for the thread to end and rethrows anything it threw, so an exception from Send
  // also fails the test.
  sending.get();
  EXPECT_TRUE(done) << "the sender waited for a full journal";
}

}  // namespace
}  // namespace tolvarin
