/*
 * Support code for end-to-end tests that run the real download dialog offscreen against a
 * simulator child process. One QApplication serves the whole test program, and each EndToEndRig
 * makes a temporary station folder, points the XDG config and state folders into it and makes it
 * the current directory until it is destroyed. RunDialog runs the modal dialog while a timer polls
 * the status line and calls an Until predicate, which Sequence can build from Steps, until it
 * holds or the deadline passes, then cancels the dialog. CheckDownload and CheckAppendedDownload
 * compare the target file and the simulator's memory file with the expected records to fill a
 * Proof, and ReadJournal folds the tab-separated download log into one entry per attempt.
 */
#include "tests/linux/EndToEndRig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/PlatformServices.h"
#include "ui/Window_qt.h"

namespace tolvarin::test {

namespace fs = std::filesystem;

QtApplicationEnvironment::QtApplicationEnvironment(const char* programName) : m_name(programName) {}
QtApplicationEnvironment::~QtApplicationEnvironment() = default;

void QtApplicationEnvironment::SetUp() {
  // argc and argv are static because QApplication keeps references to them for its whole life.
  static int argc = 1;
  static char* argv[] = {m_name.data(), nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  m_app = std::make_unique<QApplication>(argc, argv);
  // Closing the dialog at the end of one test must not make the shared application quit.
  QApplication::setQuitOnLastWindowClosed(false);
}

void QtApplicationEnvironment::TearDown() { m_app.reset(); }

SimulatedDevice::SimulatedDevice(int com, const std::vector<std::string>& options) {
  // Everything the child needs is made before the fork: in a program with threads, the child
  // may only call what is safe after a fork until it executes the simulator.
  std::vector<std::string> args = {MERIDOX_SIM_PATH, "--com", std::to_string(com)};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // If the pipe cannot be made, the constructor returns before forking and no simulator is
  // started.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  m_pid = ::fork();
  if (m_pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);  // dup2 clears close-on-exec on the copy
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent closed its copy of the write end just above, so only the child holds it. On a
  // failed fork, the read end is closed as well.
  if (m_pid < 0) {
    ::close(out[0]);
    return;
  }
  // Wait for "ready COM<n> <tty>" (at most 10 s).
  std::string seen;
  char c;
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  // The loop reads one byte per try and sleeps 10 ms when none is there. It stops at the first
  // newline or after 1000 tries, which is about 10 seconds.
  for (int i = 0; i < 1000 && seen.find('\n') == std::string::npos; ++i) {
    ssize_t n = ::read(out[0], &c, 1);
    if (n == 1) {
      seen.push_back(c);
      continue;
    }
    ::usleep(10000);
  }
  ::close(out[0]);
  // The device counts as ready only if the line starts with "ready COM" and the port number; for
  // port 53, that is "ready COM53".
  m_ready = seen.rfind("ready COM" + std::to_string(com), 0) == 0;
}

SimulatedDevice::~SimulatedDevice() {
  // When fork failed or was never reached, there is no child to signal.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
}

// Both SwitchOff and SwitchOn return false when there is no child or the signal cannot be sent.
bool SimulatedDevice::SwitchOff() { return m_pid > 0 && ::kill(m_pid, SIGUSR1) == 0; }
bool SimulatedDevice::SwitchOn() { return m_pid > 0 && ::kill(m_pid, SIGUSR2) == 0; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that is missing or unreadable yields an empty string.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// For i = 1, the record is "000001;2026-12-16;08:00:01;EndToEndRig 2;11.1;Wartung faellig". The
// hour is 8 + i/3600%10, and the last column cycles through the three texts with i%3.
std::vector<std::string> SampleRecords(int count, int first) {
  std::vector<std::string> records;
  for (int i = first; i < first + count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%06d;2026-12-16;%02d:%02d:%02d;EndToEndRig %d;%d.%d;%s", i,
                  8 + i / 3600 % 10, i / 60 % 60, i % 60, i % 7 + 1, 10 + i % 20, i % 10,
                  i % 3 == 0 ? "OK" : i % 3 == 1 ? "Wartung faellig" : "Grenzwert erreicht");
    records.emplace_back(line);
  }
  return records;
}

std::string JoinLines(const std::vector<std::string>& records, const std::string& lineEnd) {
  std::string text;
  // Every record gets lineEnd, including the last one.
  for (const auto& r : records) text += r + lineEnd;
  return text;
}

int CountSimEvents(const fs::path& log, const std::string& prefix) {
  std::ifstream in(log);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // "<seconds>.<ms> <event>"
    std::string::size_type blank = line.find(' ');
    // A line counts when the text after its first blank starts with prefix. Lines without a blank
    // are skipped.
    if (blank != std::string::npos && line.compare(blank + 1, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

// ProgressIndex returns the number after " Download (" when a '/' follows it: " Download (12/50)"
// gives 12. " Download (x" or digits without a '/' give -1.
int ProgressIndex(const std::wstring& status) {
  static const std::wstring kPrefix = L" Download (";
  if (status.rfind(kPrefix, 0) != 0) return -1;
  int value = 0;
  std::size_t i = kPrefix.size();
  if (i >= status.size() || !iswdigit(status[i])) return -1;
  for (; i < status.size() && iswdigit(status[i]); ++i) value = value * 10 + (status[i] - L'0');
  return i < status.size() && status[i] == L'/' ? value : -1;
}

bool Click(QtWindow& window, int id) {
  auto* button = qobject_cast<QAbstractButton*>(window.Widget(id));
  // A widget that is not a button, or a disabled button, reports no click, so a Step built on this
  // is retried on the next tick.
  if (!button || !button->isEnabled()) return false;
  button->click();
  return true;
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The line reads "VmRSS:" followed by blanks, the number and " kB". strtol skips the blanks
    // and stops at the unit. The result is 0 when the line is absent.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::uint64_t SeedFromEnvironment(std::uint64_t fallback) {
  const char* text = std::getenv("TOLVARIN_SEED");
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  // The whole text must be read as a number: "42" gives 42, but "42x" gives the fallback.
  return end && *end == '\0' ? value : fallback;
}

std::vector<CallLogEntry> ReadJournalLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<CallLogEntry> entries;
  std::vector<std::string> columns;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (std::string::size_type tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    // The text after the last tab is always a field of its own, so "a\t" yields "a" and an empty
    // field.
    fields.push_back(line.substr(start));
    // The first line gives the column names, and an empty file yields no entries.
    if (columns.empty()) {
      columns = fields;
      continue;
    }
    CallLogEntry entry;
    // Fields beyond the header all go to the key "extra", so only the last such field is kept. A
    // count that differs from the header is also noted under "problem".
    for (std::size_t i = 0; i < fields.size(); ++i) entry[i < columns.size() ? columns[i] : "extra"] = fields[i];
    if (fields.size() != columns.size()) entry["problem"] = "the line has " + std::to_string(fields.size()) + " fields";
    entries.push_back(entry);
  }
  return entries;
}

std::vector<CallLogEntry> ReadJournal(const fs::path& path) {
  std::vector<CallLogEntry> attempts;
  for (CallLogEntry& entry : ReadJournalLines(path)) {
    if (!attempts.empty()) {
      CallLogEntry& last = attempts.back();
      // A line that leaves memory deletion or export "pending" is replaced by the next line with
      // the same time and port, so an attempt finished by a later line counts once.
      const bool pending = last["memory deleted"] == "pending" || last["export"] == "pending";
      if (pending && last["time"] == entry["time"] && last["port"] == entry["port"]) {
        last = entry;
        continue;
      }
    }
    attempts.push_back(entry);
  }
  return attempts;
}

std::string Sha256Sum(const fs::path& file) {
  // stderr is discarded, and sha256sum prints the hash, then blanks and the name.
  const std::string command = "sha256sum -- '" + file.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  // The hash is the text up to the first blank. The result is empty when the command printed
  // nothing.
  return out.substr(0, out.find(' '));
}

namespace {

// The lines of a text, each without its line end.
std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd) {
  std::vector<std::string> lines;
  std::string::size_type pos = 0;
  // "a\r\nb\r\n" and "a\r\nb" both give {"a","b"}. A trailing line end adds no empty line, and an
  // empty text gives no lines.
  while (pos < text.size()) {
    std::string::size_type end = text.find(lineEnd, pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));  // a last line without its end
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + lineEnd.size();
  }
  return lines;
}

}  // namespace

Proof CheckDownload(const fs::path& target, const std::string& old, bool append,
                    const std::vector<std::string>& records, const fs::path& memory, bool tempMayBeLeft) {
  Proof proof;
  const std::string now = ReadFile(target);
  const std::string full = JoinLines(records);
  const std::string device = ReadFile(memory);
  const std::string held = JoinLines(records, "\n");

  proof.unchanged = now == old;
  // With append, complete means the old content followed by every record. Without it, complete
  // means the records alone.
  proof.complete = now == (append ? old + full : full);
  // An empty device counts as deleted only when there were records to delete.
  proof.memoryDeleted = device.empty() && !records.empty();
  std::string problems;
  auto note = [&](const std::string& what) { problems += (problems.empty() ? "" : "; ") + what; };

  if (!proof.unchanged && !proof.complete) note("the target is neither unchanged nor complete");
  // The device must hold exactly the records with "\n" endings, or nothing at all.
  if (device != held && !device.empty()) note("the device memory is neither intact nor empty");
  if (proof.memoryDeleted && !proof.complete) note("the device memory was deleted without the complete file saved");
  if (!tempMayBeLeft && fs::exists(target.string() + ".tmp")) note("a temporary file is left: " + target.string() + ".tmp");

  // Every record is looked for in the target and on the device, byte for byte.
  std::vector<std::string> saved = SplitLines(now.substr(append && now.rfind(old, 0) == 0 ? old.size() : 0), "\r\n");
  std::vector<std::string> kept = SplitLines(device, "\n");
  std::size_t s = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Records are matched in order against the saved lines, and they count as being in the target
    // only when the whole file is complete.
    bool inTarget = proof.complete && s < saved.size() && saved[s] == records[i];
    if (inTarget) ++s;
    bool onDevice = i < kept.size() && kept[i] == records[i];
    if (inTarget || onDevice) {
      ++proof.compared;
    } else {
      // Each lost record counts its bytes plus 2 for the "\r\n" it was split on, so a 60-byte
      // record adds 62.
      proof.bytesLost += static_cast<long long>(records[i].size()) + 2;
    }
  }
  // The old content may only go by a complete replacement in overwrite mode.
  bool oldKept = now.rfind(old, 0) == 0 || (proof.complete && !append);
  if (!oldKept) proof.bytesLost += static_cast<long long>(old.size());
  proof.problem = problems;
  return proof;
}

namespace {

// The file is the bytes of the file prefix followed by tail. A file that is missing or cannot be
// read (a folder) counts as empty, as with ReadFile.
bool FileIs(const fs::path& path, const fs::path& prefix, const std::string& tail) {
  std::ifstream actual(path, std::ios::binary);
  std::ifstream head(prefix, std::ios::binary);
  // Both files are compared in 64 KiB chunks, so neither has to be read whole.
  std::vector<char> a(1 << 16), e(1 << 16);
  std::size_t tailPos = 0;
  for (;;) {
    actual.read(a.data(), static_cast<std::streamsize>(a.size()));
    const std::size_t n = static_cast<std::size_t>(std::max<std::streamsize>(actual.gcount(), 0));
    std::size_t got = 0;
    if (head) {
      head.read(e.data(), static_cast<std::streamsize>(n));
      got = static_cast<std::size_t>(std::max<std::streamsize>(head.gcount(), 0));
    }
    // Expected bytes that the prefix file cannot supply are taken from the tail. For example, with
    // a 10-byte prefix, a 5-byte tail and a 15-byte file, one round takes 10 bytes from the prefix
    // and 5 from the tail.
    const std::size_t fromTail = std::min(n - got, tail.size() - tailPos);
    std::memcpy(e.data() + got, tail.data() + tailPos, fromTail);
    tailPos += fromTail;
    got += fromTail;
    // If got is less than n, the expected content ran out before the file did.
    if (got != n || std::memcmp(a.data(), e.data(), n) != 0) return false;
    // A short read marks the end of the file. A file that is an exact multiple of 64 KiB takes one
    // more round that reads 0 bytes.
    if (n < a.size()) break;  // the end of the file
  }
  char c;
  // Prefix or tail bytes left unread mean the file is shorter than expected.
  const bool headLeft = head && head.read(&c, 1) && head.gcount() == 1;
  return !headLeft && tailPos == tail.size();
}

}  // namespace

Proof CheckAppendedDownload(const fs::path& target, const fs::path& oldCopy, const std::vector<std::string>& records,
                            const fs::path& memory) {
  const std::string device = ReadFile(memory);
  const bool intact = device == JoinLines(records, "\n");
  const bool deleted = device.empty() && !records.empty();
  Proof proof;
  proof.unchanged = FileIs(target, oldCopy, "");
  proof.complete = FileIs(target, oldCopy, JoinLines(records));
  proof.memoryDeleted = deleted;
  const bool tempLeft = fs::exists(target.string() + ".tmp");
  // If no temporary file is left and the target is complete with the device intact or emptied, or
  // unchanged with the device intact, every record is accounted for without reading the files
  // whole.
  if (!tempLeft && ((proof.complete && (intact || deleted)) || (proof.unchanged && intact))) {
    // Byte for byte as it must be: every record is in the target or still on the device.
    proof.compared = static_cast<long long>(records.size());
    return proof;
  }
  // Something is wrong: the full check tells what, with the old content read whole.
  return CheckDownload(target, ReadFile(oldCopy), true, records, memory);
}

PrivateDisk::PrivateDisk(const fs::path& folder, const char* options) : m_path(folder) {
  fs::create_directories(folder);
  // m_mounted records whether the tmpfs mount succeeded, so the destructor only unmounts a disk it
  // mounted.
  m_mounted = ::mount("tolvarin-test", folder.c_str(), "tmpfs", 0, options) == 0;
}

PrivateDisk::~PrivateDisk() {
  // MNT_DETACH detaches the mount even while files on it are still open.
  if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
}

bool PrivateDisk::Remount(const char* options, unsigned long flags) const {
  // MS_REMOUNT changes the options and flags of the existing mount. The source and type are
  // ignored, so they are passed as null.
  return ::mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | flags, options) == 0;
}

EndToEndRig::EndToEndRig() {
  char pattern[] = "/tmp/tolvarin-station-XXXXXX";
  // mkdtemp fills in the XXXXXX of the writable pattern and creates the folder.
  dir = ::mkdtemp(pattern);
  memory = dir / "device-memory.txt";
  simLog = dir / "meridox-sim.log";
  output = dir / "MERIDOXData.txt";
  fs::create_directories(dir / "config");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  journal = dir / "state" / "Quenbrook" / "Tolvarin" / "downloads.log";
  m_previousDir = fs::current_path();
  // The previous directory is saved first, because the destructor must step back out before
  // removing dir.
  fs::current_path(dir);
}

EndToEndRig::~EndToEndRig() {
  std::error_code ignored;
  fs::current_path(m_previousDir, ignored);
  fs::remove_all(dir, ignored);
}

void EndToEndRig::WriteSiteFile(int com, const std::string& extra) {
  std::string text = "searchAndConnectOnStartup=yes\n"
                     "automaticDownload=yes\n"
                     "fixedCOMPort=" + std::to_string(com) + "\n"
                     "saveInFile=" + output.string() + "\n"
                     "deleteMERIDOXData=yes\n"
                     "addDateAndTime=no\n"
                     "exportToExcel=no\n"
                     "appendDataInFile=no\n"
                     "disableUI=yes\n" + extra;
  // "extra" is placed after the fixed keys.
  WriteFile(dir / "Tolvarin.ini", text);
}

EndToEndRig::Run EndToEndRig::RunDialog(const Until& until, std::chrono::seconds timeout,
                                std::function<int(const std::wstring&, unsigned)> boxAnswer) {
  PlatformServices platform;
  QtWindow window;
  DialogServices services = platform.With(window);

  Run run;
  window.SetMessageBoxAnswer([&](const std::wstring& text, const std::wstring&, unsigned style, bool) {
    run.boxes.push_back(text);
    if (boxAnswer) return boxAnswer(text, style);
    // Without boxAnswer, the low four bits of the style are compared with MsgYesNo: a yes/no box
    // is answered Yes and any other box OK.
    return (style & 0xF) == MsgYesNo ? static_cast<int>(ResultYes) : static_cast<int>(ResultOk);
  });
  // Every save dialog is answered as cancelled.
  window.SetSaveDialogAnswer([](const std::wstring&) { return std::optional<std::wstring>(); });

  CMERIDOXDownloadDlg dlg(services);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ending = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (ending) return;
    std::wstring status = window.GetText(IDC_STATUS);
    if (run.statuses.empty() || run.statuses.back() != status) {
      run.statuses.push_back(status);
      // Only changed statuses are kept, and once there are more than statusLimit the oldest is
      // dropped.
      if (run.statuses.size() > statusLimit) run.statuses.pop_front();
    }
    bool done = until(dlg, window, status);
    if (done || std::chrono::steady_clock::now() > deadline) {
      // finished is true only when until held, and false when the deadline ended the run.
      run.finished = done;
      ending = true;
      // ending is set before OnCancel, so ticks that arrive while the dialog closes do nothing.
      dlg.OnCancel();
    }
  });
  poll.start();
  dlg.DoModal();
  return run;
}

bool EndToEndRig::Run::Saw(const std::wstring& status) const {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

EndToEndRig::Until Sequence(std::vector<Step> steps) {
  struct State {
    std::vector<Step> steps;
    std::size_t current = 0;
    bool inside = false;
  };
  // The state is held by a shared_ptr, so every copy of the returned function advances the same
  // steps.
  auto state = std::make_shared<State>();
  state->steps = std::move(steps);
  return [state](CMERIDOXDownloadDlg& dlg, QtWindow& window, const std::wstring& status) {
    // A step that waits in a nested event loop must not see the next tick start the same step.
    if (state->inside) return false;
    state->inside = true;
    // Several steps can pass in one tick, and a step that returns false is asked again on the next
    // tick.
    while (state->current < state->steps.size() && state->steps[state->current](dlg, window, status))
      ++state->current;
    state->inside = false;
    // The sequence is done once every step has passed. An empty list is done on the first tick.
    return state->current == state->steps.size();
  };
}

Step WorkerRunning() {
  return [](CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring&) { return dlg.Download().WorkerAlive(); };
}

Step WorkerGone() {
  // WorkerGone holds once the download is not busy and its worker is no longer alive.
  return [](CMERIDOXDownloadDlg& dlg, QtWindow&, const std::wstring&) { return !dlg.Download().Busy() && !dlg.Download().WorkerAlive(); };
}

Step ClickWhenEnabled(int id) {
  return [id](CMERIDOXDownloadDlg&, QtWindow& window, const std::wstring&) { return Click(window, id); };
}

}  // namespace tolvarin::test
