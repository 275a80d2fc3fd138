// An in-process automation server with the few spreadsheet members the workbook export uses:
// Application (Visible, Workbooks, ActiveSheet, Quit), Workbooks (Add), Worksheet (Range,
// SaveAs) and Range (Value, NumberFormat). It collects the cells of one Excel 97-2003 sized
// worksheet as text and hands them to a saver at SaveAs. The Linux backend runs on it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/Automation.h"

namespace tolvarin {

// The cells of a worksheet: rows[r - 1][c - 1] is the UTF-8 text of the cell in row r and
// column c; an empty text is an empty cell. Every cell holds text, never a number or a formula.
struct SheetCells {
  std::vector<std::vector<std::string>> rows;

  std::size_t CellCount() const;
  // Columns up to the last cell that holds text.
  int UsedColumns() const;
};

// Writes the sheet to the workbook file at path; a failure code reports why it could not.
using SheetSaver = std::function<HResult(const SheetCells& sheet, const std::wstring& path)>;

// A new application object of the server.
std::shared_ptr<IAutomationObject> CreateSheetServer(SheetSaver saver);

// The row and column span of a reference such as "A3:E3" or "B7" (letters in either case,
// '$' allowed), within the worksheet's rows and columns. False when it is no such reference.
struct CellSpan {
  int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
};
bool ParseCellSpan(const std::wstring& reference, CellSpan& span);

}  // namespace tolvarin
