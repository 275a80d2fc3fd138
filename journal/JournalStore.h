// The journal's file, kept through the program's file layer alike on every platform: held against
// every other Tolvarin (waiting a few seconds at most for one that writes its line), appended at
// its end, turned into downloads.log.1 by a move. The platform gives its place and the SHA-256.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "files/FileSystem.h"
#include "journal/DownloadJournal.h"

namespace tolvarin {

// The platform's SHA-256: QCryptographicHash on Linux, BCrypt on Windows.
class ISha256 {
 public:
  virtual ~ISha256() = default;
  virtual bool Add(const char* data, std::size_t size) = 0;
  // The digest in lower-case hexadecimal; nullopt when it cannot be had.
  virtual std::optional<std::string> Hex() = 0;
};

// Null when the system offers none.
std::unique_ptr<ISha256> CreatePlatformSha256();

class FileJournalStore final : public IJournalStore {
 public:
  // folder empty: there is no place for the journal, and it cannot be opened.
  FileJournalStore(std::wstring folder, wchar_t separator, int lockWaitMs, std::unique_ptr<IFileSystem> files);

  std::unique_ptr<IJournalFile> Open() override;
  // Only a regular file has a digest: /dev/zero would be read for ever, a FIFO waited for. It is
  // read as it stands, while another program may still write it.
  std::optional<FileDigest> Digest(const std::wstring& path) override;
  std::wstring Path() override;
  std::wstring LastErrorText() override;

 private:
  const std::wstring m_folder;
  const wchar_t m_separator;
  const int m_lockWaitMs;
  const std::unique_ptr<IFileSystem> m_files;
};

}  // namespace tolvarin
