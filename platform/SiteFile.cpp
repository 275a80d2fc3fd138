#include "platform/SiteFile.h"

#include <memory>

namespace tolvarin {

// Only a regular file is read: a FIFO or a device under the name would hold up the start.
std::optional<std::string> ReadSiteFileWith(IFileSystem& files, const std::wstring& name, std::size_t maxBytes) {
  const std::unique_ptr<IOutputFile> file = files.OpenRead(name);
  if (!file) return std::nullopt;
  std::string bytes(maxBytes, '\0');
  std::size_t got = 0;
  while (got < maxBytes) {
    const long long n = file->Read(bytes.data() + got, maxBytes - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

ISystem::SiteFileTrouble ExamineSiteFileWith(IFileSystem& files, const std::wstring& name) {
  ISystem::SiteFileTrouble trouble;
  // Only a name that is not there at all means no site file.
  switch (files.Look(name, false)) {
    case Presence::Absent:
      return trouble;
    case Presence::Unknown:
      trouble.present = true;
      trouble.reason = files.LastErrorText();
      return trouble;
    case Presence::Regular:
    case Presence::Other:
      break;
  }
  trouble.present = true;
  // What a link names: one that leads nowhere has the system's reason.
  const std::optional<FileState> state = files.State(name);
  if (!state) {
    trouble.reason = files.LastErrorText();
    return trouble;
  }
  trouble.regular = state->regular;
  if (!trouble.regular) return trouble;
  // Readable by now: it was not a moment ago, and what it said then is unknown.
  if (ReadSiteFileWith(files, name, 1)) return trouble;
  trouble.reason = files.LastErrorText();
  return trouble;
}

}  // namespace tolvarin
