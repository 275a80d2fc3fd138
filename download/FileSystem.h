// File access for the output file, behind an interface so that the portable worker never
// includes a platform header and tests can make any operation fail.
// POSIX: FileSystem_posix.cpp; Windows: FileSystem_win32.cpp.
//
// Every operation reports failure by its result, never by an exception; LastErrorText then
// describes why, for the message the user sees.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tolvarin {

// An open file. The destructor closes it when Close was not called (ignoring the result).
class IOutputFile {
 public:
  virtual ~IOutputFile() = default;
  // Writes all size bytes; false when not all of them could be written (a full disk, among others).
  virtual bool Write(const char* data, std::size_t size) = 0;
  // Reads up to size bytes; returns the count, 0 at the end, -1 on failure.
  virtual long long Read(char* data, std::size_t size) = 0;
  virtual bool SeekToEnd() = 0;
  // Flushes the file's data to stable storage.
  virtual bool Sync() = 0;
  // False when the system reports that the file could not be closed cleanly. Afterwards every
  // operation fails.
  virtual bool Close() = 0;
};

// What ReplaceAtomically achieved.
enum class ReplaceResult {
  Replaced,            // the target is the new file, durably
  Unchanged,           // nothing happened: the target is as it was, the source is still there
  ReplacedNotDurable,  // the target is the new file, but the system could not confirm that the
                       // change survives a power cut
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // Anything (a file, a folder, a link) exists under this name.
  virtual bool Exists(const std::wstring& path) = 0;
  // Opens an existing file for reading, refusing other writers. Folders are refused.
  virtual std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) = 0;
  // Creates the file empty (truncating one that exists) for writing only, without sharing.
  virtual std::unique_ptr<IOutputFile> CreateWrite(const std::wstring& path) = 0;
  // Opens for reading and writing without sharing: created when missing, truncated unless keep.
  virtual std::unique_ptr<IOutputFile> OpenReadWrite(const std::wstring& path, bool keepContent) = 0;
  // Removes a file (never a folder).
  virtual bool Remove(const std::wstring& path) = 0;
  // Puts the closed file source in the place of target in one step that survives a crash:
  // afterwards the target is either the old file or the complete new one, never missing.
  virtual ReplaceResult ReplaceAtomically(const std::wstring& source, const std::wstring& target) = 0;
  // A short description of the last failure on this thread.
  virtual std::wstring LastErrorText() = 0;
};

std::unique_ptr<IFileSystem> CreatePlatformFileSystem();

}  // namespace tolvarin
