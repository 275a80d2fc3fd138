#include "export/Automation.h"

namespace tolvarin {
namespace {
class NoAutomation final : public IAutomationHost {
 public:
  bool DetectExcel() override { return false; }
};
}  // namespace
std::unique_ptr<IAutomationHost> CreatePlatformAutomation() { return std::make_unique<NoAutomation>(); }
}  // namespace tolvarin
