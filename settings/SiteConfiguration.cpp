#include "settings/SiteConfiguration.h"

#include <cwctype>

#include "common/Text.h"
#include "settings/Settings.h"

namespace tolvarin {

// A relative name in the site file is taken from the working folder, once: the settings and the
// journal keep the whole path, so that a window started elsewhere writes the same file.
std::wstring FromWorkingFolder(ISystem& system, std::wstring name) {
  const wchar_t separator = system.PathSeparator();
  // A drive letter counts as a whole path wherever the name comes from (a site file written on
  // Windows).
  const bool drive = name.size() >= 2 && name[1] == L':' && std::iswalpha(name[0]);
  const bool relative = !name.empty() && !drive && name[0] != L'/' && name[0] != separator &&
                        (separator == L'/' || name[0] != L'\\');
  if (!relative) return name;
  std::wstring folder = system.WorkingFolder();
  if (folder.empty()) return name;
  while (name.size() > 2 && name[0] == L'.' && (name[1] == L'/' || name[1] == separator)) name.erase(0, 2);
  if (folder.back() != separator && folder.back() != L'/') folder += separator;
  return folder + name;
}

std::wstring SiteFilePath(ISystem& system) { return FromWorkingFolder(system, kSiteFileName); }

std::optional<std::wstring> SiteFileTroubleText(ISystem& system, bool station) {
  const ISystem::SiteFileTrouble trouble = system.ExamineSiteFile(kSiteFileName);
  if (!trouble.present) return std::nullopt;
  std::wstring text = trouble.regular ? L"Die Standortdatei kann nicht gelesen werden."
                                      : L"Die Standortdatei ist keine gew\u00f6hnliche Datei, sondern ein Ordner, ein "
                                        L"Ger\u00e4t oder etwas anderes.";
  text += station ? L" Der Download wurde nicht gestartet, die Daten bleiben im MERIDOX."
                  : L" Tolvarin l\u00e4uft mit den eigenen Einstellungen, ohne die Vorgaben und Sperren der "
                    L"Standortdatei.";
  text += L"\n\n" + SiteFilePath(system);
  if (!trouble.reason.empty()) text += L"\n" + trouble.reason;
  return text;
}

namespace {

enum class KeyKind { YesNo, Port, Path, DisableUI, TraceFile };

struct SiteKey {
  std::wstring_view name;
  KeyKind kind;
  std::optional<int> SiteConfiguration::*setting;
  bool ControlLocks::*lock;
  int yes;
  int no;
};

using SC = SiteConfiguration;

// Searched in this order; the first name found anywhere in a line decides what the line is,
// even when it stands in the value of another key.
constexpr SiteKey kSiteKeys[] = {
    {L"searchAndConnectOnStartup", KeyKind::YesNo, &SC::autoConnect, &ControlLocks::autoConnect, 1, 0},
    {L"automaticDownload", KeyKind::YesNo, &SC::autoDownload, &ControlLocks::autoDownload, 1, 0},
    {L"appendDataInFile", KeyKind::YesNo, &SC::appendDataInFile, &ControlLocks::append, 1, 0},
    {L"exportToExcel", KeyKind::YesNo, &SC::saveAs, &ControlLocks::exportMode, kSaveToFileAndWorkbook, kSaveToFile},
    {L"deleteMERIDOXData", KeyKind::YesNo, &SC::deleteMemory, &ControlLocks::deleteData, 1, 0},
    {L"addDateAndTime", KeyKind::YesNo, &SC::addDateTime, &ControlLocks::dateTime, 1, 0},
    {L"fixedCOMPort", KeyKind::Port, &SC::selectedCOMPort, &ControlLocks::port, 0, 0},
    {L"saveInFile", KeyKind::Path, nullptr, &ControlLocks::fileName, 0, 0},
    {L"disableUI", KeyKind::DisableUI, nullptr, &ControlLocks::disableUI, 0, 0},
    // Last, so that no key of the window's settings changes its meaning.
    {L"traceFile", KeyKind::TraceFile, nullptr, nullptr, 0, 0},
};

void ApplyLine(std::wstring_view line, SiteConfiguration& site) {
  const std::size_t equals = line.find(L'=');
  if (equals == std::wstring_view::npos || equals == 0 || line.front() == L'#') return;
  for (const SiteKey& key : kSiteKeys) {
    if (line.find(key.name) == std::wstring_view::npos) continue;
    // The value tests look from the first "=" on, the "=" included.
    const bool yes = line.find(L"yes", equals) != std::wstring_view::npos;
    auto trimmedValue = [&] { return TrimWhiteSpace(std::wstring(line.substr(equals + 1))); };
    switch (key.kind) {
      case KeyKind::YesNo:
        site.*key.setting = yes ? key.yes : key.no;
        site.locks.*key.lock = true;
        break;
      case KeyKind::Port:
        if (line.find(L"no", equals) != std::wstring_view::npos) {
          site.locks.*key.lock = false;
        } else {
          const int port = ParseNumber(trimmedValue());
          site.*key.setting = port;
          // A negative port presets nothing usable: the lock keeps whatever it had.
          if (port >= 0) site.locks.*key.lock = true;
        }
        break;
      case KeyKind::Path:
        site.fileName = trimmedValue();
        site.locks.*key.lock = true;
        break;
      case KeyKind::DisableUI:
        if (yes) site.locks.*key.lock = true;
        break;
      case KeyKind::TraceFile:
        site.traceFile = trimmedValue();
        break;
    }
    return;
  }
}

}  // namespace

std::string_view SiteFileContent(std::string_view bytes) {
  bytes = bytes.substr(0, kSiteFileMaxBytes);
  return bytes.substr(0, bytes.find('\0'));
}

SiteConfiguration ParseSiteConfiguration(std::wstring_view text) {
  SiteConfiguration site;
  // A line is the text before a CR or LF; runs of breaks yield nothing, and text after the last
  // break is no line at all (it may be the cut end of a longer file).
  std::size_t begin = 0;
  for (std::size_t brk; (brk = text.find_first_of(L"\r\n", begin)) != std::wstring_view::npos; begin = brk + 1) {
    if (brk > begin) ApplyLine(text.substr(begin, brk - begin), site);
  }
  return site;
}

}  // namespace tolvarin
