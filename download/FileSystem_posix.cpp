#include "download/FileSystem.h"

namespace tolvarin {
namespace {
class NoFileSystem final : public IFileSystem {
 public:
  bool Exists(const std::wstring&) override { return false; }
  std::unique_ptr<IOutputFile> OpenRead(const std::wstring&) override { return nullptr; }
  std::unique_ptr<IOutputFile> CreateWrite(const std::wstring&) override { return nullptr; }
  std::unique_ptr<IOutputFile> OpenReadWrite(const std::wstring&, bool) override { return nullptr; }
  bool Remove(const std::wstring&) override { return false; }
  bool ReplaceAtomically(const std::wstring&, const std::wstring&) override { return false; }
  std::wstring LastErrorText() override { return L""; }
};
}  // namespace
std::unique_ptr<IFileSystem> CreatePlatformFileSystem() { return std::make_unique<NoFileSystem>(); }
}  // namespace tolvarin
