/*
 * Streams a worksheet as one flat OpenDocument spreadsheet XML document. WriteFlatOds writes a
 * fixed head and one column declaration sized by UsedColumns, then the rows in order, and hands
 * the buffer to the sink whenever it passes 256 KiB, and once more at the end with the tail. A run
 * of empty rows collapses into one repeated row and is written only when a nonempty row follows
 * it, so trailing empty rows never appear. A run of empty cells inside a row becomes one repeated
 * cell, and trailing empty cells are dropped. Every cell's text goes through AppendXmlAttribute.
 */
#include "export/FlatOds.h"

#include <algorithm>

namespace tolvarin {

void AppendXmlAttribute(std::string& out, std::string_view utf8) {
  // Bytes from 0x80 up pass unchanged, so multibyte UTF-8 sequences are copied whole. Each
  // unchanged run is appended in one call when an escaped byte or the end of the input is reached.
  std::size_t run = 0;  // start of the bytes that pass unchanged
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"') continue;
    out.append(utf8.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Character references survive the normalisation of attribute values.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      // For example, byte 0x1B becomes E2 90 9B, which is U+241B. Every c here is below 0x20, so
      // the third byte stays a valid continuation byte.
      default:  // U+2400 + c in UTF-8
        out += '\xE2';
        out += '\x90';
        out += static_cast<char>(0x80 + c);
        break;
    }
  }
  // Copies the unchanged run after the last escaped byte, or the whole input if nothing was
  // escaped.
  out.append(utf8.data() + run, utf8.size() - run);
}

namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
    "<office:body><office:spreadsheet><table:table table:name=\"Tabelle1\">\n";
constexpr std::string_view kTail = "</table:table></office:spreadsheet></office:body></office:document>\n";
constexpr std::size_t kFlushSize = 256 * 1024;

bool RowIsEmpty(const std::vector<std::string>& row) {
  return std::all_of(row.begin(), row.end(), [](const std::string& cell) { return cell.empty(); });
}

void AppendEmptyCells(std::string& out, std::size_t count) {
  if (count == 1) {
    out += "<table:table-cell/>";
  } else if (count > 1) {
    out += "<table:table-cell table:number-columns-repeated=\"";
    out += std::to_string(count);
    out += "\"/>";
  }
}

}  // namespace

bool WriteFlatOds(const SheetCells& sheet, const DocumentSink& sink) {
  std::string out;
  out.reserve(kFlushSize + 64 * 1024);
  out += kHead;
  out += "<table:table-column table:number-columns-repeated=\"";
  // At least one column is declared, even when the sheet has no nonempty cell.
  out += std::to_string(std::max(sheet.UsedColumns(), 1));
  out += "\"/>\n";

  bool anyRow = false;
  std::size_t emptyRows = 0;  // empty rows not yet written: only needed before a later row
  for (const auto& row : sheet.rows) {
    if (RowIsEmpty(row)) {
      ++emptyRows;
      continue;
    }
    // Empty rows are written only here, before a later nonempty row, so a sheet whose last rows
    // are empty ends at its last nonempty row.
    if (emptyRows > 0) {
      out += "<table:table-row table:number-rows-repeated=\"";
      out += std::to_string(emptyRows);
      // A repeated row still needs one cell to be a valid table row.
      out += "\"><table:table-cell/></table:table-row>\n";
      emptyRows = 0;
    }
    out += "<table:table-row>";
    std::size_t gap = 0;
    for (const std::string& cell : row) {
      if (cell.empty()) {
        ++gap;
        continue;
      }
      // Writes the run of empty cells before this one. For example, the row {"a", "", "", "b"}
      // gives a cell, a cell repeated 2 times, and then a cell.
      AppendEmptyCells(out, gap);
      gap = 0;
      out += "<table:table-cell office:value-type=\"string\" office:string-value=\"";
      AppendXmlAttribute(out, cell);
      out += "\"/>";
    }
    out += "</table:table-row>\n";
    anyRow = true;
    // The buffer is flushed only after a whole row, so every piece ends at a row boundary. When
    // the sink fails, writing stops and nothing more reaches it.
    if (out.size() >= kFlushSize) {
      if (!sink(out)) return false;
      out.clear();
    }
  }
  // A table holds at least one row.
  if (!anyRow) out += "<table:table-row><table:table-cell/></table:table-row>\n";
  out += kTail;
  return sink(out);
}

}  // namespace tolvarin
