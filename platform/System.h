// Small services of the operating system that the portable code needs: local time, waits,
// the user's documents folder, the 8-bit text of the site file, and the path separator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvarin {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int utcOffsetMinutes = 0;  // local time minus UTC (+60 in Central European winter time)
};

class IClock {
 public:
  virtual ~IClock() = default;
  virtual LocalTime Now() = 0;
  virtual void Sleep(unsigned milliseconds) = 0;
};

class ISystem {
 public:
  virtual ~ISystem() = default;
  // The folder for the default output file: the documents folder, created when missing.
  // Windows falls back to "c:", Linux to the home folder.
  virtual std::wstring DocumentsFolder() = 0;
  virtual wchar_t PathSeparator() = 0;
  // The process's working folder (where the site file is read); empty when it cannot be told.
  virtual std::wstring WorkingFolder() = 0;
  // The first maxBytes bytes of a file in the working directory, opened refusing writers;
  // nullopt when it does not exist, is no regular file or cannot be opened or read.
  virtual std::optional<std::string> ReadSiteFile(const std::wstring& name, std::size_t maxBytes) = 0;
  // What stands under the site file's name once ReadSiteFile gave nothing: nothing at all (no
  // site file), or something that cannot be used, which nobody must take for a missing file.
  struct SiteFileTrouble {
    bool present = false;  // something stands there: a folder, a device, a FIFO, a link to nothing, a file
    bool regular = false;  // a regular file that cannot be opened or read
    std::wstring reason;   // the system's reason, when one of its calls failed
  };
  virtual SiteFileTrouble ExamineSiteFile(const std::wstring& name) {
    (void)name;
    return {};
  }
  // 8-bit text to wide text: the ANSI code page on Windows; on Linux UTF-8 when the bytes are valid
  // UTF-8, Windows-1252 otherwise.
  virtual std::wstring Decode8Bit(const std::string& bytes) = 0;
  // Removes a variable from the program's environment (the device library reads MERIDOX_TRACE
  // there).
  virtual void UnsetEnvironment(const char* name) { (void)name; }
};

std::unique_ptr<IClock> CreateSystemClock();
std::unique_ptr<ISystem> CreatePlatformSystem();

}  // namespace tolvarin
