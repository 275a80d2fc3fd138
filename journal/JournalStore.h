// The journal's file, kept through the program's file layer alike on every platform: held against
// every other Tolvarin (waiting a few seconds at most for one that writes its line), appended at
// its end, turned into downloads.log.1 by a move. The platform gives its place and the digest.
#pragma once

#include <memory>
#include <string>

#include "files/FileSystem.h"
#include "journal/DownloadJournal.h"

namespace tolvarin {

class FileJournalStore : public IJournalStore {
 public:
  // folder empty: there is no place for the journal, and it cannot be opened.
  FileJournalStore(std::wstring folder, wchar_t separator, int lockWaitMs, std::unique_ptr<IFileSystem> files);

  std::unique_ptr<IJournalFile> Open() override;
  std::wstring Path() override;
  std::wstring LastErrorText() override;

 protected:
  IFileSystem& Files() { return *m_files; }

 private:
  const std::wstring m_folder;
  const wchar_t m_separator;
  const int m_lockWaitMs;
  const std::unique_ptr<IFileSystem> m_files;
};

}  // namespace tolvarin
