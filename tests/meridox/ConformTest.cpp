// meridox-conform against meridox-sim over a pseudo-terminal: the simulator in working order
// passes every rule and keeps its records, and each faulty simulator fails the rule it breaks,
// saying why. Each device has its own ports folder and COM number.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "sim/Memory.h"
#include "tests/meridox/SimProcess.h"

namespace {

namespace fs = std::filesystem;

// The rules, in the order meridox-conform prints them.
const std::vector<std::string> kRules = {
    "link start",            "commands",         "command refusals",    "open transfer",
    "command during a stream", "probe during a stream", "records in order", "credit at its limit",
    "credit as a new total", "not ready",        "probe between streams", "past the last record",
    "retransmission",        "repeated seq",     "resumed stream",      "records per frame",
    "robustness",            "deletion",         "frame checks",
};

// One case of the suite: how to start the simulator, what to pass to meridox-conform, and what its
// exit status, per-rule lines and the records file must then show.
struct Device {
  const char* name;
  int com;                          // 0: nothing serves the port
  std::vector<std::string> sim;     // the simulator's options besides --com and --records
  std::vector<std::string> conform; // meridox-conform's besides --com
  // The exit status meridox-conform must end with; 2 is the case with no device, for which only
  // the status and the records file are checked.
  int exitStatus;
  // The status of each rule whose line must say more than PASS, and a text the line must hold
  // (a rule may be given more than once, for each text).
  struct Line {
    const char* status;
    const char* rule;
    const char* holds;
  };
  std::vector<Line> lines;
  bool recordsKept;  // the records file is as it was
  // Status and required text for each rule that no entry in lines names; the two CRC cases set it
  // to FAIL with "not checked", because no rule can run once the link fails to start.
  Line others = {"PASS", "", ""};  // every rule not in lines
  // Records of 507 and 508 bytes, two to a DATA frame of the largest payload, 1024 bytes (1033
  // on the line, 269 ms at 38400 baud), instead of 150 sample records.
  bool longestFrames = false;
};

// googletest calls this to print a parameter, so failures and listings show the device's name
// instead of the struct's bytes.
void PrintTo(const Device& d, std::ostream* out) { *out << d.name; }

// Each test gets its own temporary directory holding the records file and the simulator's config
// folder, so devices running side by side never share a ports folder.
class ConformTest : public ::testing::TestWithParam<Device> {
 protected:
  fs::path dir;

  // mkdtemp fills in the X's in tmpl and creates the directory. XDG_CONFIG_HOME is overwritten
  // (third argument 1) and both child processes inherit it, which is how meridox-conform finds the
  // ports folder the simulator publishes under dir/config.
  void SetUp() override {
    char tmpl[] = "/tmp/meridox-conform-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);  // for the simulator and the check
  }
  // The error_code form keeps remove_all from throwing, so a cleanup failure cannot fail or abort
  // the test.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// meridox-conform with these arguments: its exit status, and what it printed into out.
int RunConform(const std::string& arguments, std::string& out) {
  // The command runs through the shell with stderr merged into stdout, so the line count checked
  // below also catches any diagnostic meridox-conform writes.
  std::FILE* pipe = popen((std::string(MERIDOX_CONFORM_PATH) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  // Reads in 4096-byte chunks until fread returns 0 at end of output.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives a wait status; a process killed by a signal, or a failed popen, is reported as
  // -1, which no case expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes a records file, starts the simulator on the case's COM number, runs meridox-conform
// against it, then checks the exit status, whether the records file survived, and every printed
// line.
TEST_P(ConformTest, Finds) {
  const Device& d = GetParam();
  const fs::path records = dir / "records.txt";
  std::string memory;
  if (d.longestFrames) {
    // Pads record i with 'x' to 507 + i % 2 bytes: odd i gives 508 and even i gives 507, so
    // records 1 and 2 together are 1015 bytes of records.
    for (std::uint32_t i = 1; i <= 20; ++i)
      memory += meridox_sim::SampleRecord(i) + std::string(507 + i % 2 - meridox_sim::SampleRecord(i).size(), 'x') + "\n";
  } else {
    for (std::uint32_t i = 1; i <= 150; ++i) memory += meridox_sim::SampleRecord(i) + "\n";
  }
  // The temporary ofstream is destroyed at the end of the statement, so the file is flushed and
  // closed before the simulator is started.
  std::ofstream(records, std::ios::binary) << memory;

  std::unique_ptr<meridox_test::Sim> sim;
  int com = d.com;
  // The simulator gets --records first, then the case's own options; if it never reports ready,
  // the test stops here and shows what it printed.
  if (com != 0) {
    std::vector<std::string> options = {"--records", records.string()};
    options.insert(options.end(), d.sim.begin(), d.sim.end());
    sim = std::make_unique<meridox_test::Sim>(MERIDOX_SIM_PATH, dir / "config", com, options);
    ASSERT_TRUE(sim->ready()) << "meridox-sim said: " << sim->readyLine();
  } else {
    com = 79;  // in no ports folder
  }
  // Arguments are joined with single spaces and not quoted, so the case's options must not contain
  // spaces.
  std::string arguments = "--com " + std::to_string(com);
  for (const auto& o : d.conform) arguments += " " + o;
  std::string out;
  const int status = RunConform(arguments, out);
  // The simulator is stopped before the records file is read back on the lines below.
  if (sim) sim->Stop();
  // Attaches the full command line and meridox-conform's output to every failure that follows in
  // this test.
  SCOPED_TRACE("meridox-conform " + arguments + ":\n" + out);
  EXPECT_EQ(status, d.exitStatus);
  // memory is exactly what was written, so any byte changed, removed or added makes the file
  // differ; deletion cases expect it to differ.
  EXPECT_EQ(ReadFile(records) == memory, d.recordsKept);
  if (d.exitStatus == 2) return;  // no device to check

  // One line per rule in its order, each passed unless the case says otherwise, then the count.
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Exactly one line per rule plus the summary line; any extra or missing output fails here before
  // the lines are matched to rules.
  ASSERT_EQ(lines.size(), kRules.size() + 1);
  int passed = 0, failed = 0;
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    // Resolves what the line for rule i must show. It starts from others; the first matching entry
    // in d.lines drops the default text, and later entries for the same rule add texts. The status
    // is that of the last match. For example, robustness in MeetingMalformedRequestsWrongly ends
    // as FAIL with five required texts.
    std::string status = d.others.status;
    std::vector<std::string> holds = {d.others.holds};
    for (const auto& l : d.lines) {
      if (kRules[i] != l.rule) continue;
      if (holds.size() == 1 && status == d.others.status && holds[0] == d.others.holds) holds.clear();
      status = l.status;
      holds.push_back(l.holds);
    }
    const std::string& line = lines[i];
    // rfind with position 0 only matches at the start, so the line must begin with the status, two
    // spaces, the rule name, a colon and a space.
    EXPECT_EQ(line.rfind(status + "  " + kRules[i] + ": ", 0), 0u) << line;
    // An empty text is found at position 0 in any line, so entries with "" check only the status.
    for (const auto& h : holds) EXPECT_NE(line.find(h), std::string::npos) << line;
    // The counts come from the printed lines, not from the expected statuses; SKIP lines count as
    // neither passed nor failed.
    passed += line.rfind("PASS", 0) == 0;
    failed += line.rfind("FAIL", 0) == 0;
  }
  // The summary must match the counts taken from the rule lines.
  EXPECT_EQ(lines.back(), std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
}

// Pacing is the point where answers must go before DATA frames; elsewhere the line is unpaced, and
// meridox-conform says that it cannot judge the order there.
INSTANTIATE_TEST_SUITE_P(
    Device, ConformTest,
    ::testing::Values(
        Device{"InWorkingOrder",
               81,
               {"--not-ready", "110:2"},
               {},
               0,
               {{"SKIP", "deletion", "--allow-delete"}, {"PASS", "not ready", "2 NOT_READY for record(s) 110"}},
               true},
        Device{"DeletingItsRecords",
               82,
               {"--baud", "0"},
               {"--allow-delete"},
               0,
               {{"SKIP", "command during a stream", "not judged: the line carried"},
                {"SKIP", "probe during a stream", "not judged: the line carried"},
                {"SKIP", "not ready", "no NOT_READY came"},
                {"PASS", "deletion", "with the counted deletion: the count 1 kept 149 records"}},
               false},
        Device{"OfTheFirstEdition",
               86,
               {"--baud", "0", "--edition", "1"},
               {"--allow-delete"},
               0,
               {{"SKIP", "command during a stream", "not judged: the line carried"},
                {"SKIP", "probe during a stream", "not judged: the line carried"},
                {"SKIP", "not ready", "no NOT_READY came"},
                {"PASS", "deletion", "counted 0 records, and record 1 was no record; edition 1, without the counted"}},
               false},
        Device{"IgnoringTheDeletionCount",
               87,
               {"--baud", "0", "--fault", "ignores-deletion-count"},
               {"--allow-delete"},
               1,
               {{"SKIP", "command during a stream", "not judged: the line carried"},
                {"SKIP", "probe during a stream", "not judged: the line carried"},
                {"SKIP", "not ready", "no NOT_READY came"},
                {"FAIL", "deletion", "left 0 of 150 records: the counted deletion it announces"}},
               false},
        Device{"ACrcWithoutTheHeaderCheckByte",
               83,
               {"--baud", "0", "--fault", "crc-without-header-check"},
               {},
               1,
               {{"FAIL", "link start", "failed their checks"},
                {"SKIP", "deletion", ""},
                {"FAIL", "frame checks", "that is the CRC-16 without the header check byte"}},
               true,
               {"FAIL", "", "not checked: the link did not start"}},
        Device{"AnswersQueuedBehindTheCredit",
               84,
               {"--fault", "answers-behind-credit"},
               {},
               1,
               {{"FAIL", "command during a stream", "an answer goes before the DATA frames not yet begun"},
                {"FAIL", "probe during a stream", ""},
                {"FAIL", "credit at its limit", "not checked"},
                {"FAIL", "credit as a new total", "not checked"},
                {"SKIP", "not ready", ""},
                {"FAIL", "retransmission", "see command during a stream"},
                {"SKIP", "deletion", ""}},
               true},
        Device{"IgnoringARepeatedSeq",
               85,
               {"--baud", "0", "--fault", "ignore-repeated-seq"},
               {},
               1,
               {{"SKIP", "command during a stream", "not judged"},
                {"SKIP", "probe during a stream", "not judged"},
                {"SKIP", "not ready", ""},
                {"FAIL", "repeated seq", "a request sent again must be answered again"},
                {"SKIP", "deletion", ""}},
               true},
        Device{"SendingTheLongestFrames",
               88,
               {},
               {},
               0,
               {{"SKIP", "deletion", "--allow-delete"}, {"SKIP", "not ready", "no NOT_READY came"}},
               true,
               {"PASS", "", ""},
               true},
        Device{"MeetingMalformedRequestsWrongly",
               89,
               {"--baud", "0", "--fault", "takes-overlong-texts", "--fault", "refuses-leading-zeros", "--fault",
                "credit-for-any-stream", "--fault", "first-record-beyond-limit", "--fault", "keeps-partial-frames"},
               {},
               1,
               {{"SKIP", "command during a stream", "not judged"},
                {"SKIP", "probe during a stream", "not judged"},
                {"SKIP", "not ready", ""},
                {"FAIL", "robustness", "a text over 64 bytes: RESULT came, where the request must be ignored"},
                {"FAIL", "robustness", "a number with leading zeros: result 4"},
                {"FAIL", "robustness", "a CREDIT for an old stream changes nothing"},
                {"FAIL", "robustness", "below its first record's cost: 1 DATA frame(s) came"},
                {"FAIL", "robustness", "a partial frame followed by silence: the PING after it: result -4"},
                {"SKIP", "deletion", ""}},
               true},
        Device{"ACrcLowByteFirst",
               90,
               {"--baud", "0", "--fault", "crc-low-byte-first"},
               {},
               1,
               {{"FAIL", "link start", "failed their checks"},
                {"SKIP", "deletion", ""},
                {"FAIL", "frame checks", "the right CRC-16 in the wrong byte order: it goes high byte first"}},
               true,
               {"FAIL", "", "not checked: the link did not start"}},
        Device{"KeepingTheSeqOfAnEarlierStream",
               91,
               {"--baud", "0", "--fault", "stale-stream-seq"},
               {},
               1,
               {{"SKIP", "command during a stream", "not judged"},
                {"SKIP", "probe during a stream", "not judged"},
                {"SKIP", "not ready", ""},
                {"FAIL", "past the last record", ""},
                {"FAIL", "retransmission", "the stream generation: DATA seq="},
                {"SKIP", "deletion", ""}},
               true},
        Device{"NotThere", 0, {}, {}, 2, {}, true}),
    [](const ::testing::TestParamInfo<Device>& info) { return std::string(info.param.name); });

}  // namespace
