// The sample Tolvarin.ini that the Windows packages carry: harmless as it stands, and each of its
// commented-out examples is a working line for its own key once its "#" is removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/Utf8.h"
#include "settings/SiteConfiguration.h"

namespace tolvarin {

void PrintTo(const SiteConfiguration& s, std::ostream* os);  // SiteConfigurationTest.cpp

namespace {

// The sample as the repository keeps it (UTF-8, LF); the packages carry it in Windows-1252
// with CR LF, which changes neither its lines nor their keys.
std::wstring SampleText() {
  std::ifstream file(TOLVARIN_SAMPLE_SITE_FILE, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return Utf8ToWide(bytes.str());
}

TEST(SampleSiteFile, ChangesNothingAsShippedAndFitsWhatTheProgramReads) {
  const std::wstring text = SampleText();
  ASSERT_FALSE(text.empty()) << TOLVARIN_SAMPLE_SITE_FILE;
  EXPECT_EQ(text.back(), L'\n') << "text after the last line break has no effect";
  // Shipped: one byte per character, and a CR before each LF.
  const std::size_t shipped = text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), L'\n'));
  EXPECT_LE(shipped, kSiteFileMaxBytes);
  EXPECT_EQ(ParseSiteConfiguration(text), SiteConfiguration{});
}

TEST(SampleSiteFile, EachKeyHasOneExampleThatSetsItWhenUncommented) {
  struct Key {
    const wchar_t* name;
    std::function<bool(const SiteConfiguration&)> isSet;
  };
  const Key keys[] = {
      {L"searchAndConnectOnStartup", [](const SiteConfiguration& s) { return s.autoConnect && s.locks.autoConnect; }},
      {L"automaticDownload", [](const SiteConfiguration& s) { return s.autoDownload && s.locks.autoDownload; }},
      {L"appendDataInFile", [](const SiteConfiguration& s) { return s.appendDataInFile && s.locks.append; }},
      {L"exportToExcel", [](const SiteConfiguration& s) { return s.saveAs && s.locks.exportMode; }},
      {L"deleteMERIDOXData", [](const SiteConfiguration& s) { return s.deleteMemory && s.locks.deleteData; }},
      {L"addDateAndTime", [](const SiteConfiguration& s) { return s.addDateTime && s.locks.dateTime; }},
      {L"fixedCOMPort", [](const SiteConfiguration& s) { return s.selectedCOMPort > 0 && s.locks.port; }},
      {L"saveInFile", [](const SiteConfiguration& s) { return s.fileName && !s.fileName->empty() && s.locks.fileName; }},
      {L"disableUI", [](const SiteConfiguration& s) { return s.locks.disableUI; }},
  };
  const std::wstring text = SampleText();
  for (const Key& key : keys) {
    SCOPED_TRACE(testing::Message() << key.name);
    const std::wstring example = L"\n#" + std::wstring(key.name) + L"=";
    const std::size_t at = text.find(example);
    ASSERT_NE(at, std::wstring::npos) << "no example line";
    EXPECT_EQ(text.find(example, at + 1), std::wstring::npos) << "more than one example line";

    std::wstring uncommented = text;
    uncommented.erase(at + 1, 1);
    const SiteConfiguration applied = ParseSiteConfiguration(uncommented);
    EXPECT_TRUE(key.isSet(applied)) << testing::PrintToString(applied);
    // The line is taken for its own key, and the rest of the file still sets nothing.
    const std::size_t end = uncommented.find(L'\n', at + 1);
    EXPECT_EQ(applied, ParseSiteConfiguration(uncommented.substr(at + 1, end - at)));
  }
}

}  // namespace
}  // namespace tolvarin
