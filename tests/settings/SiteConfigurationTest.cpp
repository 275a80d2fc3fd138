// The site configuration file's lines, keys and values.
#include <gtest/gtest.h>

#include "common/Text.h"
#include "settings/SiteConfiguration.h"

namespace tolvarin {

// gtest finds this overload by argument-dependent lookup in namespace tolvarin and uses it to
// print a SiteConfiguration in failure messages. File names are shown only by their length. The
// nine lock flags are streamed one after another, so they show as a run of digits in the order
// disableUI, fileName, port, dateTime, deleteData, exportMode, autoConnect, autoDownload, append.
void PrintTo(const SiteConfiguration& s, std::ostream* os) {
  // An unset optional prints as "-", so a missing value can be told apart from a 0 in the message.
  auto number = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("-"); };
  *os << "{autoConnect " << number(s.autoConnect) << ", autoDownload " << number(s.autoDownload)
      << ", append " << number(s.appendDataInFile) << ", saveAs " << number(s.saveAs) << ", deleteMemory "
      << number(s.deleteMemory) << ", addDateTime " << number(s.addDateTime) << ", port " << number(s.selectedCOMPort)
      << ", fileName " << (s.fileName ? "set(" + std::to_string(s.fileName->size()) + ")" : "-") << ", traceFile "
      << (s.traceFile ? "set(" + std::to_string(s.traceFile->size()) + ")" : "-") << ", locks "
      << s.locks.disableUI << s.locks.fileName << s.locks.port << s.locks.dateTime << s.locks.deleteData << s.locks.exportMode
      << s.locks.autoConnect << s.locks.autoDownload << s.locks.append << "}";
}

namespace {

// A literal's bytes, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N includes the literal's terminating NUL, so N - 1 keeps every written byte, embedded NULs
  // included. For example, Bytes("a\0b") has three bytes, where the std::string(const char*)
  // constructor would stop after one.
  return std::string(text, N - 1);
}

// What the dialog does with the file's bytes, with a Western single-byte code page.
SiteConfiguration FromFile(std::string_view bytes) {
  // Runs the dialog's three steps in order: the raw bytes are cut by SiteFileContent, then
  // widened, then parsed. Tests therefore exercise the cut and the parser together.
  return ParseSiteConfiguration(WidenBytes(std::string(SiteFileContent(bytes))));
}

// Builds the expected result of a file whose only effective line is automaticDownload: the given
// value, its lock set, and every other field at its default.
SiteConfiguration AutoDownload(int value) {
  SiteConfiguration s;
  s.autoDownload = value;
  s.locks.autoDownload = true;
  return s;
}

// One file and the configuration it must parse to. `what` labels the case in the failure output.
struct Case {
  const char* what;
  std::string file;
  SiteConfiguration expected;
};

void Check(const std::vector<Case>& cases) {
  // EXPECT_EQ does not stop the loop, so every case runs and each failure is reported under its
  // own label.
  for (const Case& c : cases) EXPECT_EQ(FromFile(c.file), c.expected) << c.what;
}

TEST(SiteConfiguration, EveryKeySetsItsValueAndLock) {
  // With every key set to yes, saveAs comes out as 2, the port is taken from its number with the
  // blanks around it dropped, and the path loses its leading blank and tab and its trailing blank.
  // traceFile stays unset because no traceFile line appears, and every lock is set.
  SiteConfiguration yes{.autoConnect = 1, .autoDownload = 1, .appendDataInFile = 1, .saveAs = 2,
                        .deleteMemory = 1, .addDateTime = 1, .selectedCOMPort = 4, .fileName = L"/data/out.txt",
                        .traceFile = std::nullopt,
                        .locks = {true, true, true, true, true, true, true, true, true}};
  SiteConfiguration no = yes;
  // The second file spells each yes/no value some other way ("Yes", empty, "1", "YES", "true", "y
  // e s"). Each of those fields therefore becomes 0 while its lock, copied from `yes`, stays set.
  // saveAs is the exception and maps to 1.
  no.autoConnect = no.autoDownload = no.appendDataInFile = no.deleteMemory = no.addDateTime = 0;
  no.saveAs = 1;
  // disableUI=no leaves its lock false, unlike the other keys, where any value sets the lock.
  no.locks.disableUI = false;
  Check({
      {"all yes",
       "searchAndConnectOnStartup=yes\r\nautomaticDownload=yes\r\nappendDataInFile=yes\r\nexportToExcel=yes\r\n"
       "deleteMERIDOXData=yes\r\naddDateAndTime=yes\r\nfixedCOMPort= 4 \r\nsaveInFile= \t/data/out.txt \r\n"
       "disableUI=yes\r\n",
       yes},
      {"every other value is no",
       "searchAndConnectOnStartup=Yes\nautomaticDownload=\nappendDataInFile=1\nexportToExcel=YES\n"
       "deleteMERIDOXData=true\naddDateAndTime=y e s\nfixedCOMPort=4\nsaveInFile=/data/out.txt\ndisableUI=no\n",
       no},
  });
}

TEST(SiteConfiguration, TheTraceFileIsNamedWithoutALock) {
  SiteConfiguration trace;
  // traceFile sets only the path; the expected configuration has every lock left at its default.
  trace.traceFile = L"/var/log/meridox.log";
  SiteConfiguration empty;
  // "traceFile=" with nothing after it gives a present but empty path, not an unset one.
  empty.traceFile = L"";
  SiteConfiguration saveInFile;
  saveInFile.fileName = L"/srv/saveInFile/t.log";
  // The path contains the text saveInFile, so the line is read as that key: the trimmed rest after
  // "=" becomes fileName and its lock is set, while traceFile stays unset.
  saveInFile.locks.fileName = true;
  Check({
      {"a path", "traceFile= /var/log/meridox.log \n", trace},
      {"the later one wins", "traceFile=/tmp/a.log\ntraceFile=/var/log/meridox.log\n", trace},
      {"nothing after =", "traceFile=\n", empty},
      {"a comment", "#traceFile=/var/log/meridox.log\n", SiteConfiguration{}},
      // The keys of the window's settings come first: a trace path naming one belongs to it.
      {"a path naming another key", "traceFile=/srv/saveInFile/t.log\n", saveInFile},
  });
}

TEST(SiteConfiguration, KeysAreFoundAnywhereInTheLineInTableOrder) {
  SiteConfiguration autoConnectOnly;
  autoConnectOnly.autoConnect = 1;
  autoConnectOnly.locks.autoConnect = true;
  // "/home/automaticDownload/x.txt" contains no yes, so the line becomes automaticDownload with
  // value 0. In the second case both names appear, and only the one the parser tries first
  // (searchAndConnectOnStartup) is applied.
  Check({
      {"a path naming an earlier key belongs to that key", "saveInFile=/home/automaticDownload/x.txt\n",
       AutoDownload(0)},
      {"the earlier key wins whatever its position", "addDateAndTime=searchAndConnectOnStartup yes\n",
       autoConnectOnly},
      {"yes anywhere from the first =", "automaticDownload = well, yes please\n", AutoDownload(1)},
      {"yes before the = does not count", "automaticDownloadyes=no\n", AutoDownload(0)},
      {"the names are case-sensitive", "AutomaticDownload=yes\n", {}},
  });
}

TEST(SiteConfiguration, OnlyLinesWithAnInnerEqualsSignAndNoLeadingHashCount) {
  // Only "#" as the very first byte makes a comment, so a leading blank turns the line back into a
  // setting. Any run of \r and \n bytes separates lines, and the trailing text without a break is
  // not read, which is why appendDataInFile=yes has no effect there.
  Check({
      {"a comment", "#automaticDownload=yes\n", {}},
      {"a blank before # is no comment", " #automaticDownload=yes\n", AutoDownload(1)},
      {"= as the first character", "=automaticDownload yes\n", {}},
      {"no = at all", "automaticDownload yes\n", {}},
      {"runs of breaks separate lines", "\r\n\r\n\n\rautomaticDownload=no\r\r\n\n", AutoDownload(0)},
      {"the text after the last break is no line", "automaticDownload=no\nappendDataInFile=yes", AutoDownload(0)},
      {"an empty file", "", {}},
  });
}

TEST(SiteConfiguration, OnlyTheBytesBeforeTheFirstNulAndWithinTheFirst4096Count) {
  // The second line ends exactly with byte 4096; the third straddles the cut; the fourth lies
  // beyond it.
  std::string file = "automaticDownload=no\n";
  // The first line is 21 bytes and this one 18. The filler is 4096 - 21 - 18 - 1 = 4056 '#' bytes,
  // plus its own "\n", so 21 + 4057 + 18 = 4096 exactly.
  const std::string second = "addDateAndTime=no\n";
  file += std::string(4096 - file.size() - second.size() - 1, '#') + "\n" + second;
  // ASSERT stops the test if the layout above no longer adds up to the cut, since the expectation
  // depends on it.
  ASSERT_EQ(file.size(), 4096u);
  // Both lines added here start at byte 4096 or later, so the expected `cut` contains neither
  // appendDataInFile nor deleteMERIDOXData.
  file += "appendDataInFile=yes\ndeleteMERIDOXData=no\n";
  SiteConfiguration cut = AutoDownload(0);
  cut.addDateTime = 0;
  cut.locks.dateTime = true;

  // The 0xFF 0xFE byte order mark is followed by each character and a zero byte. The first NUL
  // therefore comes at the fourth byte, leaving no key to find.
  std::string utf16("\xFF\xFE", 2);
  for (char c : std::string("automaticDownload=no\r\n")) utf16 += std::string{c, '\0'};

  Check({
      {"the 4096-byte cut", file, cut},
      {"a NUL ends the text", Bytes("automaticDownload=no\n\0appendDataInFile=yes\n"), AutoDownload(0)},
      {"a NUL as the first byte", Bytes("\0automaticDownload=no\n"), {}},
      {"a UTF-16 file", utf16, {}},
  });
  // Checks the cut on its own: 5000 bytes with no NUL are trimmed to kSiteFileMaxBytes, and a
  // leading NUL gives empty content.
  EXPECT_EQ(SiteFileContent(std::string(5000, 'x')).size(), kSiteFileMaxBytes);
  EXPECT_TRUE(SiteFileContent(Bytes("\0x")).empty());
}

TEST(SiteConfiguration, FixedPortTakesNoOrANumber) {
  auto port = [](std::optional<int> value, bool locked) {
    SiteConfiguration s;
    s.selectedCOMPort = value;
    s.locks.port = locked;
    return s;
  };
  // "none" leaves both the value and the lock unset. "COM3" has no leading digits, so it parses as
  // 0 and locks. A negative number is stored without setting the lock but does not clear one set
  // earlier. A later "no" clears the lock and keeps the earlier port.
  Check({
      {"none counts as no", "fixedCOMPort=none\n", port(std::nullopt, false)},
      {"COM3 has no leading digits", "fixedCOMPort=COM3\n", port(0, true)},
      {"-1 is taken without a lock", "fixedCOMPort=-1\n", port(-1, false)},
      {"blanks around the number", "fixedCOMPort= \t7 \n", port(7, true)},
      {"a later negative port keeps the lock", "fixedCOMPort=3\nfixedCOMPort=-1\n", port(-1, true)},
      {"a later no clears the lock, the port stays", "fixedCOMPort=3\nfixedCOMPort=no\n", port(3, false)},
      {"a later number locks again", "fixedCOMPort=no\nfixedCOMPort=5\n", port(5, true)},
  });
}

TEST(SiteConfiguration, SaveInFileTakesTheTrimmedRest) {
  auto file = [](std::wstring name) {
    SiteConfiguration s;
    s.fileName = std::move(name);
    s.locks.fileName = true;
    return s;
  };
  // The name is everything after the first "=", trimmed of blanks and tabs, so later "=" signs
  // stay in the path. An empty result is still stored and still locks the field.
  Check({
      {"an empty name is taken and locked", "saveInFile=\n", file(L"")},
      {"blanks only", "saveInFile=  \t\n", file(L"")},
      {"everything after the first =", "saveInFile = C:\\a=b\\c.txt \n", file(L"C:\\a=b\\c.txt")},
  });
}

TEST(SiteConfiguration, RepeatedKeysApplyInFileOrderWhileLocksStay) {
  SiteConfiguration disabled;
  disabled.locks.disableUI = true;
  // A repeated key replaces the earlier value. disableUI's lock, once set by yes, is not cleared
  // by a later no.
  Check({
      {"the later value wins", "automaticDownload=yes\nautomaticDownload=no\n", AutoDownload(0)},
      {"disableUI yes then no stays on", "disableUI=yes\ndisableUI=no\n", disabled},
      {"disableUI no alone", "disableUI=no\n", {}},
  });
}

}  // namespace
}  // namespace tolvarin
