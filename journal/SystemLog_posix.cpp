// The systemd journal's native protocol: one datagram per entry on its unix socket, each field
// "NAME=value\n", or, for a value with a newline, "NAME\n", its length as 64-bit little endian,
// the value and "\n".
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "journal/SystemLog.h"

namespace tolvarin {
namespace {

// "memory deleted" -> "TOLVARIN_MEMORY_DELETED": the journal takes uppercase letters, digits
// and "_" only.
std::string FieldName(const std::string& column) {
  std::string name = "TOLVARIN_";
  for (char c : column) {
    if (c >= 'a' && c <= 'z') name += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    else name += '_';
  }
  return name;
}

void AppendField(std::string& datagram, const std::string& name, const std::string& value) {
  if (value.find('\n') == std::string::npos) {
    datagram += name + "=" + value + "\n";
    return;
  }
  datagram += name + "\n";
  unsigned long long size = value.size();
  for (int i = 0; i < 8; ++i, size >>= 8) datagram += static_cast<char>(size & 0xff);
  datagram += value + "\n";
}

class JournalSocketLog final : public ISystemLog {
 public:
  explicit JournalSocketLog(std::string path) : m_path(std::move(path)) {}

  void Send(const SystemLogEntry& entry) override {
    std::string datagram;
    AppendField(datagram, "MESSAGE", entry.message);
    AppendField(datagram, "MESSAGE_ID", kSystemLogMessageId);
    AppendField(datagram, "PRIORITY", entry.warning ? "4" : "6");  // warning, informational
    AppendField(datagram, "SYSLOG_IDENTIFIER", "tolvarin");
    for (const auto& [column, value] : entry.fields) AppendField(datagram, FieldName(column), value);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    // Non-blocking: a journal that is busy or full loses the entry, the download waits for nothing.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // No socket there (no systemd), another kind of file, a full queue: nothing is sent.
    (void)sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address);
    close(fd);
  }

 private:
  const std::string m_path;
};

}  // namespace

std::unique_ptr<ISystemLog> CreatePlatformSystemLog(const std::string& where) {
  return std::make_unique<JournalSocketLog>(where.empty() ? "/run/systemd/journal/socket" : where);
}

}  // namespace tolvarin
