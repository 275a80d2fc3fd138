// Settings: defaults, the per-user store, and the site configuration file.
#include <algorithm>

#include "settings/Settings.h"

#include "common/Text.h"
#include "platform/System.h"
#include "settings/SettingsStore.h"
#include "settings/SiteConfiguration.h"

namespace tolvarin {
namespace {

struct StoredSetting {
  const wchar_t* name;
  std::optional<Setting> number;  // empty for the file name
  int defaultValue;
};

// The stored values in the order they are read; the numbers are written in the same order.
constexpr StoredSetting kStoredSettings[] = {
    {L"selectedCOMPort", Setting::SelectedCOMPort, 0},
    {L"addDateTime", Setting::AddDateTime, 1},
    {L"deleteMemory", Setting::DeleteMemory, 1},
    {L"saveAs", Setting::SaveAs, kSaveToFileAndWorkbook},
    {L"autoConnect", Setting::AutoConnect, 1},
    {L"autoDownload", Setting::AutoDownload, 1},
    {L"fileName", std::nullopt, 0},
    {L"appendDataInFile", Setting::AppendDataInFile, 0},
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
  if (setting.number == Setting::SelectedCOMPort) fieldBytes = std::max(kPortFieldBytes, (text.size() + 1) * 2);
  store.Write(setting.name, text, fieldBytes);
}

void SetDefaults(Settings& settings) {
  for (const StoredSetting& setting : kStoredSettings) {
    if (setting.number) settings.Set(*setting.number, setting.defaultValue);
  }
}

}  // namespace

Settings::Settings(ISettingsStore& store, ISystem& system) : m_store(store), m_system(system) { SetDefaults(*this); }

void Settings::LoadSettings() {
  const std::wstring defaultFileName = m_system.DocumentsFolder() + m_system.PathSeparator() + L"MERIDOXData.txt";
  m_fileName = defaultFileName;
  SetDefaults(*this);

  if (m_store.Open()) {
    for (const StoredSetting& setting : kStoredSettings) {
      const std::optional<StoredValue> stored = m_store.Read(setting.name, setting.number ? kNumberReadBytes : kFileNameReadBytes);
      if (!stored) {
        // Unreadable counts as missing: the default takes its place in the store.
        if (setting.number) {
          WriteNumber(m_store, setting, setting.defaultValue);
        } else {
          m_store.Write(setting.name, defaultFileName, 0);
        }
      } else if (setting.number) {
        Set(*setting.number, ParseNumber(stored->text));
      } else if (stored->dataBytes > 2) {
        // A name of no more than its NUL keeps the default path, and stays as it is stored.
        m_fileName = stored->text;
      }
    }
    m_store.Close();
  }

  LoadSiteConfiguration();
}

void Settings::SaveSettings(const std::wstring& portText, const std::wstring& fileNameText) {
  if (!m_store.Open()) return;

  // The box's text wins only when it names a port; otherwise the typed-text handler has already
  // kept the preferred port in step.
  const int typedPort = ParseNumber(portText);
  if (typedPort > 0) Set(Setting::SelectedCOMPort, typedPort);

  for (const StoredSetting& setting : kStoredSettings) {
    if (setting.number) WriteNumber(m_store, setting, Get(*setting.number));
  }
  // Written whole, however long: what the user typed is never cut.
  m_store.Write(kFileNameValue, TrimWhiteSpace(fileNameText), 0);
  m_store.Close();
}

void Settings::LoadSiteConfiguration() {
  m_locks = ControlLocks{};
  m_siteFileTrouble.reset();

  const std::optional<std::string> bytes = m_system.ReadSiteFile(kSiteFileName, kSiteFileMaxBytes);
  if (!bytes) {
    // One that stands there but cannot be used is no missing one: its presets and locks are off,
    // and the user is to be told so.
    m_siteFileTrouble = SiteFileTroubleText(m_system, false);
    return;
  }
  const std::string_view content = SiteFileContent(*bytes);
  if (content.empty()) return;
  const SiteConfiguration site = ParseSiteConfiguration(m_system.Decode8Bit(std::string(content)));

  if (site.autoConnect) Set(Setting::AutoConnect, *site.autoConnect);
  if (site.autoDownload) Set(Setting::AutoDownload, *site.autoDownload);
  if (site.appendDataInFile) Set(Setting::AppendDataInFile, *site.appendDataInFile);
  if (site.saveAs) Set(Setting::SaveAs, *site.saveAs);
  if (site.deleteMemory) Set(Setting::DeleteMemory, *site.deleteMemory);
  if (site.addDateTime) Set(Setting::AddDateTime, *site.addDateTime);
  if (site.selectedCOMPort) Set(Setting::SelectedCOMPort, *site.selectedCOMPort);
  if (site.fileName) m_fileName = FromWorkingFolder(m_system, *site.fileName);
  // A trace file named by the program's caller stands over the site file's.
  if (site.traceFile && m_traceFile.empty()) m_traceFile = *site.traceFile;

  m_locks = site.locks;
}

std::vector<std::wstring> Settings::OwnFiles() const { return {m_store.Path(), SiteFilePath(m_system)}; }

}  // namespace tolvarin
