// meridox-sim as a child process of a test, serving COM<n> in a ports folder of the test's own.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace meridox_test {

// Started with the config folder xdg (the ports folder lies in it); ready() once it serves.
class Sim {
 public:
  Sim(const std::string& program, const std::filesystem::path& xdg, int com, const std::vector<std::string>& options)
      : com_(com) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
      std::vector<std::string> args = {program, "--com", std::to_string(com)};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // Wait for "ready COM<n> <tty>".
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
      char buf[256];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    readyLine_ = line.substr(0, line.find('\n'));
    std::istringstream words(readyLine_);
    std::string ready, port;
    words >> ready >> port >> tty_;
    ready_ = ready == "ready" && port == "COM" + std::to_string(com);
  }

  ~Sim() { Stop(); }

  // SIGTERM; the exit status (-1 if it did not end normally).
  int Stop() {
    if (pid_ <= 0) return exitStatus_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitStatus_;
  }

  bool ready() const { return ready_; }
  const std::string& tty() const { return tty_; }
  const std::string& readyLine() const { return readyLine_; }

 private:
  int com_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string tty_, readyLine_;
  int exitStatus_ = -1;
};

}  // namespace meridox_test
