// File access for the output file, behind an interface so that the portable worker never
// includes a platform header and tests can make any operation fail.
// POSIX: FileSystem_posix.cpp; Windows: FileSystem_win32.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tolvarin {

// An open file.
class IOutputFile {
 public:
  virtual ~IOutputFile() = default;
  virtual bool Write(const char* data, std::size_t size) = 0;
  // Reads up to size bytes; returns the count, 0 at the end, -1 on failure.
  virtual long long Read(char* data, std::size_t size) = 0;
  virtual bool SeekToEnd() = 0;
  // Flushes to stable storage.
  virtual bool Sync() = 0;
  virtual bool Close() = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // A file (or anything else) exists under this name.
  virtual bool Exists(const std::wstring& path) = 0;
  // Opens for reading, refusing other writers.
  virtual std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) = 0;
  // Creates empty for writing, exclusively.
  virtual std::unique_ptr<IOutputFile> CreateWrite(const std::wstring& path) = 0;
  // Opens for reading and writing without sharing: created when missing, truncated unless keep.
  virtual std::unique_ptr<IOutputFile> OpenReadWrite(const std::wstring& path, bool keepContent) = 0;
  virtual bool Remove(const std::wstring& path) = 0;
  // Puts source in the place of target in one step that survives a crash: afterwards the target
  // is either the old file or the complete new one.
  virtual bool ReplaceAtomically(const std::wstring& source, const std::wstring& target) = 0;
  // A short description of the last failure of this thread, for messages.
  virtual std::wstring LastErrorText() = 0;
};

std::unique_ptr<IFileSystem> CreatePlatformFileSystem();

}  // namespace tolvarin
