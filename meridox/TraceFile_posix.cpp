// The trace file on POSIX: the name's bytes are the path. Opened without waiting and kept only
// when it is a regular file: a FIFO would block the program before its first line, and a device
// such as /dev/full is no place for a trace.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/Folders_posix.h"
#include "meridox/Trace.h"

namespace meridox {

std::FILE* OpenTraceFile(const char* path) {
  const int fd = tolvarin::posix::OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "a");
  if (!file) ::close(fd);
  return file;
}

}  // namespace meridox
