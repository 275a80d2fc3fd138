// meridox-sim's port: a pseudo-terminal linked as COM<n> in a ports folder of the test's own
// making, the link gone at the end unless another simulator has taken it over meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/PseudoTerminal.h"

namespace meridox_sim {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder under /tmp, made in SetUp and removed with all its contents in
// TearDown.
class PseudoTerminalTest : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    char pattern[] = "/tmp/meridox-portlink-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place; a failure here ends the test before dir is
    // set.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string Target(const fs::path& link) {
    std::error_code error;
    // The error_code overload yields an empty path instead of throwing when the link is missing or
    // is no symlink, so a failed comparison reports it.
    return fs::read_symlink(link, error).string();
  }
  // Reads what arrives at fd within a second.
  static std::string Read(int fd, std::size_t size) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    // Each poll waits up to 1000 ms, so fewer than size bytes come back if the other side stops
    // sending or errs.
    while (got.size() < size && poll(&p, 1, 1000) > 0) {
      char buf[64];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TEST_F(PseudoTerminalTest, LinksATerminalThatCarriesBytesBothWaysAndRemovesTheLink) {
  // None of these three folders exists yet, so Open has to create every one of them.
  const fs::path folder = dir / "config" / "Quenbrook" / "ports";  // made on the way
  const fs::path link = folder / "COM7";
  std::string error;
  {
    auto port = PseudoTerminal::Open(folder, 7, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(port->link(), link.string());
    EXPECT_EQ(Target(link), port->tty());

    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    const int host = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    ASSERT_EQ(write(host, "\xA5\x5A\r\n", 4), 4);  // raw: no byte is translated
    EXPECT_EQ(Read(port->fd(), 4), "\xA5\x5A\r\n");
    ASSERT_EQ(write(port->fd(), "\x00\x11\n", 3), 3);
    // The length 3 is given because the literal starts with a NUL byte.
    EXPECT_EQ(Read(host, 3), std::string("\x00\x11\n", 3));
    close(host);

    // The host's close leaves the terminal serving the next host.
    const int again = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(again, 0);
    ASSERT_EQ(write(again, "x", 1), 1);
    EXPECT_EQ(Read(port->fd(), 1), "x");
    close(again);
  }
  // Destroying port at the closing brace removes the link but leaves the folders it made.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(PseudoTerminalTest, ReplacesALinkLeftBehindAndRefusesAnythingElse) {
  // The target is a terminal that does not exist, like a link left by an ended run.
  fs::create_symlink("/dev/pts/999999", dir / "COM3");
  std::string error;
  auto port = PseudoTerminal::Open(dir, 3, error);
  ASSERT_TRUE(port) << error;
  EXPECT_EQ(Target(dir / "COM3"), port->tty());

  std::ofstream(dir / "COM4") << "a file of the user's";
  EXPECT_FALSE(PseudoTerminal::Open(dir, 4, error));
  EXPECT_EQ(error, (dir / "COM4").string() + " exists and is no link");
  EXPECT_TRUE(fs::is_regular_file(dir / "COM4"));

  std::ofstream(dir / "file") << "";
  EXPECT_FALSE(PseudoTerminal::Open(dir / "file" / "ports", 5, error));
  // "file" is a regular file, so no folder can be made under it; rfind at position 0 checks the
  // message's start.
  EXPECT_EQ(error.rfind("cannot create " + (dir / "file").string(), 0), 0u) << error;
}

TEST_F(PseudoTerminalTest, LeavesALinkThatAnotherSimulatorHasTakenOver) {
  std::string error;
  auto port = PseudoTerminal::Open(dir, 9, error);
  ASSERT_TRUE(port) << error;
  // The link now points elsewhere, so port's destructor must leave it in place.
  fs::remove(dir / "COM9");
  fs::create_symlink("/dev/pts/424242", dir / "COM9");
  port.reset();
  EXPECT_EQ(Target(dir / "COM9"), "/dev/pts/424242");
}

}  // namespace
}  // namespace meridox_sim
