// The site file read and examined through the program's file layer, alike on every platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "files/FileSystem.h"
#include "platform/System.h"

namespace tolvarin {

// See ISystem::ReadSiteFile and ISystem::ExamineSiteFile.
std::optional<std::string> ReadSiteFileWith(IFileSystem& files, const std::wstring& name, std::size_t maxBytes);
ISystem::SiteFileTrouble ExamineSiteFileWith(IFileSystem& files, const std::wstring& name);

}  // namespace tolvarin
