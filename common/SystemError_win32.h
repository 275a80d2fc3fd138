// The text Windows gives for a system error code.
#pragma once

#include <string>

namespace tolvarin {

// The system's own text for code, in the user's language and without its closing line break;
// empty when the system has none.
std::wstring SystemErrorText(unsigned long code);

}  // namespace tolvarin
