/*
 * A port map that never opens: each Read gives opened false and no entries.
 */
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
