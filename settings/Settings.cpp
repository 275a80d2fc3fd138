// Settings: defaults, the per-user store, and the site configuration file.
#include <algorithm>
#include <cwctype>

#include "app/MERIDOXDownloadDlg.h"
#include "common/Text.h"
#include "platform/System.h"
#include "settings/SettingsStore.h"
#include "settings/SiteConfiguration.h"

namespace tolvarin {
namespace {

using Dlg = CMERIDOXDownloadDlg;

struct StoredSetting {
  const wchar_t* name;
  std::atomic<int> Dlg::*number;  // null for the file name
  int defaultValue;
};

// The stored values in the order they are read; the numbers are written in the same order.
constexpr StoredSetting kStoredSettings[] = {
    {L"selectedCOMPort", &Dlg::m_selectedCOMPort, 0},
    {L"addDateTime", &Dlg::m_addDateTime, 1},
    {L"deleteMemory", &Dlg::m_deleteMemory, 1},
    {L"saveAs", &Dlg::m_saveAs, 2},
    {L"autoConnect", &Dlg::m_autoConnect, 1},
    {L"autoDownload", &Dlg::m_autoDownload, 1},
    {L"fileName", nullptr, 0},
    {L"appendDataInFile", &Dlg::m_appendDataInFile, 0},
};

constexpr const wchar_t* kFileNameValue = L"fileName";

// The port is kept in a NUL-padded field of six UTF-16 units. A number whose text does not fit
// (a sign and more digits) gets a field of its own length, so that it is stored whole.
constexpr std::size_t kPortFieldBytes = 12;
// Numbers are read into a buffer of 1024 bytes; a larger value counts as unreadable.
constexpr std::size_t kNumberReadBytes = 1024;
// The file name may be as long as a path can be (32,767 characters and the NUL), so that a long
// name typed by the user and saved whole is read back whole.
constexpr std::size_t kFileNameReadBytes = 32768 * 2;

void WriteNumber(ISettingsStore& store, const StoredSetting& setting, int value) {
  const std::wstring text = std::to_wstring(value);
  std::size_t fieldBytes = 0;  // the text and its NUL
  if (setting.number == &Dlg::m_selectedCOMPort) fieldBytes = std::max(kPortFieldBytes, (text.size() + 1) * 2);
  store.Write(setting.name, text, fieldBytes);
}

}  // namespace

void CMERIDOXDownloadDlg::LoadSettings() {
  const std::wstring defaultFileName = m_system.DocumentsFolder() + m_system.PathSeparator() + L"MERIDOXData.txt";
  m_fileName = defaultFileName;
  for (const StoredSetting& setting : kStoredSettings) {
    if (setting.number) this->*setting.number = setting.defaultValue;
  }

  if (m_settings.Open()) {
    for (const StoredSetting& setting : kStoredSettings) {
      const std::optional<StoredValue> stored = m_settings.Read(setting.name, setting.number ? kNumberReadBytes : kFileNameReadBytes);
      if (!stored) {
        // Unreadable counts as missing: the default takes its place in the store.
        if (setting.number) {
          WriteNumber(m_settings, setting, setting.defaultValue);
        } else {
          m_settings.Write(setting.name, defaultFileName, 0);
        }
      } else if (setting.number) {
        this->*setting.number = ParseNumber(stored->text);
      } else if (stored->dataBytes > 2) {
        // A name of no more than its NUL keeps the default path, and stays as it is stored.
        m_fileName = stored->text;
      }
    }
    m_settings.Close();
  }

  LoadSiteConfiguration();
}

void CMERIDOXDownloadDlg::SaveSettings() {
  if (!m_settings.Open()) return;

  // The box's text wins only when it names a port; otherwise the typed-text handler has already
  // kept m_selectedCOMPort in step.
  const int typedPort = ParseNumber(m_window.GetText(IDC_COMPORT));
  if (typedPort > 0) m_selectedCOMPort = typedPort;

  for (const StoredSetting& setting : kStoredSettings) {
    if (setting.number) WriteNumber(m_settings, setting, this->*setting.number);
  }
  // Written whole, however long: what the user typed is never cut.
  m_settings.Write(kFileNameValue, TrimWhiteSpace(m_window.GetText(IDC_FILENAME)), 0);
  m_settings.Close();
}

namespace {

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

}  // namespace

void CMERIDOXDownloadDlg::LoadSiteConfiguration() {
  m_disableUI = m_lockFileName = m_lockPort = m_lockDateTime = m_lockDeleteData = false;
  m_lockExport = m_lockAutoConnect = m_lockAutoDownload = m_lockAppend = false;

  const std::optional<std::string> bytes = m_system.ReadSiteFile(L"Tolvarin.ini", kSiteFileMaxBytes);
  if (!bytes) return;
  const std::string_view content = SiteFileContent(*bytes);
  if (content.empty()) return;
  const SiteConfiguration site = ParseSiteConfiguration(m_system.Decode8Bit(std::string(content)));

  if (site.autoConnect) m_autoConnect = *site.autoConnect;
  if (site.autoDownload) m_autoDownload = *site.autoDownload;
  if (site.appendDataInFile) m_appendDataInFile = *site.appendDataInFile;
  if (site.saveAs) m_saveAs = *site.saveAs;
  if (site.deleteMemory) m_deleteMemory = *site.deleteMemory;
  if (site.addDateTime) m_addDateTime = *site.addDateTime;
  if (site.selectedCOMPort) m_selectedCOMPort = *site.selectedCOMPort;
  if (site.fileName) m_fileName = FromWorkingFolder(m_system, *site.fileName);
  // A trace file named by the program's caller stands over the site file's.
  if (site.traceFile && m_traceFile.empty()) m_traceFile = *site.traceFile;

  m_disableUI = site.disableUI;
  m_lockFileName = site.lockFileName;
  m_lockPort = site.lockPort;
  m_lockDateTime = site.lockDateTime;
  m_lockDeleteData = site.lockDeleteData;
  m_lockExport = site.lockExport;
  m_lockAutoConnect = site.lockAutoConnect;
  m_lockAutoDownload = site.lockAutoDownload;
  m_lockAppend = site.lockAppend;
}

}  // namespace tolvarin
