# Fuzz targets of the settings: the site configuration file, number texts, the Linux settings file.
set(_src ${CMAKE_SOURCE_DIR})
tolvarin_add_fuzzer(site_config_fuzz site_config_fuzz.cpp
  ${_src}/settings/SiteConfiguration.cpp ${_src}/common/Text.cpp ${_src}/common/Utf8.cpp)
tolvarin_add_fuzzer(number_fuzz number_fuzz.cpp ${_src}/common/Text.cpp)
tolvarin_add_fuzzer(settings_file_fuzz settings_file_fuzz.cpp
  ${_src}/settings/SettingsFile.cpp ${_src}/common/Utf8.cpp)
