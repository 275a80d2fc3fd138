// The program's settings: their values, the locks of the site file, the trace file, the per-user
// store and the site file Tolvarin.ini they come from.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "settings/SiteConfiguration.h"

namespace tolvarin {

class ISettingsStore;
class ISystem;

// The numeric settings (the file name and the trace file are texts of their own).
enum class Setting {
  SelectedCOMPort,   // preferred COM port; 0: none
  AutoConnect,       // search and connect on start-up
  AutoDownload,      // download at once after connecting
  SaveAs,            // a save mode below
  AddDateTime,       // date and time in the file name
  DeleteMemory,      // delete the device memory after a complete transfer
  AppendDataInFile,  // append to an existing file
};
constexpr int kSettingCount = static_cast<int>(Setting::AppendDataInFile) + 1;

// The values of Setting::SaveAs. Any other value (the save-mode box left without a selection
// stores kSaveNotChosen) exports nothing and shows the second item of the box.
constexpr int kSaveNotChosen = 0;
constexpr int kSaveToFile = 1;
constexpr int kSaveToFileAndWorkbook = 2;

class Settings {
 public:
  Settings(ISettingsStore& store, ISystem& system);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The defaults, then the store's values, then the site file's.
  void LoadSettings();
  // Writes every value into the store; the port as typed in its box when that names one, and the
  // file name as the edit shows it (trimmed).
  void SaveSettings(const std::wstring& portText, const std::wstring& fileNameText);
  // Clears the locks, then takes the site file's values and locks.
  void LoadSiteConfiguration();

  // The check boxes and the save mode change these on the user-interface thread while a download
  // may run, and the worker reads them at its steps: a box ticked during a download counts for
  // the steps still to come (memory deletion, for one).
  int Get(Setting setting) const { return m_numbers[Index(setting)]; }
  void Set(Setting setting, int value) { m_numbers[Index(setting)] = value; }

  const std::wstring& FileName() const { return m_fileName; }
  void SetFileName(std::wstring name) { m_fileName = std::move(name); }

  // Where the device library's trace goes: a file the program's caller names (before the
  // settings are loaded), else the one of the site file; empty: as MERIDOX_TRACE says.
  const std::wstring& TraceFile() const { return m_traceFile; }
  void SetTraceFile(std::wstring file) { m_traceFile = std::move(file); }

  // The files the settings live in, the per-user store's (none in the registry) and the site
  // file: no download or trace may write into them.
  std::vector<std::wstring> OwnFiles() const;

  // Why a site file that stands there could not be used (its presets and locks are off then);
  // nullopt when it was read or is not there.
  const std::optional<std::wstring>& SiteFileTrouble() const { return m_siteFileTrouble; }

  const ControlLocks& Locks() const { return m_locks; }
  void SetLocks(const ControlLocks& locks) { m_locks = locks; }

 private:
  static constexpr int Index(Setting setting) { return static_cast<int>(setting); }

  ISettingsStore& m_store;
  ISystem& m_system;
  std::atomic<int> m_numbers[kSettingCount];
  std::wstring m_fileName;
  std::wstring m_traceFile;
  ControlLocks m_locks;
  std::optional<std::wstring> m_siteFileTrouble;
};

}  // namespace tolvarin
