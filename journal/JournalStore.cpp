#include "journal/JournalStore.h"

#include <chrono>
#include <thread>
#include <vector>

namespace tolvarin {
namespace {

constexpr auto kLockPause = std::chrono::milliseconds(10);

// Holds path, waiting up to lockWaitMs for another writer; null when it cannot (the file layer's
// LastErrorText tells why).
std::unique_ptr<IHeldFile> HoldJournal(IFileSystem& files, const std::wstring& path, int lockWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs);
  std::unique_ptr<IHeldFile> file;
  for (;;) {
    switch (files.OpenHeld(path, file)) {
      case HoldResult::Held:
        return file;
      case HoldResult::Failed:
        return nullptr;
      case HoldResult::InUse:
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(kLockPause);
        break;
    }
  }
}

class HeldJournalFile final : public IJournalFile {
 public:
  HeldJournalFile(IFileSystem& files, std::wstring path, std::unique_ptr<IHeldFile> file, int lockWaitMs)
      : m_files(files), m_path(std::move(path)), m_file(std::move(file)), m_lockWaitMs(lockWaitMs) {}

  long long Size() override { return m_file->Size(); }

  bool Rotate() override {
    if (!m_file->MoveTo(m_path + L".1")) return false;
    // Where the system keeps the moved file held, it stays so until the new one is: a writer that
    // waited for it finds it moved and opens the new one.
    std::unique_ptr<IHeldFile> fresh = HoldJournal(m_files, m_path, m_lockWaitMs);
    if (!fresh) return false;
    m_file = std::move(fresh);
    return true;
  }

  int LastByte() override {
    const long long size = Size();
    if (size <= 0) return -1;
    char last = 0;
    if (m_file->ReadAt(static_cast<unsigned long long>(size - 1), &last, 1) != 1) return -1;
    return static_cast<unsigned char>(last);
  }

  // The line is what tells about a download whose device memory may be gone: it goes to disk now,
  // not whenever the system gets to it.
  bool Append(const std::string& bytes) override {
    return m_file->Write(bytes.data(), bytes.size()) && m_file->Sync();
  }

 private:
  IFileSystem& m_files;
  const std::wstring m_path;
  std::unique_ptr<IHeldFile> m_file;
  const int m_lockWaitMs;
};

}  // namespace

FileJournalStore::FileJournalStore(std::wstring folder, wchar_t separator, int lockWaitMs,
                                   std::unique_ptr<IFileSystem> files)
    : m_folder(std::move(folder)), m_separator(separator), m_lockWaitMs(lockWaitMs), m_files(std::move(files)) {}

std::unique_ptr<IJournalFile> FileJournalStore::Open() {
  if (!m_files->MakeFolders(m_folder)) return nullptr;
  const std::wstring path = Path();
  std::unique_ptr<IHeldFile> file = HoldJournal(*m_files, path, m_lockWaitMs);
  if (!file) return nullptr;
  return std::make_unique<HeldJournalFile>(*m_files, path, std::move(file), m_lockWaitMs);
}

std::optional<FileDigest> FileJournalStore::Digest(const std::wstring& path) {
  const std::unique_ptr<IOutputFile> file = m_files->OpenReadLettingWriters(path);
  const std::unique_ptr<ISha256> hash = file ? CreatePlatformSha256() : nullptr;
  if (!hash) return std::nullopt;
  unsigned long long size = 0;
  std::vector<char> buffer(65536);
  for (;;) {
    const long long n = file->Read(buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (!hash->Add(buffer.data(), static_cast<std::size_t>(n))) return std::nullopt;
    size += static_cast<unsigned long long>(n);
  }
  std::optional<std::string> hex = hash->Hex();
  if (!hex) return std::nullopt;
  return FileDigest{size, std::move(*hex)};
}

std::wstring FileJournalStore::Path() { return m_folder + m_separator + L"downloads.log"; }

std::wstring FileJournalStore::LastErrorText() { return m_files->LastErrorText(); }

}  // namespace tolvarin
