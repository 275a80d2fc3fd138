// The journal on Linux: in ${XDG_STATE_HOME:-~/.local/state}/Quenbrook/Tolvarin; the digest by
// QCryptographicHash.
#include <QByteArrayView>
#include <QCryptographicHash>

#include "common/Folders_posix.h"
#include "common/Utf8.h"
#include "journal/JournalStore.h"

namespace tolvarin {
namespace {

// Qt's hash reports no failure, so Add always returns true and CreatePlatformSha256 never returns
// null on this platform.
class QtSha256 final : public ISha256 {
 public:
  bool Add(const char* data, std::size_t size) override {
    m_hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
    return true;
  }
  std::optional<std::string> Hex() override { return m_hash.result().toHex().toStdString(); }

 private:
  QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

}  // namespace

std::unique_ptr<ISha256> CreatePlatformSha256() { return std::make_unique<QtSha256>(); }

// With no folder given, the journal goes under the state folder; when that is empty too, place
// stays empty, a store that by its own rule cannot be opened.
std::unique_ptr<IJournalStore> CreatePlatformJournalStore(const std::wstring& folder, int lockWaitMs) {
  std::wstring place = folder;
  if (place.empty()) {
    const std::string state = posix::StateFolder();
    if (!state.empty()) place = Utf8ToWide(state + "/Quenbrook/Tolvarin");
  }
  return std::make_unique<FileJournalStore>(place, L'/', lockWaitMs, CreatePlatformFileSystem());
}

}  // namespace tolvarin
