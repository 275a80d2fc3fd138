// The serial line under the protocol: one open port, raw 8N1, exclusive, with bounded waits.
// Transport_posix.cpp (termios) and Transport_win32.cpp (Win32 communications API) implement it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace meridox {

class ITransport {
 public:
  virtual ~ITransport() = default;
  // Writes every byte, waiting at most about a second for the line; false on failure.
  virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
  // Waits up to timeoutMs for the first byte, then returns what has arrived (at most max bytes):
  // the byte count, 0 when nothing came in time, -1 when the port failed.
  virtual int Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) = 0;
  // Throws away bytes received but not yet read.
  virtual void DiscardInput() = 0;
  // The system's name of the open port (for the trace).
  virtual std::string Name() const = 0;
  // When the last byte came off the line, for a transport that holds bytes back until a frame is
  // whole (meridox-conform's tap): a frame still arriving is no silence. Empty for a port that
  // hands bytes on as they come, since its reads tell that already.
  virtual std::optional<std::chrono::steady_clock::time_point> LastByteAt() const { return std::nullopt; }
};

// Why a port could not be opened, as far as the user can do something about it.
enum class OpenFailure {
  kOther,   // no such port, no tty, a setting refused
  kDenied,  // the port's device may not be opened by this user
  kInUse,   // another program holds the port
};

// Opens COM<comPort> at baud (8N1, raw, no flow control) for this process alone.
// On failure returns null and says why in error and failure.
std::unique_ptr<ITransport> OpenSerialPort(int comPort, int baud, std::string& error, OpenFailure& failure);

}  // namespace meridox
