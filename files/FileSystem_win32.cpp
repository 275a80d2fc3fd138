// The program's files on Windows: file handles with the share modes the download and the journal
// rely on. The temporary file is opened without sharing, so that no other program and no second
// run of this one can open it while the transfer lasts, and it is renamed and removed by its
// handle; the held file is shared with readers only.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/SystemError_win32.h"
#include "files/FileSystem.h"

namespace tolvarin {
namespace {

thread_local DWORD t_lastError = 0;

// Remembers GetLastError for LastErrorText; returns false for the caller to pass on.
bool Failed() {
  t_lastError = ::GetLastError();
  return false;
}

// An open handle behind either file interface.
template <class Interface>
class Win32FileOf : public Interface {
 public:
  explicit Win32FileOf(HANDLE handle) : m_handle(handle) {}
  ~Win32FileOf() override {
    if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
  }
  Win32FileOf(const Win32FileOf&) = delete;
  Win32FileOf& operator=(const Win32FileOf&) = delete;

  bool Write(const char* data, std::size_t size) override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    while (size > 0) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(m_handle, data, chunk, &written, nullptr)) return Failed();
      if (written == 0) {  // no progress means no room
        ::SetLastError(ERROR_DISK_FULL);
        return Failed();
      }
      data += written;
      size -= written;
    }
    return true;
  }

  long long Read(char* data, std::size_t size) override {
    if (m_handle == INVALID_HANDLE_VALUE) {
      Closed();
      return -1;
    }
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(m_handle, data, chunk, &read, nullptr)) {
      Failed();
      return -1;
    }
    return read;
  }

  bool Sync() override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    return ::FlushFileBuffers(m_handle) || Failed();
  }

  bool Close() override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    HANDLE handle = m_handle;
    m_handle = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) || Failed();
  }

 protected:
  static bool Closed() {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return Failed();
  }

  // Reads at offset; a read at an offset moves the position of a handle opened for plain reads
  // and writes, so it is put back afterwards.
  long long ReadFrom(unsigned long long offset, char* data, std::size_t size) {
    if (m_handle == INVALID_HANDLE_VALUE) {
      Closed();
      return -1;
    }
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(m_handle, zero, &position, FILE_CURRENT)) {
      Failed();
      return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    bool ok = ::ReadFile(m_handle, data, chunk, &read, &at) || ::GetLastError() == ERROR_HANDLE_EOF;
    if (!ok) Failed();
    ::SetFilePointerEx(m_handle, position, nullptr, FILE_BEGIN);
    return ok ? static_cast<long long>(read) : -1;
  }

  HANDLE m_handle;
};

using Win32File = Win32FileOf<IOutputFile>;

// Marks the file behind an open handle for removal; it goes when the last handle is closed.
bool MarkForRemoval(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) || Failed();
}

class Win32TemporaryFile final : public Win32FileOf<ITemporaryFile> {
 public:
  explicit Win32TemporaryFile(HANDLE handle) : Win32FileOf(handle) {}

  // Renamed by its handle, which nobody else can have open: no other run can slip a file of its
  // own under the temporary name before the rename, as it could between a close and a rename by
  // name. A target held open by another program makes it fail with the target untouched.
  ReplaceResult ReplaceTarget(const std::wstring& target, bool replaceExisting) override {
    if (m_handle == INVALID_HANDLE_VALUE) {
      Closed();
      return ReplaceResult::Unchanged;
    }
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replaceExisting ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
    if (!::SetFileInformationByHandle(m_handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
      Failed();
      return ReplaceResult::Unchanged;
    }
    // The new name is metadata of the file: flushing the handle writes it through.
    return ::FlushFileBuffers(m_handle) ? ReplaceResult::Replaced : (Failed(), ReplaceResult::ReplacedNotDurable);
  }

  bool Discard() override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    return MarkForRemoval(m_handle);
  }

  long long ReadAt(unsigned long long offset, char* data, std::size_t size) override {
    return ReadFrom(offset, data, size);
  }

  // The new file takes the access rights its folder gives, as a replaced file would.
  bool TakePermissionsOf(const FileState&) override { return true; }
};

bool SeekTo(HANDLE handle, long long offset, DWORD how) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return ::SetFilePointerEx(handle, to, nullptr, how) != 0;
}

// A file appended at its end, held by not sharing its writing.
class Win32HeldFile final : public Win32FileOf<IHeldFile> {
 public:
  Win32HeldFile(HANDLE handle, std::wstring path) : Win32FileOf(handle), m_path(std::move(path)) {}

  bool Write(const char* data, std::size_t size) override {
    const long long before = Size();
    if (before < 0) return false;
    if (!SeekTo(m_handle, 0, FILE_END)) return Failed();
    if (Win32FileOf::Write(data, size)) return true;
    const DWORD error = t_lastError;
    if (SeekTo(m_handle, before, FILE_BEGIN)) ::SetEndOfFile(m_handle);
    t_lastError = error;
    return false;
  }

  long long Size() override {
    if (m_handle == INVALID_HANDLE_VALUE) {
      Closed();
      return -1;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(m_handle, &size)) {
      Failed();
      return -1;
    }
    return size.QuadPart;
  }

  long long ReadAt(unsigned long long offset, char* data, std::size_t size) override {
    return ReadFrom(offset, data, size);
  }

  // An open file cannot be moved: it is let go for the move.
  bool MoveTo(const std::wstring& to) override {
    if (m_handle == INVALID_HANDLE_VALUE) return Closed();
    ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    if (!::MoveFileExW(m_path.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return Failed();
    m_path = to;
    return true;
  }

 private:
  std::wstring m_path;
};

// Keeps a handle of a file on a disk; closes one of a device or a pipe, which would block the
// reads or never end them, as on POSIX.
bool OnDisk(HANDLE handle) {
  if (::GetFileType(handle) == FILE_TYPE_DISK) return true;
  ::CloseHandle(handle);
  ::SetLastError(ERROR_INVALID_FUNCTION);
  return Failed();
}

std::unique_ptr<IOutputFile> OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                      DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return nullptr;
  }
  if (!OnDisk(handle)) return nullptr;
  return std::make_unique<Win32File>(handle);
}

// What the attempt to take a leftover temporary file out of the way found.
enum class Leftover { Removed, Gone, InUse, InTheWay, Failed };

// A file under the temporary name that this run did not create: removed only when it is a
// regular file that nobody holds open (a running transfer holds its file without sharing).
Leftover TakeLeftoverAway(const std::wstring& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Leftover::Gone;
    Failed();
    return error == ERROR_SHARING_VIOLATION ? Leftover::InUse : Leftover::Failed;
  }
  Leftover result = Leftover::Removed;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    Failed();
    result = Leftover::Failed;
  } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    result = Leftover::InTheWay;  // a link or a folder: never followed, never removed
  } else if (!MarkForRemoval(handle)) {
    result = Leftover::Failed;
  }
  ::CloseHandle(handle);
  return result;
}

class Win32FileSystem final : public IFileSystem {
 public:
  bool Exists(const std::wstring& path) override {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Other readers are welcome, writers refused (a folder cannot be opened this way at all).
  std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) override {
    return OpenFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  }

  std::unique_ptr<IOutputFile> OpenReadLettingWriters(const std::wstring& path) override {
    return OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  }

  TemporaryResult CreateTemporary(const std::wstring& path, std::unique_ptr<ITemporaryFile>& file) override {
    file.reset();
    // A few rounds: a leftover removed here may be taken by another run at once, which then wins.
    for (int round = 0; round < 4; ++round) {
      HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        file = std::make_unique<Win32TemporaryFile>(handle);
        return TemporaryResult::Created;
      }
      DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        Failed();
        return error == ERROR_SHARING_VIOLATION ? TemporaryResult::InUse : TemporaryResult::Failed;
      }
      switch (TakeLeftoverAway(path)) {
        case Leftover::Removed:
        case Leftover::Gone:
          continue;
        case Leftover::InUse:
          return TemporaryResult::InUse;
        case Leftover::InTheWay:
          ::SetLastError(ERROR_FILE_EXISTS);
          Failed();
          return TemporaryResult::InTheWay;
        case Leftover::Failed:
          return TemporaryResult::Failed;
      }
    }
    ::SetLastError(ERROR_SHARING_VIOLATION);
    Failed();
    return TemporaryResult::InUse;
  }

  bool Remove(const std::wstring& path) override { return ::DeleteFileW(path.c_str()) || Failed(); }

  std::optional<std::wstring> ResolveLinks(const std::wstring& path) override {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      Failed();
      return std::nullopt;
    }
    std::wstring resolved(32768, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= resolved.size()) Failed();
    ::CloseHandle(handle);
    if (length == 0 || length >= resolved.size()) return std::nullopt;
    resolved.resize(length);
    // The system answers with the long-path prefix; the plain form is what users know.
    if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      resolved = L"\\" + resolved.substr(7);
    } else if (resolved.rfind(L"\\\\?\\", 0) == 0) {
      resolved = resolved.substr(4);
    }
    return resolved;
  }

  bool NameFits(const std::wstring& path) override {
    std::wstring::size_type separator = path.find_last_of(L"\\/");
    std::size_t length = separator == std::wstring::npos ? path.size() : path.size() - separator - 1;
    return length <= MAX_PATH - 5;  // NTFS and FAT keep 255 characters a name
  }

  std::optional<FileState> State(const std::wstring& path) override {
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      Failed();
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    bool ok = ::GetFileInformationByHandle(handle, &info) &&
              ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    DWORD type = ::GetFileType(handle);
    if (!ok) Failed();
    ::CloseHandle(handle);
    if (!ok) return std::nullopt;
    FileState state;
    state.regular = type == FILE_TYPE_DISK && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    state.writable = !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    state.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.modified = basic.LastWriteTime.QuadPart;
    state.volume = info.dwVolumeSerialNumber;
    state.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return state;
  }

  bool SameFile(const std::wstring& one, const std::wstring& other) override {
    const std::optional<FileState> a = State(one), b = State(other);
    if (a || b) return a && b && a->volume == b->volume && a->index == b->index;
    // Neither is there yet: the same full name, as Windows compares names (case aside).
    auto full = [](const std::wstring& path) {
      wchar_t buffer[32768];
      const DWORD n = ::GetFullPathNameW(path.c_str(), 32768, buffer, nullptr);
      return n > 0 && n < 32768 ? std::wstring(buffer, n) : path;
    };
    const std::wstring x = full(one), y = full(other);
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
  }

  // Reading and writing, shared with readers only: another run that wants to write waits its turn.
  HoldResult OpenHeld(const std::wstring& path, std::unique_ptr<IHeldFile>& file) override {
    file.reset();
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const bool busy = ::GetLastError() == ERROR_SHARING_VIOLATION;
      Failed();
      return busy ? HoldResult::InUse : HoldResult::Failed;
    }
    if (!OnDisk(handle)) return HoldResult::Failed;
    file = std::make_unique<Win32HeldFile>(handle, path);
    return HoldResult::Held;
  }

  bool MakeFolders(const std::wstring& path) override {
    if (path.empty()) {
      ::SetLastError(ERROR_PATH_NOT_FOUND);
      return Failed();
    }
    const int made = ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS || made == ERROR_FILE_EXISTS) return true;
    ::SetLastError(static_cast<DWORD>(made));
    return Failed();
  }

  // The new file takes the access rights its folder gives, which for the user's own folders keep
  // it private.
  bool CreatePrivate(const std::wstring& path) override {
    HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || Failed();
    }
    ::CloseHandle(handle);
    return true;
  }

  // NTFS logs the changes of its folders itself; a renamed file is flushed through its handle.
  bool SyncFolder(const std::wstring&) override { return true; }

  Presence Look(const std::wstring& path, bool followLinks) override {
    // Following a link means opening it, as State does; the attributes are those of the name.
    if (followLinks) {
      if (const std::optional<FileState> state = State(path)) return state->regular ? Presence::Regular : Presence::Other;
    } else if (const DWORD attributes = ::GetFileAttributesW(path.c_str()); attributes != INVALID_FILE_ATTRIBUTES) {
      return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)
                 ? Presence::Other
                 : Presence::Regular;
    }
    if (!followLinks) Failed();  // State has told why already
    return t_lastError == ERROR_FILE_NOT_FOUND || t_lastError == ERROR_PATH_NOT_FOUND ? Presence::Absent
                                                                                     : Presence::Unknown;
  }

  std::wstring LastErrorText() override {
    if (t_lastError == 0) return L"";
    std::wstring text = SystemErrorText(t_lastError);
    return text.empty() ? L"Fehler " + std::to_wstring(t_lastError) : text;
  }
};

}  // namespace

std::unique_ptr<IFileSystem> CreatePlatformFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace tolvarin
