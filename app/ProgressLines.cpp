#include "app/ProgressLines.h"

#include <cstdio>

namespace tolvarin {

void ProgressLines::operator()(const std::string& line) {
  long done = 0;
  long total = 0;
  int used = 0;
  static const std::string kStart = " Download (";
  const bool progress = line.compare(0, kStart.size(), kStart) == 0 &&
                        std::sscanf(line.c_str() + kStart.size(), "%ld/%ld)%n", &done, &total, &used) == 2 &&
                        kStart.size() + static_cast<std::size_t>(used) == line.size() && total > 0 && done >= 0;
  if (!progress) {
    // Any other text ends a transfer's progress: the next one shows its first line again.
    m_total = -1;
    m_output(line);
    return;
  }
  const long tenth = done >= total ? 10 : done * 10 / total;
  if (total != m_total || tenth != m_tenth) {
    m_total = total;
    m_tenth = tenth;
    m_output(line);
  }
}

}  // namespace tolvarin
