// The Linux backend: finding LibreOffice, running it, and a real workbook read back with xlrd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Utf8.h"
#include "export/LibreOffice_posix.h"
#include "export/TextRows.h"
#include "tests/export/ExportFixtures.h"
#include "tests/fakes/Fakes.h"

namespace tolvarin {
namespace {

using test::ExportRun;
using test::ExportToWorkbook;

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tolvarin-lo-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteProgram(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

SheetCells OneCell(const std::string& text) {
  SheetCells sheet;
  sheet.rows = {{text}};
  return sheet;
}

TEST(FindLibreOffice, TakesAnExecutableSofficeFromAnAbsolutePathFolder) {
  TempFolder good;
  TempFolder notExecutable;
  WriteProgram(good / "soffice", "exit 0\n");
  std::ofstream(notExecutable / "soffice") << "x";
  EXPECT_EQ(FindLibreOffice("relative:" + notExecutable.Path() + ":" + good.Path()), good / "soffice");
  // Without one on the path, only the installation's own place counts.
  std::string fallback = FindLibreOffice(notExecutable.Path() + "::relative");
  EXPECT_TRUE(fallback.empty() || fallback == "/usr/lib/libreoffice/program/soffice") << fallback;
}

class LibreOfficeRunTest : public ::testing::Test {
 protected:
  // A stand-in for soffice that records its arguments and copies the sheet file into the
  // output folder under the name LibreOffice would give the workbook.
  void UseCopyingProgram() {
    WriteProgram(bin / "soffice",
                 "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                 "prev=; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; done\n"
                 "cp \"$last\" \"$out/$(basename \"$last\" .fods).xls\"\n");
  }
  LibreOfficeOptions Options() {
    LibreOfficeOptions options;
    options.program = bin / "soffice";
    options.tempRoot = scratch.Path();
    return options;
  }
  bool ScratchIsEmpty() const { return fs::is_empty(scratch.Path()); }

  TempFolder bin;
  TempFolder scratch;
  TempFolder target;
};

TEST_F(LibreOfficeRunTest, ConvertsInAPrivateFolderAndReplacesTheTarget) {
  UseCopyingProgram();
  // The private folder on the target's file system (a rename) and, where there is one, on
  // another (a copy beside the target, renamed over it).
  std::vector<std::string> roots = {scratch.Path()};
  struct stat shm {};
  struct stat here {};
  if (::stat("/dev/shm", &shm) == 0 && ::stat(target.Path().c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    roots.push_back("/dev/shm");
  }
  for (const std::string& root : roots) {
    const std::string book = target / "scan.xls";
    std::ofstream(book) << "old workbook";
    ::chmod(book.c_str(), 0600);
    LibreOfficeOptions options = Options();
    options.tempRoot = root;
    ASSERT_EQ(SaveWithLibreOffice(OneCell("=1+1 & \"x\""), Utf8ToWide(book), options), hr::Ok) << root;

    std::string sheet = ReadFile(book);
    EXPECT_NE(sheet.find("office:value-type=\"string\" office:string-value=\"=1+1 &amp; &quot;x&quot;\""),
              std::string::npos);
    // The new workbook has the mode of a file LibreOffice creates, not that of a private one.
    struct stat info {};
    ASSERT_EQ(::stat(book.c_str(), &info), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask) << root;
    std::vector<std::string> args;
    std::istringstream lines(ReadFile(bin / "args.txt"));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "--headless");
    EXPECT_EQ(args[1], "--norestore");
    EXPECT_EQ(args[2].rfind("-env:UserInstallation=file://" + root + "/tolvarin-export-", 0), 0u) << args[2];
    EXPECT_EQ(args[3], "--convert-to");
    EXPECT_EQ(args[4], "xls:MS Excel 97");
    EXPECT_EQ(args[5], "--outdir");
    EXPECT_EQ(args[7].substr(args[7].size() - 14), "/Tabelle1.fods");
    EXPECT_FALSE(fs::exists(fs::path(args[7]).parent_path())) << "the private folder is removed";
    EXPECT_EQ(std::distance(fs::directory_iterator(target.Path()), fs::directory_iterator()), 1) << "no copy left";
  }
  EXPECT_TRUE(ScratchIsEmpty());
}

TEST_F(LibreOfficeRunTest, ReportsEveryFailureAsAFailureCodeAndCleansUp) {
  struct Case {
    std::string program;  // empty: no program at all
    std::string targetFolder;
    HResult code;
  };
  const std::string copying =
      "prev=; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; done\n"
      "cp \"$last\" \"$out/Tabelle1.xls\"\n";
  const Case cases[] = {
      {"", target.Path(), hr::OfficeNotFound},
      {"exit 3\n", target.Path(), hr::OfficeFailed},
      {"kill -9 $$\n", target.Path(), hr::OfficeFailed},
      {"exit 0\n", target.Path(), hr::OfficeNoOutput},
      {copying, target / "missing-folder", hr::MoveFailed},
  };
  for (const Case& c : cases) {
    LibreOfficeOptions options = Options();
    if (c.program.empty()) {
      options.program = bin / "nothing-here";
    } else {
      WriteProgram(bin / "soffice", c.program);
    }
    EXPECT_EQ(SaveWithLibreOffice(OneCell("a"), Utf8ToWide(c.targetFolder + "/out.xls"), options), c.code)
        << c.program;
    EXPECT_FALSE(fs::exists(c.targetFolder + "/out.xls"));
    EXPECT_TRUE(ScratchIsEmpty());
  }
}

TEST_F(LibreOfficeRunTest, EndsAProgramThatOverstaysTogetherWithWhatItStarted) {
  WriteProgram(bin / "soffice", "sleep 60 &\necho $! > \"$(dirname \"$0\")/child.pid\"\nwait\n");
  LibreOfficeOptions options = Options();
  options.timeout = std::chrono::milliseconds(1000);
  EXPECT_EQ(SaveWithLibreOffice(OneCell("a"), Utf8ToWide(target / "out.xls"), options), hr::OfficeTimeout);
  EXPECT_FALSE(fs::exists(target / "out.xls"));
  EXPECT_TRUE(ScratchIsEmpty());
  // The child the program started (if it got that far) is gone, or a zombie of its new parent.
  const std::string pid = ReadFile(bin / "child.pid");
  if (!pid.empty()) {
    pid_t child = static_cast<pid_t>(std::stol(pid));
    std::string state = ReadFile("/proc/" + std::to_string(child) + "/stat");
    EXPECT_TRUE(::kill(child, 0) != 0 || state.find(") Z ") != std::string::npos) << state;
  }
}

// Without LibreOffice the warning names what is missing here, not Excel.
TEST(LibreOfficeWorkbook, WithoutLibreOfficeTheWarningNamesIt) {
  TempFolder folder;
  LibreOfficeOptions options;
  options.program = folder / "soffice";  // never made
  auto automation = CreateLibreOfficeAutomation(options);
  const auto outcome = test::ExportWithoutProgram(*automation);
  EXPECT_FALSE(outcome.detected);
  EXPECT_FALSE(outcome.exported);
  ASSERT_EQ(outcome.boxes.size(), 1u);
  const std::wstring& text = outcome.boxes[0].text;
  EXPECT_EQ(text, automation->MissingProgramText());
  EXPECT_NE(text.find(L"LibreOffice Calc"), std::wstring::npos) << WideToUtf8(text);
}

// The whole road on Linux: the export through the sheet server and the real LibreOffice, then
// the workbook read back with xlrd.
TEST(LibreOfficeWorkbook, EveryCellIsTheFieldAsText) {
  const char* path = std::getenv("PATH");
  if (FindLibreOffice(path ? path : "").empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  if (std::system("/usr/bin/python3 -c 'import xlrd' 2>/dev/null") != 0) GTEST_SKIP() << "python3-xlrd is missing";

  TempFolder folder;
  test::TestRig rig;
  auto files = std::make_unique<test::MemoryFileSystem>();
  // Fields as the device delivers them: leading zeros, formulas, empty fields, 8-bit bytes,
  // blanks, a tab and a control byte.
  const std::vector<std::string> lines = {
      "007;=1+1;;x",
      "1;5",
      "",
      "\xe4\xf6\xfc\xdf;\xff\x80",
      " a  b ;tab\there;ctl\x01z;=cmd|' /C calc'!A0;",
  };
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  files->files[L"/daten/scan.txt"] = text;
  rig.files = std::move(files);
  auto automation = CreateLibreOfficeAutomation({});
  DialogServices services = rig.Services();
  services.automation = automation.get();
  CMERIDOXDownloadDlg dialog(services);
  ASSERT_TRUE(dialog.DetectExcel());
  ExportRun run;
  run.targetName = L"/daten/scan.txt";
  run.workbookPath = Utf8ToWide(folder / "scan.xls");
  run.workbookMode = kWorkbookNew;
  ExportToWorkbook(dialog, run);
  ASSERT_TRUE(run.exportDone);
  ASSERT_TRUE(rig.window.MessageBoxes().empty());

  // One line per cell that holds something: row, column, cell type, hexadecimal UTF-8 value.
  const std::string script =
      "import sys, xlrd\n"
      "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
      "for r in range(s.nrows):\n"
      "  for c in range(s.ncols):\n"
      "    x = s.cell(r, c)\n"
      "    if x.ctype != xlrd.XL_CELL_EMPTY or x.value != '':\n"
      "      print(r, c, x.ctype, str(x.value).encode('utf-8').hex())\n";
  std::ofstream(folder / "read.py") << script;
  std::string command = "/usr/bin/python3 " + (folder / "read.py") + " " + (folder / "scan.xls");
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string got;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) got.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);

  std::string expected;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    std::vector<std::string_view> fields;
    SplitFields(lines[r], fields);
    for (std::size_t c = 0; c < fields.size(); ++c) {
      if (fields[c].empty()) continue;  // an empty field is an empty cell
      std::wstring wide;
      for (unsigned char byte : fields[c]) wide += byte == 0x01 ? L'\u2401' : static_cast<wchar_t>(byte);
      std::string utf8;
      AppendUtf8(utf8, wide, Utf8For::Xml);
      char hex[3];
      std::string hexText;
      for (unsigned char byte : utf8) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        hexText += hex;
      }
      expected += std::to_string(r) + " " + std::to_string(c) + " 1 " + hexText + "\n";
    }
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tolvarin
