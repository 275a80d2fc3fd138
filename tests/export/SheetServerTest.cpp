// The in-process sheet server and the flat OpenDocument file it hands to LibreOffice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/AutoWrap.h"
#include "export/FlatOds.h"
#include "export/SheetServer.h"
#include "tests/fakes/FakeWindow.h"

namespace tolvarin {
namespace {

// Calls a member directly, to see the code a failing call gives.
HResult Call(IAutomationObject& object, const wchar_t* name, unsigned short callType, std::vector<Variant> args,
             Variant* result = nullptr) {
  // Resolves the name to an id first and returns a failing lookup's code unchanged, so an unknown
  // member reports that code without any Invoke being made; a negative code counts as a failure.
  DispId id = 0;
  HResult code = object.GetIDsOfNames(name, &id);
  if (code < 0) return code;
  // Only a property put names its single argument with DispIdPropertyPut; gets and method calls
  // are sent with no named arguments at all.
  static const DispId kPut[] = {DispIdPropertyPut};
  DispParams params;
  // The parameters point into the storage of args, which lives until this function returns and so
  // outlasts the Invoke call.
  params.args = args.data();
  params.argCount = static_cast<unsigned>(args.size());
  params.allocated = params.argCount;
  if (callType == DispatchPropertyPut) {
    params.namedArgs = kPut;
    params.namedArgCount = 1;
  }
  return object.Invoke(id, callType, params, result);
}

// Builds a 1 x n array addressed from 1, as the range puts expect. An empty text leaves its
// element unset rather than storing an empty text, so Row({L"a", L""}) holds text at (1,1) and
// nothing at (1,2).
std::shared_ptr<VariantArray> Row(std::vector<std::wstring> texts) {
  auto array = std::make_shared<VariantArray>(1, static_cast<int>(texts.size()));
  for (std::size_t j = 0; j < texts.size(); ++j) {
    if (!texts[j].empty()) array->At(1, static_cast<int>(j + 1)) = Variant(texts[j]);
  }
  return array;
}

class SheetServerTest : public ::testing::Test {
 protected:
  SheetServerTest() {
    // The saver records what SaveAs hands over and answers with saveResult, so a test chooses what
    // SaveAs reports by setting saveResult before the call.
    app = CreateSheetServer([this](const SheetCells& cells, const std::wstring& path) {
      saved = cells;
      savedTo = path;
      return saveResult;
    });
    Variant result;
    // Walks the same chain an export uses (hide the application, Workbooks, Add, ActiveSheet) and
    // keeps only the sheet, which every test starts from.
    AutoWrap(window, DispatchPropertyPut, nullptr, app.get(), L"Visible", 1, Variant(0));
    AutoWrap(window, DispatchPropertyGet, &result, app.get(), L"Workbooks", 0);
    auto books = result.Object();
    // Add is fetched as a property get, not called as a method; its result is dropped, and
    // ActiveSheet is read next.
    AutoWrap(window, DispatchPropertyGet, &result, books.get(), L"Add", 0);
    AutoWrap(window, DispatchPropertyGet, &result, app.get(), L"ActiveSheet", 0);
    sheet = result.Object();
  }
  std::shared_ptr<IAutomationObject> RangeOf(const wchar_t* reference) {
    Variant result;
    AutoWrap(window, DispatchPropertyGet, &result, sheet.get(), L"Range", 1, Variant(reference));
    return result.Object();
  }

  test::FakeWindow window;
  std::shared_ptr<IAutomationObject> app;
  std::shared_ptr<IAutomationObject> sheet;
  SheetCells saved;
  std::wstring savedTo;
  // Stays Ok except in the refusal test, where it is changed to check that SaveAs passes the
  // saver's code through.
  HResult saveResult = hr::Ok;
};

TEST_F(SheetServerTest, CollectsRowsAsTextAndHandsThemToTheSaver) {
  auto first = RangeOf(L"A1:C1");
  AutoWrap(window, DispatchPropertyPut, nullptr, first.get(), L"NumberFormat", 1, Variant(L"@"));
  AutoWrap(window, DispatchPropertyPut, nullptr, first.get(), L"Value", 1, Variant(Row({L"007", L"=1+1", L""})));
  // A lower-case reference and a lower-case member name are both accepted; row 2 is never written.
  auto third = RangeOf(L"a3:b3");  // names in either case, rows left out stay empty
  AutoWrap(window, DispatchPropertyPut, nullptr, third.get(), L"value", 1, Variant(Row({L"\u00e4\u00ff", L"\u0080"})));
  Variant result;
  AutoWrap(window, DispatchMethod, &result, sheet.get(), L"SaveAs", 1, Variant(L"/daten/scan.xls"));
  AutoWrap(window, DispatchMethod, nullptr, app.get(), L"Quit", 0);

  EXPECT_EQ(savedTo, L"/daten/scan.xls");
  using Rows = std::vector<std::vector<std::string>>;
  // Texts come back as UTF-8, the never-written row 2 as an empty vector, and the unset third cell
  // of row 1 as an empty string. UsedColumns is 2 because no row holds a non-empty cell beyond
  // column 2.
  EXPECT_EQ(saved.rows, (Rows{{"007", "=1+1", ""}, {}, {"\xC3\xA4\xC3\xBF", "\xC2\x80"}}));
  EXPECT_EQ(saved.UsedColumns(), 2);
}

TEST_F(SheetServerTest, RefusesWhatItCannotDoWithAFailureCode) {
  auto range = RangeOf(L"A1:C1");
  struct Case {
    IAutomationObject* object;
    const wchar_t* member;
    unsigned short callType;
    std::vector<Variant> args;
    HResult code;
  };
  // IW is 9 * 26 + 23 = 257, one column past the limit; A65537 is one row past it and A0 is row
  // zero. Putting two cells into the three-cell range A1:C1 is refused, and so is the number
  // format "0.00".
  const Case cases[] = {
      {sheet.get(), L"Cells", DispatchPropertyGet, {}, hr::UnknownName},
      {sheet.get(), L"Range", DispatchPropertyGet, {Variant(L"A0")}, hr::BadRange},
      {sheet.get(), L"Range", DispatchPropertyGet, {Variant(L"IW1")}, hr::BadRange},       // column 257
      {sheet.get(), L"Range", DispatchPropertyGet, {Variant(L"A65537")}, hr::BadRange},
      {sheet.get(), L"Range", DispatchPropertyGet, {Variant(L"A1:B")}, hr::BadRange},
      {sheet.get(), L"Range", DispatchPropertyGet, {Variant(7)}, hr::TypeMismatch},
      {sheet.get(), L"SaveAs", DispatchPropertyGet, {Variant(L"x.xls")}, hr::MemberNotFound},
      {range.get(), L"Value", DispatchPropertyPut, {Variant(Row({L"a", L"b"}))}, hr::InvalidArg},  // 2 cells for 3
      {range.get(), L"Value", DispatchPropertyPut, {Variant(5)}, hr::TypeMismatch},
      {range.get(), L"NumberFormat", DispatchPropertyPut, {Variant(L"0.00")}, hr::InvalidArg},
      {range.get(), L"Value", DispatchPropertyGet, {}, hr::MemberNotFound},
      {app.get(), L"Visible", DispatchPropertyPut, {}, hr::BadParamCount},
  };
  for (const Case& c : cases) {
    // Each failing case is labelled only by the first character of its member name, narrowed to
    // char.
    EXPECT_EQ(Call(*c.object, c.member, c.callType, c.args), c.code) << std::string(c.member, c.member + 1);
  }
  // Whatever code the saver returns is passed through by SaveAs as it is, so the expectation
  // compares against saveResult itself.
  saveResult = static_cast<HResult>(0x80040204);
  EXPECT_EQ(Call(*sheet, L"SaveAs", DispatchMethod, {Variant(L"x.xls")}), saveResult);
}

TEST(ParseCellSpan, ReadsReferencesWithinTheSheet) {
  CellSpan span;
  // The $ markers of absolute references are accepted and ignored.
  ASSERT_TRUE(ParseCellSpan(L"$B$7", span));
  EXPECT_EQ(span.firstRow, 7);
  EXPECT_EQ(span.firstColumn, 2);
  // Corners given in reverse order are sorted: IV65536:A1 yields rows 1 to 65536, and IV is 9 * 26
  // + 22 = 256.
  ASSERT_TRUE(ParseCellSpan(L"IV65536:A1", span));
  EXPECT_EQ(span.firstRow, 1);
  EXPECT_EQ(span.lastRow, 65536);
  EXPECT_EQ(span.lastColumn, 256);
  // Rejected: nothing at all, a column or a row alone, a four-letter column, a dangling colon, a
  // trailing blank, a sign, and a row number beyond the sheet.
  for (const wchar_t* bad : {L"", L"A", L"7", L"AAAA1", L"A1:", L"A1 ", L"A-1", L"A99999999"}) {
    EXPECT_FALSE(ParseCellSpan(bad, span)) << ::testing::PrintToString(std::wstring(bad));
  }
}

// Escapes &, <, > and ", but not the apostrophe. Tab and CR become character references so that
// XML attribute normalization cannot turn them into blanks. NUL and the other control bytes become
// the matching Control Pictures characters, while DEL passes unchanged. A leading = is kept as
// plain text.
TEST(FlatOds, EscapesEveryCellSoThatTheDocumentStaysWellFormed) {
  struct Case {
    std::string cell;
    std::string attribute;
  };
  const Case cases[] = {
      {"=1+1", "=1+1"},
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
      {" two  blanks\tand\rcr ", " two  blanks&#9;and&#13;cr "},
      {std::string("\x01\x1f\x7f", 3), "\xE2\x90\x81\xE2\x90\x9F\x7F"},  // Control Pictures; DEL is fine
      {std::string(1, '\0'), "\xE2\x90\x80"},
      {"\xC3\xA4", "\xC3\xA4"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendXmlAttribute(out, c.cell);
    EXPECT_EQ(out, c.attribute);
  }
}

// Four columns are declared, matching the widest row. Runs of empty cells inside a row are merged
// into one repeated cell. The empty row {} and the row {"", ""} are merged into one repeated row
// holding a single empty cell. The trailing empty row writes nothing before the table ends.
TEST(FlatOds, WritesStringCellsWithRunsOfEmptyCellsAndRows) {
  SheetCells sheet;
  sheet.rows = {{"a", "", "", "b"}, {}, {"", ""}, {"", "c"}, {}};
  std::string document;
  int pieces = 0;
  ASSERT_TRUE(WriteFlatOds(sheet, [&](std::string_view piece) {
    document += piece;
    ++pieces;
    return true;
  }));
  EXPECT_NE(document.find("<table:table-column table:number-columns-repeated=\"4\"/>"), std::string::npos);
  EXPECT_NE(document.find("<table:table-row><table:table-cell office:value-type=\"string\" office:string-value=\"a\"/>"
                          "<table:table-cell table:number-columns-repeated=\"2\"/>"
                          "<table:table-cell office:value-type=\"string\" office:string-value=\"b\"/></table:table-row>\n"
                          "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell/></table:table-row>\n"
                          "<table:table-row><table:table-cell/>"
                          "<table:table-cell office:value-type=\"string\" office:string-value=\"c\"/></table:table-row>\n"
                          "</table:table>"),
            std::string::npos)
      << document;
  // The document ends with the closing root element and a newline: 18 characters plus 1 give 19.
  EXPECT_EQ(document.rfind("</office:document>\n"), document.size() - 19);
  // As soon as the sink returns false, WriteFlatOds reports failure.
  EXPECT_FALSE(WriteFlatOds(sheet, [](std::string_view) { return false; }));
}

}  // namespace
}  // namespace tolvarin
