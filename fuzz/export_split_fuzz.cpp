// Arbitrary text files through the export's reading side: lines, fields, cell names and the
// escaping of cell texts for the flat OpenDocument file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/Utf8.h"
#include "files/FileSystem.h"
#include "export/AutoWrap.h"
#include "export/FlatOds.h"
#include "export/SheetServer.h"
#include "export/TextRows.h"

namespace {

// The input as a file that hands out its bytes in pieces of varying size.
class InputFile final : public tolvarin::IOutputFile {
 public:
  InputFile(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Write(const char*, std::size_t) override { return false; }
  long long Read(char* out, std::size_t size) override {
    std::size_t n = std::min({size, m_size - m_pos, 1 + m_pos % 13});
    std::memcpy(out, m_data + m_pos, n);
    m_pos += n;
    return static_cast<long long>(n);
  }
  bool Sync() override { return false; }
  bool Close() override { return true; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckCellName(int column, int row) {
  char name[32];
  std::memset(name, 'x', sizeof name);
  tolvarin::MakeCellName(column, row, name);
  std::size_t length = strnlen(name, sizeof name);
  Check(length < sizeof name);
  if (column < 1 || column > tolvarin::kMaxNamedColumn) {
    Check(length == 0);
    return;
  }
  std::size_t letters = 0;
  while (letters < length && name[letters] >= 'A' && name[letters] <= 'Z') ++letters;
  Check(letters >= 1 && letters <= 3);
  Check(std::atoll(name + letters) == row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputFile file(data, size);
  tolvarin::LineReader reader(file);
  std::vector<std::string_view> fields;
  std::size_t consumed = 0;
  for (std::string line; reader.Next(line);) {
    Check(line.find('\n') == std::string::npos);
    tolvarin::SplitFields(line, fields);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) joined += ';';
      joined += fields[i];
    }
    Check(joined == line);
    consumed += line.size();

    // Each byte as the character of its code, then escaped: nothing that could break the XML.
    std::wstring text;
    for (unsigned char c : line) text += static_cast<wchar_t>(c);
    std::string utf8;
    tolvarin::AppendUtf8(utf8, text, tolvarin::Utf8For::Xml);
    std::string attribute;
    tolvarin::AppendXmlAttribute(attribute, utf8);
    for (unsigned char c : attribute) Check(c >= 0x20 && c != '<' && c != '>' && c != '"');
  }
  Check(!reader.Failed());
  Check(consumed <= size);

  if (size >= 8) {
    std::int32_t column;
    std::int32_t row;
    std::memcpy(&column, data, 4);
    std::memcpy(&row, data + 4, 4);
    CheckCellName(column, row);
    CheckCellName(column % 20000, row);
  }
  return 0;
}
