// The workbook export on Linux against LibreOffice alone: 65,536 lines of five fields go
// through WorkbookExport::Export (sheet server, flat OpenDocument file, LibreOffice, move into
// place), and LibreOffice converts the very same sheet file on its own. Goal: ratio <= 1.3.
//
//   tolvarin_bench_export [--rows N] [--rounds R]
// Exit code 77 when LibreOffice is not installed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/Utf8.h"
#include "export/FlatOds.h"
#include "export/LibreOffice_posix.h"
#include "export/TextRows.h"
#include "tests/export/ExportFixtures.h"
#include "tests/fakes/Fakes.h"

namespace {

using namespace tolvarin;
using tolvarin::test::ExportRun;
using tolvarin::test::ExportToWorkbook;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvarin-export-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// The sheet exactly as the export builds it: one row per line, each byte as its character.
SheetCells SheetOf(const std::vector<std::string>& lines) {
  SheetCells sheet;
  std::vector<std::string_view> fields;
  for (const std::string& line : lines) {
    SplitFields(line, fields);
    auto& row = sheet.rows.emplace_back();
    for (std::string_view field : fields) AppendUtf8(row.emplace_back(), WidenBytes(std::string(field)), Utf8For::Xml);
  }
  return sheet;
}

// The sheet server with a saver that only writes the sheet file: the export's own share of the
// work, without LibreOffice.
class SheetFileOnlyHost final : public IAutomationHost {
 public:
  explicit SheetFileOnlyHost(std::string path) : m_path(std::move(path)) {}
  bool DetectExcel() override { return true; }
  const wchar_t* MissingProgramText() override { return L""; }
  void InitializeThread() override {}
  void UninitializeThread() override {}
  HResult ClassFromProgId(const wchar_t*, ClassId*) override { return hr::Ok; }
  HResult CreateInstance(const ClassId&, std::shared_ptr<IAutomationObject>* object) override {
    *object = CreateSheetServer([this](const SheetCells& sheet, const std::wstring&) {
      std::FILE* file = std::fopen(m_path.c_str(), "wb");
      bool ok = file && WriteFlatOds(sheet, [file](std::string_view piece) {
        return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
      });
      if (file) ok = std::fclose(file) == 0 && ok;
      return ok ? hr::Ok : hr::Fail;
    });
    return hr::Ok;
  }

 private:
  std::string m_path;
};

// Runs ExportToWorkbook on the text with the host; the seconds it took.
double TimeExport(IAutomationHost& host, const std::string& text, const std::wstring& workbook) {
  test::TestRig rig;
  auto files = std::make_unique<test::MemoryFileSystem>();
  files->readPiece = 64 * 1024;
  files->files[L"/daten/scan.txt"] = text;
  rig.files = std::move(files);
  DialogServices services = rig.Services();
  services.automation = &host;
  CMERIDOXDownloadDlg dialog(services);
  dialog.DetectExcel();
  ExportRun run;
  run.targetName = L"/daten/scan.txt";
  run.workbookPath = workbook;
  run.workbookMode = kWorkbookNew;
  auto start = Clock::now();
  ExportToWorkbook(dialog, run);
  double seconds = Seconds(Clock::now() - start);
  if (!run.exportDone) {
    std::puts("tolvarin_bench_export: the export did not save the workbook");
    std::exit(1);
  }
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 65536;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  const char* path = std::getenv("PATH");
  const std::string soffice = FindLibreOffice(path ? path : "");
  if (soffice.empty()) {
    std::puts("tolvarin_bench_export: LibreOffice (soffice) is not installed; skipped");
    return 77;
  }

  // Records as the device delivers them: five fields each.
  std::vector<std::string> lines;
  std::string text;
  char line[160];
  for (int i = 1; i <= rows; ++i) {
    std::snprintf(line, sizeof line, "%05d;2024-03-05 07:08:%02d;Artikel %d;%d;Lager-%d", i, i % 60, i * 7, i % 97,
                  i % 13);
    lines.emplace_back(line);
    text += line;
    text += "\r\n";
  }
  const std::string folder = MakeFolder();
  // The same sheet file that the export hands to LibreOffice, converted by LibreOffice alone.
  const std::string fods = folder + "/Tabelle1.fods";
  {
    std::FILE* file = std::fopen(fods.c_str(), "wb");
    WriteFlatOds(SheetOf(lines), [file](std::string_view piece) {
      return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    });
    std::fclose(file);
  }

  std::vector<double> exportTimes;
  std::vector<double> aloneTimes;
  const std::wstring workbook = std::wstring(folder.begin(), folder.end()) + L"/export.xls";
  for (int round = 1; round <= rounds; ++round) {
    auto automation = CreateLibreOfficeAutomation({});
    const std::string profile = folder + "/profile-" + std::to_string(round);
    const std::string command = "'" + soffice + "' --headless --norestore -env:UserInstallation=file://" + profile +
                                " --convert-to 'xls:MS Excel 97' --outdir '" + folder + "/alone' '" + fods +
                                "' >/dev/null 2>&1";
    auto alone = [&] {
      auto start = Clock::now();
      int status = std::system(command.c_str());
      aloneTimes.push_back(Seconds(Clock::now() - start));
      if (status != 0 || !std::filesystem::exists(folder + "/alone/Tabelle1.xls")) {
        std::puts("tolvarin_bench_export: LibreOffice alone failed");
        std::exit(1);
      }
    };
    // Taking turns at going first, so that neither side profits from the other's warm caches.
    if (round % 2 == 0) alone();
    exportTimes.push_back(TimeExport(*automation, text, workbook));
    if (round % 2 == 1) alone();
    std::printf("round %d: export %.2f s, LibreOffice alone %.2f s, ratio %.3f\n", round, exportTimes.back(),
                aloneTimes.back(), exportTimes.back() / aloneTimes.back());
  }
  SheetFileOnlyHost own(folder + "/own.fods");
  const double ownShare = TimeExport(own, text, L"unused.xls");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::printf("the export's own share (text file to sheet file, without LibreOffice): %.3f s\n", ownShare);

  const double ratio = Median(exportTimes) / Median(aloneTimes);
  std::printf("%d lines x 5 fields: export %.2f s, LibreOffice alone %.2f s (medians of %d); ratio %.3f (goal <= 1.3)\n",
              rows, Median(exportTimes), Median(aloneTimes), rounds, ratio);
  return ratio <= 1.3 ? 0 : 2;
}
