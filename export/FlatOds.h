// A worksheet as a flat OpenDocument spreadsheet (.fods): one XML file in which every cell is
// typed as a string, so that a converter keeps each text as it is (leading zeros, a leading
// '=', blanks). LibreOffice turns it into the Excel 97-2003 workbook.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "export/SheetServer.h"

namespace tolvarin {

// Receives the document piece by piece; false when a piece cannot be written.
using DocumentSink = std::function<bool(std::string_view piece)>;

// Streams the document of sheet to sink. False when the sink failed.
bool WriteFlatOds(const SheetCells& sheet, const DocumentSink& sink);

// UTF-8 text escaped for a double-quoted XML attribute, the form in which a cell's string
// keeps every blank, tab and carriage return. Control characters that XML 1.0 cannot carry at
// all become the matching visible symbol of the Control Pictures block (U+2400 + code), so
// that a stray control byte shows in its cell instead of breaking the whole file.
void AppendXmlAttribute(std::string& out, std::string_view utf8);

}  // namespace tolvarin
