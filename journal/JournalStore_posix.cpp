// The journal on Linux: in ${XDG_STATE_HOME:-~/.local/state}/Quenbrook/Tolvarin; the digest by
// QCryptographicHash.
#include <QByteArrayView>
#include <QCryptographicHash>

#include "common/Folders_posix.h"
#include "common/Utf8.h"
#include "journal/JournalStore.h"

namespace tolvarin {
namespace {

class PosixJournalStore final : public FileJournalStore {
 public:
  using FileJournalStore::FileJournalStore;

  // Only a regular file has a digest: /dev/zero would be read for ever, a FIFO waited for.
  std::optional<FileDigest> Digest(const std::wstring& path) override {
    const std::unique_ptr<IOutputFile> file = Files().OpenRead(path);
    if (!file) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    unsigned long long size = 0;
    char buffer[65536];
    for (;;) {
      const long long n = file->Read(buffer, sizeof buffer);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      hash.addData(QByteArrayView(buffer, static_cast<qsizetype>(n)));
      size += static_cast<unsigned long long>(n);
    }
    return FileDigest{size, hash.result().toHex().toStdString()};
  }
};

}  // namespace

std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder, int lockWaitMs) {
  std::wstring place = folder;
  if (place.empty()) {
    const std::string state = posix::StateFolder();
    if (!state.empty()) place = Utf8ToWide(state + "/Quenbrook/Tolvarin");
  }
  return std::make_unique<PosixJournalStore>(place, L'/', lockWaitMs, CreatePlatformFileSystem());
}

}  // namespace tolvarin
