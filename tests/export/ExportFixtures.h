// Small fixtures of the export tests: files held in memory, a window that writes each message
// box into a file, so that a box shown just before the process ends can be checked, and an
// export without the spreadsheet program.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/MERIDOXDownloadDlg.h"
#include "common/Utf8.h"
#include "files/FileSystem.h"
#include "export/Automation.h"
#include "tests/fakes/Fakes.h"
#include "ui/NullWindow.h"

namespace tolvarin::test {

// Files in memory. Reads come in small pieces so that line ends fall across them.
class MemoryFileSystem final : public IFileSystem {
 public:
  std::map<std::wstring, std::string> files;
  std::set<std::wstring> undeletable;           // Remove fails
  std::set<std::wstring> unreadable;            // OpenRead fails
  std::map<std::wstring, std::size_t> failAt;   // Read fails once this many bytes were read
  std::size_t readPiece = 7;
  std::vector<std::wstring> removed;

  bool Exists(const std::wstring& path) override { return files.count(path) > 0; }
  std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) override {
    auto it = files.find(path);
    if (it == files.end() || unreadable.count(path)) return nullptr;
    auto fail = failAt.find(path);
    return std::make_unique<File>(it->second, readPiece, fail == failAt.end() ? std::string::npos : fail->second);
  }
  TemporaryResult CreateTemporary(const std::wstring&, std::unique_ptr<ITemporaryFile>&) override {
    return TemporaryResult::Failed;
  }
  bool Remove(const std::wstring& path) override {
    if (undeletable.count(path) || !files.erase(path)) return false;
    removed.push_back(path);
    return true;
  }
  std::optional<std::wstring> ResolveLinks(const std::wstring& path) override { return path; }
  bool NameFits(const std::wstring&) override { return true; }
  bool SameFile(const std::wstring& one, const std::wstring& other) override { return one == other; }
  // Only the export's files are kept here: nothing is held, made or created.
  HoldResult OpenHeld(const std::wstring&, std::unique_ptr<IHeldFile>& file) override {
    file.reset();
    return HoldResult::Failed;
  }
  bool MakeFolders(const std::wstring&) override { return false; }
  bool CreatePrivate(const std::wstring& path) override { return Exists(path); }
  bool SyncFolder(const std::wstring&) override { return true; }
  Presence Look(const std::wstring& path, bool) override { return Exists(path) ? Presence::Regular : Presence::Absent; }
  std::optional<FileState> State(const std::wstring& path) override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    FileState state;
    state.regular = true;
    state.size = it->second.size();
    return state;
  }
  std::wstring LastErrorText() override { return L""; }

 private:
  class File final : public IOutputFile {
   public:
    File(std::string content, std::size_t piece, std::size_t failAt)
        : m_content(std::move(content)), m_piece(piece), m_failAt(failAt) {}
    bool Write(const char*, std::size_t) override { return false; }
    long long Read(char* data, std::size_t size) override {
      if (m_pos >= m_failAt) return -1;
      std::size_t n = std::min({size, m_piece, m_content.size() - m_pos, m_failAt - m_pos});
      std::copy_n(m_content.data() + m_pos, n, data);
      m_pos += n;
      return static_cast<long long>(n);
    }
    bool Sync() override { return false; }
    bool Close() override { return true; }

   private:
    std::string m_content;
    std::size_t m_piece;
    std::size_t m_failAt;
    std::size_t m_pos = 0;
  };
};

// A window whose message boxes are appended to a file, one line each:
// caption | style in hexadecimal | owned (0 or 1) | text with line feeds shown as "\n".
// Everything else does nothing.
class BoxFileWindow final : public NullWindow {
 public:
  explicit BoxFileWindow(std::string path) : m_path(std::move(path)) {}

  static std::string Line(const std::wstring& caption, unsigned style, bool owned, const std::wstring& text) {
    std::string line;
    AppendUtf8(line, caption);
    char number[32];
    std::snprintf(number, sizeof number, "|%x|%d|", style, owned ? 1 : 0);
    line += number;
    std::string body;
    AppendUtf8(body, text);
    for (char c : body) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    return line;
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> lines;
    std::ifstream in(m_path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style, bool owned) override {
    // Written and closed at once: the process may end right after the box.
    std::ofstream out(m_path, std::ios::binary | std::ios::app);
    out << Line(caption, style, owned, text) << '\n';
    out.close();
    return ResultOk;
  }

 private:
  std::string m_path;
};

// What a download run hands the export and learns from it: the text file, the workbook target
// and whether the workbook was saved.
struct ExportRun {
  std::wstring targetName;
  std::wstring workbookPath;
  int workbookMode = kWorkbookNotSettled;
  bool exportDone = false;
};

// The run's workbook target, settled by the export as the worker asks it before the transfer.
inline void PrepareWorkbookTarget(CMERIDOXDownloadDlg& dialog, ExportRun& run) {
  const WorkbookTarget target = dialog.GetExport().PrepareTarget(run.targetName);
  run.workbookPath = target.path;
  run.workbookMode = target.mode;
}

// The export after a complete transfer, as the worker asks it.
inline void ExportToWorkbook(CMERIDOXDownloadDlg& dialog, ExportRun& run) {
  if (dialog.GetExport().Export(run.targetName, WorkbookTarget{run.workbookPath, run.workbookMode}))
    run.exportDone = true;
}

// An export through a platform's host that is meant to find no spreadsheet program: whether
// the dialog found one all the same, whether the run counted as exported, and the message boxes.
struct ExportOutcome {
  bool detected = false;
  bool exported = false;
  std::vector<MessageBoxCall> boxes;
};
inline ExportOutcome ExportWithoutProgram(IAutomationHost& host) {
  TestRig rig;
  DialogServices services = rig.Services();
  services.automation = &host;
  CMERIDOXDownloadDlg dialog(services);
  ExportOutcome outcome;
  outcome.detected = dialog.DetectExcel();
  ExportRun run;
  run.workbookMode = kWorkbookNew;
  ExportToWorkbook(dialog, run);
  outcome.exported = run.exportDone;
  outcome.boxes = rig.window.MessageBoxes();
  return outcome;
}

}  // namespace tolvarin::test
