// The automation call wrapper: what an object receives, and how a failure ends the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "export/AutoWrap.h"
#include "tests/export/ExportFixtures.h"
#include "tests/fakes/FakeAutomation.h"
#include "tests/fakes/FakeWindow.h"

namespace tolvarin {
namespace {

using test::AutomationCallLog;
using test::RecordingObject;

// Both recording objects share one call log, so every call made through either of them lands in
// the same ordered list. The fake window collects any message box a case shows.
class AutoWrapTest : public ::testing::Test {
 protected:
  std::shared_ptr<AutomationCallLog> journal = std::make_shared<AutomationCallLog>();
  std::shared_ptr<RecordingObject> range = std::make_shared<RecordingObject>(journal, L"Range");
  std::shared_ptr<RecordingObject> sheet = std::make_shared<RecordingObject>(journal, L"Worksheet");
  test::FakeWindow window;
};

// Each call type is tried with one text argument. Only the property put should carry the named
// argument DispIdPropertyPut; the get and the method carry none.
TEST_F(AutoWrapTest, OnlyAPropertyPutCarriesTheNamedArgument) {
  struct Case {
    int callType;
    IAutomationObject* object;
    const wchar_t* member;
    std::vector<DispId> named;
  };
  const Case cases[] = {
      {DispatchPropertyPut, range.get(), L"Value", {DispIdPropertyPut}},
      {DispatchPropertyGet, sheet.get(), L"Range", {}},
      {DispatchMethod, sheet.get(), L"SaveAs", {}},
  };
  for (const Case& c : cases) {
    // The log is cleared for each case, so calls[0] is always this case's own call.
    journal->calls.clear();
    Variant result;
    // The arguments to AutoWrap are the window, the call type, the result slot, the object, the
    // member name, the argument count and then the arguments themselves.
    EXPECT_EQ(AutoWrap(window, c.callType, &result, c.object, c.member, 1, Variant(L"x")), hr::Ok);
    ASSERT_EQ(journal->calls.size(), 1u);
    const auto& call = journal->calls[0];
    EXPECT_EQ(call.member, c.member);
    EXPECT_EQ(call.callType, c.callType);
    EXPECT_EQ(call.named, c.named) << "call type " << c.callType;
    ASSERT_EQ(call.args.size(), 1u);
    EXPECT_EQ(call.args[0].Text(), L"x");
  }
  // A successful call shows no box, whatever its call type.
  EXPECT_TRUE(window.MessageBoxes().empty());
}

// The argument array always holds one element more than there are arguments. With no arguments it
// holds 1, and with two it holds 3.
TEST_F(AutoWrapTest, PassesArgumentsInTheOrderGivenWithOneSpareElement) {
  Variant result;
  AutoWrap(window, DispatchPropertyGet, &result, sheet.get(), L"Range", 0);
  // A null result slot should reach the object as a call that wants no result, as checked below.
  AutoWrap(window, DispatchMethod, nullptr, sheet.get(), L"SaveAs", 2, Variant(7), Variant(L"first"));
  ASSERT_EQ(journal->calls.size(), 2u);
  EXPECT_TRUE(journal->calls[0].args.empty());
  EXPECT_EQ(journal->calls[0].allocated, 1u);  // an array even without arguments
  EXPECT_TRUE(journal->calls[0].wantsResult);
  ASSERT_EQ(journal->calls[1].args.size(), 2u);
  EXPECT_EQ(journal->calls[1].allocated, 3u);
  // The arguments arrive in the order they were passed: Variant(7) first, then the text.
  EXPECT_EQ(journal->calls[1].args[0].Int(), 7);
  EXPECT_EQ(journal->calls[1].args[1].Text(), L"first");
  EXPECT_FALSE(journal->calls[1].wantsResult);
  // The member's value reaches the caller.
  EXPECT_EQ(result.Type(), VariantType::Object);
}

// The count says 5 but only one argument is supplied. Only that one is passed, and the array is
// sized 1 + 1 = 2.
TEST_F(AutoWrapTest, NeverPassesMoreArgumentsThanGiven) {
  AutoWrap(window, DispatchMethod, nullptr, sheet.get(), L"SaveAs", 5, Variant(L"only"));
  ASSERT_EQ(journal->calls.size(), 1u);
  EXPECT_EQ(journal->calls[0].args.size(), 1u);
  EXPECT_EQ(journal->calls[0].allocated, 2u);
}

// Each failure shows one unowned error box and ends the process with exit code 0 at once. The
// box goes into a file, which outlives the child process of the death test.
class AutoWrapDeathTest : public AutoWrapTest {
 protected:
  // Each case gets its own file, named after its index, so boxes from one child process never mix
  // with the next case's.
  static std::string BoxFile(int index) {
    return (std::filesystem::temp_directory_path() /
            ("tolvarin-autowrap-death-" + std::to_string(index) + ".txt"))
        .string();
  }
};

TEST_F(AutoWrapDeathTest, FailuresShowTheirMessageAndEndTheProcess) {
  // Only "Value" fails, and only at the invoke step. The box text in the third case is expected to
  // show this exact code.
  journal->failing[L"Value"] = static_cast<HResult>(0x80020009);
  struct Case {
    IAutomationObject* object;
    const wchar_t* member;
    std::string box;
  };
  // The cases are a null object, a member whose name lookup fails, and a member that is found but
  // whose invoke fails. Each line reads caption|style|owned|text, as BoxFileWindow writes it.
  const Case cases[] = {
      {nullptr, L"Value", "Error|10010|0|NULL IDispatch passed to AutoWrap()"},
      {range.get(), L"Bogus", "AutoWrap()|10010|0|IDispatch::GetIDsOfNames(\"Bogus\") failed w/err 0x80020006"},
      {range.get(), L"Value", "AutoWrap()|10010|0|IDispatch::Invoke(\"Value\"=00000064) failed w/err 0x80020009"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string boxes = BoxFile(index++);
    // A file left over from an earlier run would add stale lines to Boxes().
    std::filesystem::remove(boxes);
    test::BoxFileWindow boxWindow(boxes);
    // The child process exits with 1 if AutoWrap ever returns. An exit code of 0 therefore shows
    // that AutoWrap ended the process itself.
    EXPECT_EXIT(
        {
          AutoWrap(boxWindow, DispatchPropertyPut, nullptr, c.object, c.member, 1, Variant(L"x"));
          std::fprintf(stderr, "returned\n");
          std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    // This read happens in the parent process after the child has ended; the box survives because
    // it was flushed to the file.
    EXPECT_EQ(boxWindow.Boxes(), std::vector<std::string>{c.box});
    std::filesystem::remove(boxes);
  }
}

}  // namespace
}  // namespace tolvarin
