// The program's file access, behind an interface so that the portable code never includes a
// platform header and tests can make any operation fail: the output file, the journal of
// downloads, the settings file and the site file all go through it.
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

// A file held by this run for appending: until it is closed no other run of this program writes
// to it (POSIX: an advisory lock every run takes; Windows: no one else may write).
class IHeldFile : public IOutputFile {
 public:
  // Write appends all bytes at the end, or leaves the file as it was: a write cut short (a full
  // disk) is taken back, so that the next one does not glue onto its rest.
  // Sync does not fail on a file system that cannot sync (it keeps its data by other means).
  // The size in bytes; -1 when it cannot be told.
  virtual long long Size() = 0;
  // Reads up to size bytes from offset; the count, 0 at the end, -1 on failure.
  virtual long long ReadAt(unsigned long long offset, char* data, std::size_t size) = 0;
  // Gives the file the name to (replacing what is there). POSIX keeps it held under the new name;
  // Windows cannot move an open file and lets it go first, so that afterwards every operation
  // but Close fails.
  virtual bool MoveTo(const std::wstring& to) = 0;
};

// What OpenHeld achieved.
enum class HoldResult {
  Held,    // open and held by this run
  InUse,   // another run holds it (or just moved it aside): try again later
  Failed,  // it cannot be opened (no permission, no regular file, ...)
};

// What stands under a name, looked at without opening it.
enum class Presence {
  Absent,   // nothing at all
  Regular,  // a regular file
  Other,    // something else: a folder, a device, a FIFO, a link (when links are not followed)
  Unknown,  // the name cannot be looked at (no permission on the folder, a link that loops, ...)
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
  // Opens an existing file for reading, refusing other writers (Windows). Only a regular file is
  // opened, without waiting: a folder, a device or a FIFO is refused.
  virtual std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) = 0;
  // The same, but letting others go on writing (Windows), for reading what stands there now
  // without keeping another program from its file.
  virtual std::unique_ptr<IOutputFile> OpenReadLettingWriters(const std::wstring& path) { return OpenRead(path); }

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

  // The operations below serve the journal, the settings file and the site file.

  // Opens path for reading and appending and holds it, without waiting: a FIFO or a device under
  // the name is refused rather than waited on, and on POSIX a link too. A missing file is created,
  // private to the user on POSIX. A file that another run moved aside while this one took hold of it
  // counts as InUse, so that the caller opens the new one under the name.
  virtual HoldResult OpenHeld(const std::wstring& path, std::unique_ptr<IHeldFile>& file) = 0;
  // Creates the missing folders of path (private to the user on POSIX); true when it is a folder
  // afterwards. An empty path names no folder.
  virtual bool MakeFolders(const std::wstring& path) = 0;
  // Creates path as an empty file only this user may read and write, when nothing is there (a link
  // is followed: the file it names is created). Something already there is left alone (true).
  virtual bool CreatePrivate(const std::wstring& path) = 0;
  // Makes a rename or a new name in path's folder last through a power cut. True where the system
  // keeps folder changes durable by itself or cannot sync a folder.
  virtual bool SyncFolder(const std::wstring& path) = 0;
  // What stands under path; followLinks: what a link names (a link that leads nowhere: Absent).
  virtual Presence Look(const std::wstring& path, bool followLinks) = 0;

  // A short description of the last failure on this thread.
  virtual std::wstring LastErrorText() = 0;
};

std::unique_ptr<IFileSystem> CreatePlatformFileSystem();

}  // namespace tolvarin
