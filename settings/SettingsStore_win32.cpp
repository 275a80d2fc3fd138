#include "settings/SettingsStore.h"

namespace tolvarin {
namespace {
class NoStore final : public ISettingsStore {
 public:
  bool Open() override { return false; }
  std::optional<StoredValue> Read(const std::wstring&) override { return std::nullopt; }
  void Write(const std::wstring&, const std::wstring&, std::size_t) override {}
  void Close() override {}
};
}  // namespace
std::unique_ptr<ISettingsStore> CreatePlatformSettingsStore() { return std::make_unique<NoStore>(); }
}  // namespace tolvarin
