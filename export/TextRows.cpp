/*
 * Splits a line into its ';' fields and reads a file line by line through a 64 KiB buffer that
 * Next refills whenever it is used up. A line may span several refills, and a read failure sticks,
 * so every later Next returns false.
 */
#include "export/TextRows.h"

#include <cstring>

#include "files/FileSystem.h"

namespace tolvarin {

void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  for (;;) {
    // For example, "a;;b" yields "a", "", and "b".
    std::size_t separator = line.find(';', start);
    if (separator == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, separator - start));
    start = separator + 1;
  }
}

bool LineReader::Next(std::string& line) {
  line.clear();
  if (m_failed) return false;
  bool any = false;
  for (;;) {
    if (m_pos == m_end) {
      // At the end of the file, return true only when bytes without a final LF were gathered.
      if (m_atEnd) return any;
      long long got = m_file.Read(m_buffer.data(), m_buffer.size());
      if (got < 0) {
        m_failed = true;
        return false;
      }
      if (got == 0) {
        m_atEnd = true;
        return any;
      }
      m_pos = 0;
      m_end = static_cast<std::size_t>(got);
    }
    const char* begin = m_buffer.data() + m_pos;
    const void* lf = std::memchr(begin, '\n', m_end - m_pos);
    if (!lf) {
      line.append(begin, m_end - m_pos);
      m_pos = m_end;
      any = true;
      continue;
    }
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    line.append(begin, length);
    m_pos += length + 1;
    // The CR is dropped only after the chunks are joined, so a CR at the end of one buffer
    // followed by an LF in the next is still removed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
}

}  // namespace tolvarin
