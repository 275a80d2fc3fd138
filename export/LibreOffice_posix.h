// The Linux automation backend: the in-process sheet server, whose SaveAs has LibreOffice
// convert the collected cells into an Excel 97-2003 workbook.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "export/Automation.h"
#include "export/SheetServer.h"

namespace tolvarin {

// Why a SaveAs failed; AutoWrap shows the code.
namespace hr {
inline constexpr HResult OfficeNotFound = static_cast<HResult>(0x80040201);   // no LibreOffice program
inline constexpr HResult OfficeNotStarted = static_cast<HResult>(0x80040202); // it could not be started
inline constexpr HResult OfficeTimeout = static_cast<HResult>(0x80040203);    // it did not finish in time
inline constexpr HResult OfficeFailed = static_cast<HResult>(0x80040204);     // it ended with an error
inline constexpr HResult OfficeNoOutput = static_cast<HResult>(0x80040205);   // it wrote no workbook
inline constexpr HResult ScratchFailed = static_cast<HResult>(0x80040206);    // temporary folder or sheet file
inline constexpr HResult MoveFailed = static_cast<HResult>(0x80040207);       // workbook not put in place
}  // namespace hr

struct LibreOfficeOptions {
  // The program to run; empty: found as FindLibreOffice finds it.
  std::string program;
  // Where the private temporary folder is made; empty: $TMPDIR, else /tmp.
  std::string tempRoot;
  // How long the conversion may take; zero: two minutes plus 100 µs per cell.
  std::chrono::milliseconds timeout{0};
};

// The LibreOffice program: "soffice" in a folder of pathVariable (a PATH value), else
// /usr/lib/libreoffice/program/soffice; it must be an executable file. Empty when missing.
std::string FindLibreOffice(const std::string& pathVariable);

// Writes sheet as the Excel 97-2003 workbook path: the cells go into a flat OpenDocument
// file in a private temporary folder, LibreOffice converts it there (with a private profile,
// without a shell, within the timeout), and the result replaces path. The folder is removed.
HResult SaveWithLibreOffice(const SheetCells& sheet, const std::wstring& path, const LibreOfficeOptions& options);

std::unique_ptr<IAutomationHost> CreateLibreOfficeAutomation(LibreOfficeOptions options);

}  // namespace tolvarin
