// NOTE TO THE ENGINEER WORKING HERE: before changing anything, read /tmp/rules.md (the working rules:
// git, folders, words that stay out of the product, tests). Remove this note when you edit this file.
#include "device/PortMap.h"

namespace tolvarin {
namespace {
class NoPortMap final : public IPortMap {
 public:
  PortMapReading Read() override { return {}; }
};
}  // namespace
std::unique_ptr<IPortMap> CreatePlatformPortMap() { return std::make_unique<NoPortMap>(); }
}  // namespace tolvarin
