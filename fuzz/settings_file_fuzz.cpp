// The Linux settings file: any bytes give the values of their readable lines, and those values,
// written back, read again unchanged; any text written as a value reads back as itself.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/Utf8.h"
#include "settings/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<tolvarin::SettingsEntry> entries = tolvarin::ParseSettingsFile(bytes);
  if (tolvarin::ParseSettingsFile(tolvarin::SerializeSettingsFile(entries)) != entries) std::abort();

  std::wstring value = tolvarin::Utf8ToWide(std::string(bytes));
  value.resize(std::min(value.size(), value.find(L'\0')));
  const std::vector<tolvarin::SettingsEntry> one = {{L"fileName", value}};
  if (tolvarin::ParseSettingsFile(tolvarin::SerializeSettingsFile(one)) != one) std::abort();
  return 0;
}
