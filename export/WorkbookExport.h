// The workbook export: whether a spreadsheet program is there, the workbook beside the text file
// (with the overwrite question and the save dialog), and the export itself. It shows its own
// boxes and status text in the window it is given.
#pragma once

#include <string>

namespace tolvarin {

class IAutomationHost;
class IFileSystem;
class IWindow;

// The values of WorkbookTarget::mode.
constexpr int kWorkbookNotSettled = 0;
constexpr int kWorkbookNew = 1;       // no file there
constexpr int kWorkbookReplace = 2;   // replaces the file there (the user agreed)
constexpr int kWorkbookGivenUp = -1;  // the user cancelled the save dialog

// Whether a workbook goes to the target's path.
constexpr bool WorkbookTargetSettled(int mode) { return mode == kWorkbookNew || mode == kWorkbookReplace; }

// Where the workbook goes.
struct WorkbookTarget {
  std::wstring path;
  int mode = kWorkbookNotSettled;
};

class WorkbookExport {
 public:
  // automation null: nothing is detected or exported (a test's dialog).
  WorkbookExport(IWindow& window, IFileSystem& files, IAutomationHost* automation);

  bool DetectExcel();
  bool ExcelInstalled() const { return m_excelInstalled; }
  // As an earlier detection found it.
  void SetExcelInstalled(bool installed) { m_excelInstalled = installed; }

  // The workbook named after the text file, ".xls" in place of its extension; a file there is
  // replaced only when the user agrees, else the save dialog names another.
  WorkbookTarget PrepareTarget(const std::wstring& textFile);
  // Fills the workbook from the text file and saves it; true when it was saved.
  bool Export(const std::wstring& textFile, const WorkbookTarget& target);

 private:
  IWindow& m_window;
  IFileSystem& m_files;
  IAutomationHost* m_automation;
  bool m_excelInstalled = false;
};

}  // namespace tolvarin
