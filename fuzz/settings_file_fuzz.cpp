// The Linux settings file: any bytes either fail to parse or give values that are written back
// and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<tolvarin::SettingsFile> file = tolvarin::SettingsFile::Parse(bytes);
  if (!file) return 0;
  const std::string written = file->Serialize();
  // The store never commits a file it would refuse to read.
  if (written.size() > tolvarin::kMaxSettingsFileBytes) return 0;
  std::optional<tolvarin::SettingsFile> again = tolvarin::SettingsFile::Parse(written);
  if (!again || again->Serialize() != written) std::abort();
  return 0;
}
