// The site configuration file Tolvarin.ini: presets and locks that a station's set-up puts in
// the working directory. Pure text handling, so that tests and fuzzers reach it without a dialog.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/System.h"

namespace tolvarin {

// Only the file's first 4096 bytes count.
constexpr std::size_t kSiteFileMaxBytes = 4096;

// Which controls the site file locks; they count only once disableUI is given.
struct ControlLocks {
  bool disableUI = false;
  bool fileName = false;
  bool port = false;
  bool dateTime = false;
  bool deleteData = false;
  bool exportMode = false;
  bool autoConnect = false;
  bool autoDownload = false;
  bool append = false;

  bool operator==(const ControlLocks&) const = default;
};

// What the file sets. A setting the file does not name stays empty and leaves the dialog's
// value alone; the lock flags start cleared, as the settings clear their own before reading.
struct SiteConfiguration {
  std::optional<int> autoConnect;
  std::optional<int> autoDownload;
  std::optional<int> appendDataInFile;
  std::optional<int> saveAs;
  std::optional<int> deleteMemory;
  std::optional<int> addDateTime;
  std::optional<int> selectedCOMPort;
  std::optional<std::wstring> fileName;
  std::optional<std::wstring> traceFile;  // the device library's trace goes there (no lock)

  ControlLocks locks;

  bool operator==(const SiteConfiguration&) const = default;
};

// The bytes of the file that carry text: at most the first kSiteFileMaxBytes, ending before the
// first NUL byte. Empty when the file has no effect (empty, or a NUL as its first byte).
std::string_view SiteFileContent(std::string_view bytes);

// The name of the site file in the working folder.
constexpr wchar_t kSiteFileName[] = L"Tolvarin.ini";

// The site file's whole path: the working folder's.
std::wstring SiteFilePath(ISystem& system);
// A relative name taken from the working folder; a whole one (also with a drive letter) as it is.
std::wstring FromWorkingFolder(ISystem& system, std::wstring name);

// What is said when the site file gave nothing: nullopt when nothing stands under its name (no
// site file); else the message naming the file and why it cannot be used, and what follows of
// it: a station does not start, the window runs on its own settings.
std::optional<std::wstring> SiteFileTroubleText(ISystem& system, bool station);

// Applies the lines of the decoded text in file order; the later of two occurrences decides a
// setting, while a lock once set stays set (the port lock excepted, which "no" clears).
SiteConfiguration ParseSiteConfiguration(std::wstring_view text);

}  // namespace tolvarin
