// Free helpers of the output file (the dialog's operations are declared with the dialog).
#pragma once

#include <string>

namespace tolvarin {

class IFileSystem;

// Copies the whole source into the destination, which is created empty (or truncated). The
// source is opened refusing other writers, so that it cannot change under the copy. False when
// either file cannot be opened, or reading, writing or closing fails; a destination that was
// created is then removed again, so that no partial copy is left behind.
bool CopyFileContents(IFileSystem& files, const std::wstring& source, const std::wstring& destination);

// The name with the stamp inserted before the last "." of the whole name, or appended when the
// name has no ".".
std::wstring InsertTimeStamp(const std::wstring& name, const std::wstring& stamp);

}  // namespace tolvarin
