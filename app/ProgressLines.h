#pragma once
// The station mode's lines for a log rather than a person: of the transfer's progress texts
// (" Download (n/N)") only the first, one at each further tenth of the records and the last pass;
// every other line passes as it is. A download of 5,000 records then writes a dozen lines into
// the system journal, not 5,000.
#include <functional>
#include <string>

namespace tolvarin {

class ProgressLines {
 public:
  using LineOutput = std::function<void(const std::string& line)>;
  explicit ProgressLines(LineOutput output) : m_output(std::move(output)) {}

  void operator()(const std::string& line);

 private:
  LineOutput m_output;
  long m_total = -1;  // the record count of the progress being thinned; -1 before the first
  long m_tenth = -1;  // the last tenth of it that passed
};

}  // namespace tolvarin
