// File access for the output file, behind an interface so that the portable worker never
// includes a platform header and tests can make any operation fail.
// POSIX: FileSystem_posix.cpp; Windows: FileSystem_win32.cpp.
//
// Every operation reports failure by its result, never by an exception; LastErrorText then
// describes why, for the message the user sees.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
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
  // Flushes the file's data to stable storage.
  virtual bool Sync() = 0;
  // False when the system reports that the file could not be closed cleanly. Afterwards every
  // operation fails.
  virtual bool Close() = 0;
};

// What a file is and how it stands, to see whether it changed between two moments: the same
// file (volume and index), the same size and the same time of the last write. The time of the
// last change of any detail (POSIX ctime) does not count: a backup tool that restores the access
// time, chmod, a new link or an extended attribute change no byte of the file.
struct FileState {
  bool regular = false;   // a regular file (not a folder, device, pipe, ...)
  bool writable = true;   // this user may change it (not read-only)
  unsigned long long size = 0;
  long long modified = 0;  // last write, in the system's own units
  unsigned long long volume = 0;
  unsigned long long index = 0;
  unsigned mode = 0;       // POSIX access bits; 0 on Windows
  long long owner = -1;    // POSIX user and group; -1 on Windows
  long long group = -1;

  // The same file under the name, not another one put in its place.
  bool SameFileAs(const FileState& other) const {
    return regular == other.regular && volume == other.volume && index == other.index;
  }
  bool SameAs(const FileState& other) const {
    return SameFileAs(other) && size == other.size && modified == other.modified;
  }
};

// What ITemporaryFile::ReplaceTarget achieved.
enum class ReplaceResult {
  Replaced,            // the target is the new file, durably
  Unchanged,           // nothing happened: the target is as it was, the source is still there
  ReplacedNotDurable,  // the target is the new file, but the system could not confirm that the
                       // change survives a power cut
};

// The temporary companion of an output file, held by this run from its creation until it is
// closed: no other run of this program can take its name in between.
class ITemporaryFile : public IOutputFile {
 public:
  // Puts this file in the place of target in one step that survives a crash: afterwards the
  // target is either the old file or the complete new one, never missing. The data must have
  // been synced. The file stays open (and held) until it is closed. With replaceExisting false
  // the file only takes a name that nothing holds: whatever appeared there meanwhile stays, and
  // the result is Unchanged.
  virtual ReplaceResult ReplaceTarget(const std::wstring& target, bool replaceExisting) = 0;
  // Removes the file from its folder while it is still held.
  virtual bool Discard() = 0;
  // Reads up to size bytes from offset (the write position stays); the count, 0 at the end, -1
  // on failure. The file is read back before it replaces the target.
  virtual long long ReadAt(unsigned long long offset, char* data, std::size_t size) = 0;
  // Gives the file the owner, group and access rights of the file it is about to replace (POSIX),
  // so that a private target stays private and stays its owner's. The owner is kept only where
  // the system allows it (root); the group where this user belongs to it. False when the access
  // rights cannot be given.
  virtual bool TakePermissionsOf(const FileState& replaced) = 0;
};

// What CreateTemporary found under the temporary name.
enum class TemporaryResult {
  Created,   // a new, empty file, held by this run
  InUse,     // another run of this program holds a temporary file of that name
  InTheWay,  // a link or something else that is no regular file: it is left as it is
  Failed,    // the file could not be created (no permission, no such folder, ...)
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // Anything (a file, a folder, a link) exists under this name.
  virtual bool Exists(const std::wstring& path) = 0;
  // Opens an existing file for reading, refusing other writers. Folders are refused.
  virtual std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) = 0;

  // Creates the temporary companion of an output file: always a new file, for reading and
  // writing, never written through a link or into a file that was there. Until it is closed it
  // is held against every other run of this program, on every platform, so that two stations
  // cannot share one target. A regular file left behind by a run that ended without cleaning
  // up (a crash, a power cut) is removed first; a file another run holds is not touched.
  virtual TemporaryResult CreateTemporary(const std::wstring& path, std::unique_ptr<ITemporaryFile>& file) = 0;

  // Removes a file (never a folder).
  virtual bool Remove(const std::wstring& path) = 0;

  // The file that writing to path replaces: path itself, or for a link the file it names, so
  // that the link stays a link (as editors keep it). nullopt when a link leads nowhere.
  virtual std::optional<std::wstring> ResolveLinks(const std::wstring& path) = 0;
  // The last part of path is short enough for a file name on its file system.
  virtual bool NameFits(const std::wstring& path) = 0;
  // How the file under path stands (a link is followed); nullopt when nothing is there or it
  // cannot be looked at.
  virtual std::optional<FileState> State(const std::wstring& path) = 0;
  // Both names lead to the same file, whatever the path or link (a hard link too); for names of
  // which neither exists yet, whether they name the same place in the same folder.
  virtual bool SameFile(const std::wstring& one, const std::wstring& other) = 0;

  // A short description of the last failure on this thread.
  virtual std::wstring LastErrorText() = 0;
};

std::unique_ptr<IFileSystem> CreatePlatformFileSystem();

}  // namespace tolvarin
