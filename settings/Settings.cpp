// Settings: defaults, the per-user store, and the site configuration file.
// (Filled by the settings work: LoadSettings, SaveSettings, LoadSiteConfiguration.)
#include "app/MERIDOXDownloadDlg.h"
#include "settings/SettingsStore.h"

namespace tolvarin {

void CMERIDOXDownloadDlg::LoadSettings() { LoadSiteConfiguration(); }
void CMERIDOXDownloadDlg::SaveSettings() {}
void CMERIDOXDownloadDlg::LoadSiteConfiguration() {}

}  // namespace tolvarin
