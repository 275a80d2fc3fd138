// The site configuration file: any bytes, read the way the dialog reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Text.h"
#include "common/Utf8.h"
#include "settings/SiteConfiguration.h"

namespace {

// What a lock implies about the setting it guards.
void CheckConsistent(const tolvarin::SiteConfiguration& site) {
  auto isFlag = [](const std::optional<int>& v) { return v && (*v == 0 || *v == 1); };
  if (site.locks.autoConnect && !isFlag(site.autoConnect)) std::abort();
  if (site.locks.autoDownload && !isFlag(site.autoDownload)) std::abort();
  if (site.locks.append && !isFlag(site.appendDataInFile)) std::abort();
  if (site.locks.deleteData && !isFlag(site.deleteMemory)) std::abort();
  if (site.locks.dateTime && !isFlag(site.addDateTime)) std::abort();
  if (site.locks.exportMode != site.saveAs.has_value()) std::abort();
  if (site.saveAs && *site.saveAs != 1 && *site.saveAs != 2) std::abort();
  if (site.locks.fileName != site.fileName.has_value()) std::abort();
  if (site.locks.port && !site.selectedCOMPort) std::abort();
  if (site.fileName && site.fileName->size() >= tolvarin::kSiteFileMaxBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string content(tolvarin::SiteFileContent(bytes));
  if (content.size() > tolvarin::kSiteFileMaxBytes || content.find('\0') != std::string::npos) std::abort();
  // The two readings of the platforms: a single-byte code page, and UTF-8 or else Windows-1252.
  CheckConsistent(tolvarin::ParseSiteConfiguration(tolvarin::WidenBytes(content)));
  CheckConsistent(tolvarin::ParseSiteConfiguration(tolvarin::Utf8OrWindows1252ToWide(content)));
  return 0;
}
