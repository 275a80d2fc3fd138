// The Win32 window: dialog 102 and the About box (dialog 100) from the program's resources.
#pragma once

#include <memory>

#include "ui/Window.h"

namespace tolvarin {

// The templates, strings and icon are taken from the executable that runs (its resources come
// from res/Tolvarin.rc). The common controls must have been initialised.
std::unique_ptr<IWindow> CreateWin32Window();

}  // namespace tolvarin
