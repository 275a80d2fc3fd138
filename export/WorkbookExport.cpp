// Spreadsheet detection, the workbook target and the workbook export.
#include "export/WorkbookExport.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "export/AutoWrap.h"
#include "export/Automation.h"
#include "export/TextRows.h"
#include "files/FileSystem.h"
#include "res/resource.h"
#include "ui/Window.h"

namespace tolvarin {
namespace {

// The caption of the program's own message boxes.
constexpr const wchar_t* kCaption = L"Tolvarin";

// What did not fit into the worksheet.
struct LeftOut {
  unsigned long long rows = 0;       // lines after the sheet's last row
  unsigned long long fields = 0;     // fields after the sheet's last column
  unsigned long long shortened = 0;  // fields longer than a cell holds
  bool Any() const { return rows || fields || shortened; }
};

std::wstring LeftOutMessage(const LeftOut& left, const std::wstring& textFile) {
  std::wstring text = L"Die Textdatei passt nicht ganz in ein Excel-Arbeitsblatt (h\u00f6chstens " +
                      std::to_wstring(kSheetRows) + L" Zeilen und " + std::to_wstring(kSheetColumns) +
                      L" Spalten).\n";
  if (left.rows) {
    text += L"Nicht exportierte Zeilen nach Zeile " + std::to_wstring(kSheetRows) + L": " +
            std::to_wstring(left.rows) + L"\n";
  }
  if (left.fields) {
    text += L"Nicht exportierte Felder nach Spalte " + std::to_wstring(kSheetColumns) + L": " +
            std::to_wstring(left.fields) + L"\n";
  }
  if (left.shortened) {
    text += L"Gek\u00fcrzte Felder (mehr als " + std::to_wstring(kCellTextLimit) + L" Zeichen): " +
            std::to_wstring(left.shortened) + L"\n";
  }
  text += L"Die Textdatei \"" + textFile + L"\" enth\u00e4lt alle Daten.";
  return text;
}

// Fills the sheet from the text file, one row per line, and saves the workbook. True when the
// workbook was saved. Every automation object of the export lives and dies in here.
class WorkbookWriter {
 public:
  WorkbookWriter(IWindow& window, IAutomationObject& application) : m_window(window), m_app(application) {}

  bool Run(IFileSystem& files, const std::wstring& textFile, const std::wstring& workbookPath, LeftOut& left) {
    AutoWrap(m_window, DispatchPropertyPut, nullptr, &m_app, L"Visible", 1, Variant(0));
    auto books = Get(&m_app, L"Workbooks");
    // "Add" read as a property: the collection hands out the new, now active, workbook.
    auto book = Get(books.get(), L"Add");
    auto sheet = Get(&m_app, L"ActiveSheet");

    bool saved = false;
    if (std::unique_ptr<IOutputFile> file = files.OpenRead(textFile)) {
      LineReader reader(*file);
      std::string line;
      int row = 0;
      while (reader.Next(line)) {
        if (row == kSheetRows) {
          ++left.rows;  // counted, so that the user learns how much stayed out
          continue;
        }
        WriteRow(*sheet, ++row, line, left);
      }
      file->Close();
      // A file that could not be read to its end gives no workbook rather than a partial one.
      if (!reader.Failed()) {
        Variant result;
        AutoWrap(m_window, DispatchMethod, &result, sheet.get(), L"SaveAs", 1, Variant(workbookPath));
        saved = true;
      }
    }
    AutoWrap(m_window, DispatchMethod, nullptr, &m_app, L"Quit", 0);
    // Released in this order: worksheet, workbook, collection (the application is the caller's).
    sheet.reset();
    book.reset();
    books.reset();
    return saved;
  }

 private:
  std::shared_ptr<IAutomationObject> Get(IAutomationObject* object, const wchar_t* name) {
    Variant result;
    AutoWrap(m_window, DispatchPropertyGet, &result, object, name, 0);
    return result.Object();
  }

  void WriteRow(IAutomationObject& sheet, int row, std::string_view line, LeftOut& left) {
    SplitFields(line, m_fields);
    const int n = static_cast<int>(std::min<std::size_t>(m_fields.size(), kSheetColumns));
    left.fields += m_fields.size() - static_cast<std::size_t>(n);

    auto cells = std::make_shared<VariantArray>(1, n);
    for (int j = 1; j <= n; ++j) {
      std::string_view field = m_fields[static_cast<std::size_t>(j - 1)];
      if (field.size() > kCellTextLimit) {
        field = field.substr(0, kCellTextLimit);
        ++left.shortened;
      }
      // Each byte becomes the character with the same code.
      cells->At(1, j) = Variant(WidenBytes(std::string(field)));
    }

    char first[32];
    char last[32];
    MakeCellName(1, row, first);
    MakeCellName(n, row, last);
    std::wstring range = WidenBytes(first) + L":" + WidenBytes(last);

    Variant result;
    AutoWrap(m_window, DispatchPropertyGet, &result, &sheet, L"Range", 1, Variant(std::move(range)));
    std::shared_ptr<IAutomationObject> cellsRange = result.Object();
    result.Clear();
    // Text format first, so that a field such as "=1+1" or "007" stays the text it is.
    AutoWrap(m_window, DispatchPropertyPut, nullptr, cellsRange.get(), L"NumberFormat", 1, Variant(L"@"));
    AutoWrap(m_window, DispatchPropertyPut, nullptr, cellsRange.get(), L"Value", 1, Variant(std::move(cells)));
  }

  IWindow& m_window;
  IAutomationObject& m_app;
  std::vector<std::string_view> m_fields;
};

}  // namespace

WorkbookExport::WorkbookExport(IWindow& window, IFileSystem& files, IAutomationHost* automation)
    : m_window(window), m_files(files), m_automation(automation) {}

bool WorkbookExport::DetectExcel() {
  m_excelInstalled = false;
  if (m_automation) m_excelInstalled = m_automation->DetectExcel();
  return m_excelInstalled;
}

WorkbookTarget WorkbookExport::PrepareTarget(const std::wstring& textFile) {
  WorkbookTarget target;
  std::wstring path = textFile;
  // Cut at the last '.' of the whole path, even when it stands in a folder name.
  if (std::size_t dot = path.rfind(L'.'); dot != std::wstring::npos) path.erase(dot);
  path += L".xls";
  for (;;) {
    if (!m_files.Exists(path)) {
      target.mode = kWorkbookNew;
      break;
    }
    int answer = m_window.MessageBox(L"Excel Datei:\n\"" + path + L"\"\n\u00fcberschreiben?", kCaption,
                                     MsgYesNo | MsgIconQuestion, true);
    if (answer == ResultYes) {
      target.mode = kWorkbookReplace;
      break;
    }
    std::wstring chosen;
    if (!m_window.SaveFileDialog(L"Excel Dateien (*.xls)|*.xls||", chosen)) {
      target.mode = kWorkbookGivenUp;
      break;
    }
    path = AddExtensionIfMissing(chosen, L".xls");
  }
  target.path = path;
  return target;
}

bool WorkbookExport::Export(const std::wstring& textFile, const WorkbookTarget& target) {
  if (!WorkbookTargetSettled(target.mode)) return false;
  if (!m_automation) return false;  // without automation (a test's dialog) nothing is exported
  if (!m_excelInstalled) {
    m_window.MessageBox(m_automation->MissingProgramText(), kCaption, MsgOk | MsgIconWarning, true);
    return false;
  }
  m_window.SetText(IDC_STATUS, L" Export nach Excel! Bitte warten.");

  if (target.mode == kWorkbookReplace && m_files.Exists(target.path) && !m_files.Remove(target.path)) {
    // The old workbook is held open or read-only: no new one can take its place.
    m_window.MessageBox(L"Excel Datei:\n\"" + target.path +
                            L"\"\nkann nicht \u00fcberschrieben werden. Bitte schlie\u00dfen Sie die Datei und "
                            L"\u00fcberpr\u00fcfen Sie die Schreibberechtigung.",
                        kCaption, MsgOk | MsgIconWarning, true);
    return false;
  }

  IAutomationHost& host = *m_automation;
  host.InitializeThread();
  ClassId excelClass;
  std::shared_ptr<IAutomationObject> application;
  LeftOut left;
  bool saved = false;
  if (host.ClassFromProgId(L"Excel.Application", &excelClass) < 0) {
    m_window.MessageBox(L"CLSIDFromProgID() failed", L"Error", MsgIconError | MsgSetForeground, false);
  } else if (host.CreateInstance(excelClass, &application) < 0 || !application) {
    m_window.MessageBox(L"Excel not registered properly", L"Error", MsgIconError | MsgSetForeground, false);
  } else {
    WorkbookWriter writer(m_window, *application);
    saved = writer.Run(m_files, textFile, target.path, left);
  }
  application.reset();
  host.UninitializeThread();

  if (saved && left.Any()) {
    m_window.MessageBox(LeftOutMessage(left, textFile), kCaption, MsgOk | MsgIconWarning, true);
  }
  return saved;
}

}  // namespace tolvarin
