#include "app/ProgressLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvarin {
namespace {

std::string Progress(long done, long total) {
  return " Download (" + std::to_string(done) + "/" + std::to_string(total) + ")";
}

// The lines that pass when the given lines are written in this order.
std::vector<std::string> Passed(const std::vector<std::string>& lines) {
  std::vector<std::string> passed;
  ProgressLines thin([&](const std::string& line) { passed.push_back(line); });
  for (const std::string& line : lines) thin(line);
  return passed;
}

// A transfer as the worker shows it: the first record's text before it, then one per record.
std::vector<std::string> Transfer(long first, long total) {
  std::vector<std::string> lines{Progress(first, total)};
  for (long done = first; done <= total; ++done) lines.push_back(Progress(done, total));
  return lines;
}

TEST(ProgressLinesTest, AFullTransferShowsTheFirstRecordEachTenthAndTheLast) {
  struct Case {
    long total;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {5000, {Progress(1, 5000), Progress(500, 5000), Progress(1000, 5000), Progress(1500, 5000),
              Progress(2000, 5000), Progress(2500, 5000), Progress(3000, 5000), Progress(3500, 5000),
              Progress(4000, 5000), Progress(4500, 5000), Progress(5000, 5000)}},
      // Fewer records than tenths: every record is its own tenth at most once.
      {3, {Progress(1, 3), Progress(2, 3), Progress(3, 3)}},
      {1, {Progress(1, 1)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Passed(Transfer(1, c.total)), c.expected) << c.total << " records";
  }
}

TEST(ProgressLinesTest, OtherLinesPassAndStartTheNextProgressAfresh) {
  // A resumed transfer after a lost link: the status texts between pass, and the transfer's
  // first line after them is shown although its tenth was shown before.
  std::vector<std::string> lines = {" Suche MERIDOX an COM-Port 7"};
  for (long done = 1; done <= 250; ++done) lines.push_back(Progress(done, 1000));
  lines.push_back(" Verbindung unterbrochen");
  lines.push_back(Progress(251, 1000));
  lines.push_back(Progress(252, 1000));
  lines.push_back(" Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 7");
  EXPECT_EQ(Passed(lines), (std::vector<std::string>{" Suche MERIDOX an COM-Port 7", Progress(1, 1000), Progress(100, 1000),
                                                     Progress(200, 1000), " Verbindung unterbrochen", Progress(251, 1000),
                                                     " Download abgeschlossen! - Verbunden mit MERIDOX an COM-Port 7"}));
}

TEST(ProgressLinesTest, TextsThatOnlyLookLikeProgressPass) {
  // Each look-alike between two equal progress texts: taken for progress, it would be swallowed.
  const std::vector<std::string> lines = {Progress(5, 10), "Download (5/10)",  Progress(5, 10), " Download (5/10) abgebrochen",
                                          Progress(5, 10), " Download (5/0)",  Progress(5, 10), " Download (x/10)",
                                          Progress(5, 10), " Download  (5/10)", Progress(5, 10), ""};
  EXPECT_EQ(Passed(lines), lines);
}

}  // namespace
}  // namespace tolvarin
