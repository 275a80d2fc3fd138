// Free helpers of the output file (the dialog's operations are declared with the dialog).
#pragma once

#include <string>

namespace tolvarin {

class IFileSystem;
class IOutputFile;

// Copies the whole source to the end of the open destination (the held temporary file). The
// source is opened refusing other writers, so that it cannot change under the copy. False when
// the source cannot be opened, or reading or writing fails. endsWithoutLineFeed, when given,
// tells whether the source is not empty and its last byte is not a line feed.
bool CopyFileContents(IFileSystem& files, const std::wstring& source, IOutputFile& destination,
                      bool* endsWithoutLineFeed = nullptr);

// The temporary companion of target: the name followed by ".tmp", or, where that is too long
// for a file name, a shorter name in the same folder that is always the same for the target.
std::wstring TemporaryName(IFileSystem& files, const std::wstring& target);

// The name with the stamp inserted before the last "." of the whole name, or appended when the
// name has no ".".
std::wstring InsertTimeStamp(const std::wstring& name, const std::wstring& stamp);

}  // namespace tolvarin
