// Linux automation: the sheet server stands in for Excel, and LibreOffice writes the workbook.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/Utf8.h"
#include "export/FlatOds.h"
#include "export/LibreOffice_posix.h"

extern char** environ;

namespace tolvarin {
namespace {

constexpr const char* kFallbackProgram = "/usr/lib/libreoffice/program/soffice";
constexpr const char* kSheetName = "Tabelle1";  // the file name LibreOffice converts, without extension

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string ProgramFor(const LibreOfficeOptions& options) {
  if (!options.program.empty()) return IsExecutableFile(options.program) ? options.program : std::string();
  const char* path = std::getenv("PATH");
  return FindLibreOffice(path ? path : "");
}

// A file URL of an absolute path, for LibreOffice's profile option.
std::string FileUrl(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// The private temporary folder of one conversion, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& root) {
    std::string pattern = root + "/tolvarin-export-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data())) m_path = name.data();
  }
  ~ScratchFolder() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool Made() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

bool WriteSheetFile(const SheetCells& sheet, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = WriteFlatOds(sheet, [file](std::string_view piece) {
    return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
  });
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

// Runs LibreOffice on the sheet file and waits for it, at most until the timeout; a program
// that overstays is killed together with whatever it started.
HResult RunConversion(const std::string& program, const std::string& folder, std::chrono::milliseconds timeout) {
  const std::string profile = "-env:UserInstallation=" + FileUrl(folder + "/profile");
  const std::string outDir = folder + "/out";
  const std::string input = folder + "/" + kSheetName + ".fods";
  const std::string log = folder + "/soffice.log";
  std::vector<std::string> args = {program,         "--headless", "--norestore", profile, "--convert-to",
                                   "xls:MS Excel 97", "--outdir",  outDir,        input};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A process group of its own, so that a timeout ends LibreOffice's own children too.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return hr::OfficeNotStarted;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at without reaping: while the leader is unreaped its group id cannot be reused,
    // so the group kill below reaches only what it started.
    siginfo_t info {};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0 && errno == ECHILD) {
      // Reaped elsewhere (children ignored by the process): its output tells the outcome.
      return hr::Ok;
    }
    bool exited = rc == 0 && info.si_pid == pid;
    if (exited || std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);  // whatever is left of its group, or all of it after the timeout
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!exited) return hr::OfficeTimeout;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return hr::OfficeFailed;
      return hr::Ok;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The folder a path names its file in; "." for a bare name.
std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

void SyncFolderOf(const std::string& path) {
  int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Puts the finished workbook in the place of target in one step: a rename, or across file
// systems a copy beside the target that is then renamed over it.
bool MoveIntoPlace(const std::string& source, const std::string& target) {
  if (::rename(source.c_str(), target.c_str()) == 0) {
    SyncFolderOf(target);
    return true;
  }
  if (errno != EXDEV) return false;

  std::string temp = FolderOf(target) + "/." + std::filesystem::path(target).filename().string() + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int out = ::mkstemp(name.data());
  if (out < 0) return false;
  temp = name.data();
  bool ok = false;
  int in = ::open(source.c_str(), O_RDONLY);
  if (in >= 0) {
    struct stat info {};
    ok = ::fstat(in, &info) == 0 && ::fchmod(out, info.st_mode & 0777) == 0;
    char buffer[64 * 1024];
    while (ok) {
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      ok = WriteAll(out, buffer, static_cast<std::size_t>(n));
    }
    ::close(in);
  }
  ok = ok && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolderOf(target);
  return true;
}

constexpr ClassId kSheetServerClass = {{'T', 'o', 'l', 'v', 'a', 'r', 'i', 'n', '.', 'S', 'h', 'e', 'e', 't', 0, 1}};

bool SameProgId(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  }
  return *a == *b;
}

class LibreOfficeHost final : public IAutomationHost {
 public:
  explicit LibreOfficeHost(LibreOfficeOptions options) : m_options(std::move(options)) {}

  bool DetectExcel() override { return !ProgramFor(m_options).empty(); }
  // The workbook is still an Excel one; only the program that writes it is another.
  const wchar_t* MissingProgramText() override { return L"LibreOffice Calc ist nicht installiert!"; }
  // Our server needs no set-up of the calling thread.
  void InitializeThread() override {}
  void UninitializeThread() override {}

  HResult ClassFromProgId(const wchar_t* progId, ClassId* classId) override {
    if (!progId || !classId || !SameProgId(progId, L"Excel.Application")) return hr::ClassString;
    *classId = kSheetServerClass;
    return hr::Ok;
  }

  HResult CreateInstance(const ClassId& classId, std::shared_ptr<IAutomationObject>* object) override {
    if (!object) return hr::InvalidArg;
    if (std::memcmp(classId.bytes, kSheetServerClass.bytes, sizeof classId.bytes) != 0) {
      return hr::ClassNotRegistered;
    }
    LibreOfficeOptions options = m_options;
    *object = CreateSheetServer([options](const SheetCells& sheet, const std::wstring& path) {
      return SaveWithLibreOffice(sheet, path, options);
    });
    return hr::Ok;
  }

 private:
  LibreOfficeOptions m_options;
};

}  // namespace

std::string FindLibreOffice(const std::string& pathVariable) {
  std::size_t start = 0;
  while (start <= pathVariable.size()) {
    std::size_t end = pathVariable.find(':', start);
    if (end == std::string::npos) end = pathVariable.size();
    std::string folder = pathVariable.substr(start, end - start);
    // An empty entry stands for the working folder; a program is never taken from there.
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate = folder + "/soffice";
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return IsExecutableFile(kFallbackProgram) ? kFallbackProgram : std::string();
}

HResult SaveWithLibreOffice(const SheetCells& sheet, const std::wstring& path, const LibreOfficeOptions& options) {
  const std::string program = ProgramFor(options);
  if (program.empty()) return hr::OfficeNotFound;

  std::string root = options.tempRoot;
  if (root.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    root = tmp && tmp[0] == '/' ? tmp : "/tmp";
  }
  ScratchFolder folder(root);
  if (!folder.Made()) return hr::ScratchFailed;
  if (::mkdir((folder.Path() + "/out").c_str(), 0700) != 0) return hr::ScratchFailed;
  if (!WriteSheetFile(sheet, folder.Path() + "/" + kSheetName + ".fods")) return hr::ScratchFailed;

  auto timeout = options.timeout;
  if (timeout.count() <= 0) {
    timeout = std::chrono::milliseconds(120000 + static_cast<long long>(sheet.CellCount() / 10));
  }
  HResult converted = RunConversion(program, folder.Path(), timeout);
  if (converted < 0) return converted;

  const std::string output = folder.Path() + "/out/" + kSheetName + ".xls";
  struct stat info {};
  if (::stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return hr::OfficeNoOutput;
  if (!MoveIntoPlace(output, WideToUtf8(path))) return hr::MoveFailed;
  return hr::Ok;
}

std::unique_ptr<IAutomationHost> CreateLibreOfficeAutomation(LibreOfficeOptions options) {
  return std::make_unique<LibreOfficeHost>(std::move(options));
}

std::unique_ptr<IAutomationHost> CreatePlatformAutomation() { return CreateLibreOfficeAutomation({}); }

}  // namespace tolvarin
