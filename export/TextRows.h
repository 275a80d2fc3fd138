// The output text file as rows of cells: its lines, and each line's ';'-separated fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarin {

class IOutputFile;

// What an Excel 97-2003 worksheet holds: rows, columns, and characters in one cell.
inline constexpr int kSheetRows = 65536;
inline constexpr int kSheetColumns = 256;
inline constexpr std::size_t kCellTextLimit = 32767;

// The fields of a line, split at every ';': k separators give k + 1 fields, so a ';' at the end
// gives a last, empty field and an empty line one empty field. The views point into line.
void SplitFields(std::string_view line, std::vector<std::string_view>& fields);

// Reads a file line by line. A line ends at LF; a CR just before the LF is not part of it.
// Bytes after the last LF form a last line.
class LineReader {
 public:
  explicit LineReader(IOutputFile& file) : m_file(file), m_buffer(64 * 1024) {}
  // The next line, without its line end; false at the end of the file or after a read failure.
  bool Next(std::string& line);
  bool Failed() const { return m_failed; }

 private:
  IOutputFile& m_file;
  std::vector<char> m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_end = 0;
  bool m_atEnd = false;
  bool m_failed = false;
};

}  // namespace tolvarin
