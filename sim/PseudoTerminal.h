// The port meridox-sim serves: a pseudo-terminal, raw at 38400 baud, and the link COM<n> to it
// in the ports folder, by which the library and the program find it. Linux.
#pragma once

#include <memory>
#include <string>

namespace meridox_sim {

class PseudoTerminal {
 public:
  // The folder is made when missing. A link left at COM<com> by a simulator that did not end
  // cleanly is replaced; anything else there is left alone and fails. Null with error set (for
  // the user, e.g. "cannot create FOLDER: REASON") on failure.
  static std::unique_ptr<PseudoTerminal> Open(const std::string& folder, int com, std::string& error);
  // Removes the link while it still names this terminal, and closes the terminal.
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int fd() const { return master_; }  // the device's end, non-blocking
  const std::string& tty() const { return tty_; }  // the host's end, e.g. /dev/pts/3
  const std::string& link() const { return link_; }

 private:
  PseudoTerminal() = default;

  int master_ = -1;
  // Holding the host's end open keeps the terminal alive between the host's close and reopen
  // (else the device's end reads EIO/HUP while no host is there) and keeps its settings.
  int slave_ = -1;
  std::string tty_;
  std::string link_;
};

}  // namespace meridox_sim
