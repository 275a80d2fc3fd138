// What the download tests share: a temporary folder on the real file system, a file system
// that fails on request, and a dialog connected to a scripted device on port 3.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/Fakes.h"

namespace tolvarin::test {

namespace fs = std::filesystem;

// A fresh folder, removed with its content at the end.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    for (;;) {
      m_path = fs::temp_directory_path() / ("tolvarin-download-" + std::to_string(random()));
      if (fs::create_directory(m_path)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return m_path; }
  std::wstring Path(const std::string& name) const { return (m_path / name).wstring(); }

 private:
  fs::path m_path;
};

inline std::optional<std::string> ReadBytes(const std::wstring& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool PathExists(const std::wstring& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(fs::path(path), ignored));
}

// Failures to inject; each names the operation that fails.
struct Faults {
  int writeAt = 0;                 // the n-th record line written into the temporary file (1-based); 0: none
  bool sync = false;               // syncing the temporary file
  bool replace = false;            // replacing the target (nothing happens)
  bool replaceNotDurable = false;  // the target is replaced, the folder sync fails
  bool discard = false;            // removing the temporary file
  bool openRead = false;           // opening the existing target for the copy
  bool copyRead = false;           // reading during the copy
  bool copyWrite = false;          // writing the copy into the temporary file
  bool createTemp = false;         // creating the temporary file
};

// The platform's file system with failures on request; also logs what was done to which file.
class FaultyFileSystem final : public IFileSystem {
 public:
  explicit FaultyFileSystem(std::unique_ptr<IFileSystem> real) : m_real(std::move(real)) {}

  Faults faults;
  // Runs on the worker's thread once the n-th record line (counted as writeAt counts) is in
  // the temporary file: the moment "after record n" for a test that acts there.
  std::function<void(int n)> onRecordWritten;

  std::vector<std::wstring> Log() {
    std::lock_guard lock(m_mutex);
    return m_log;
  }

  bool Exists(const std::wstring& path) override { return m_real->Exists(path); }

  std::unique_ptr<IOutputFile> OpenRead(const std::wstring& path) override {
    Note(L"read " + path);
    if (faults.openRead) return Injected<std::unique_ptr<IOutputFile>>(nullptr);
    std::unique_ptr<IOutputFile> real = m_real->OpenRead(path);
    if (!real) return Real(std::move(real));
    m_injected = false;
    return std::make_unique<Source>(*this, std::move(real));
  }
  TemporaryResult CreateTemporary(const std::wstring& path, std::unique_ptr<ITemporaryFile>& file) override {
    Note(L"create " + path);
    if (faults.createTemp) return Injected(TemporaryResult::Failed);
    std::unique_ptr<ITemporaryFile> real;
    TemporaryResult result = Real(m_real->CreateTemporary(path, real));
    file = real ? std::make_unique<Temporary>(*this, std::move(real), path) : nullptr;
    return result;
  }
  bool Remove(const std::wstring& path) override {
    Note(L"remove " + path);
    return Real(m_real->Remove(path));
  }
  std::optional<std::wstring> ResolveLinks(const std::wstring& path) override { return Real(m_real->ResolveLinks(path)); }
  std::optional<FileState> State(const std::wstring& path) override { return Real(m_real->State(path)); }
  bool NameFits(const std::wstring& path) override { return m_real->NameFits(path); }
  bool SameFile(const std::wstring& one, const std::wstring& other) override { return m_real->SameFile(one, other); }
  HoldResult OpenHeld(const std::wstring& path, std::unique_ptr<IHeldFile>& file) override {
    return Real(m_real->OpenHeld(path, file));
  }
  bool MakeFolders(const std::wstring& path) override { return Real(m_real->MakeFolders(path)); }
  bool CreatePrivate(const std::wstring& path) override { return Real(m_real->CreatePrivate(path)); }
  bool SyncFolder(const std::wstring& path) override { return Real(m_real->SyncFolder(path)); }
  Presence Look(const std::wstring& path, bool followLinks) override { return m_real->Look(path, followLinks); }
  std::wstring LastErrorText() override { return m_injected ? L"injected fault" : m_real->LastErrorText(); }

 private:
  // The existing target, read for the copy; while one is open, writes into the temporary file
  // are the copy's.
  class Source final : public IOutputFile {
   public:
    Source(FaultyFileSystem& owner, std::unique_ptr<IOutputFile> real) : m_owner(owner), m_real(std::move(real)) {
      ++m_owner.m_copying;
    }
    ~Source() override { --m_owner.m_copying; }
    bool Write(const char* data, std::size_t size) override { return m_owner.Real(m_real->Write(data, size)); }
    long long Read(char* data, std::size_t size) override {
      if (m_owner.faults.copyRead) return m_owner.Injected(-1LL);
      return m_owner.Real(m_real->Read(data, size));
    }
    bool Sync() override { return m_owner.Real(m_real->Sync()); }
    bool Close() override { return m_owner.Real(m_real->Close()); }

   private:
    FaultyFileSystem& m_owner;
    std::unique_ptr<IOutputFile> m_real;
  };

  class Temporary final : public ITemporaryFile {
   public:
    Temporary(FaultyFileSystem& owner, std::unique_ptr<ITemporaryFile> real, std::wstring path)
        : m_owner(owner), m_real(std::move(real)), m_path(std::move(path)) {}
    bool Write(const char* data, std::size_t size) override {
      if (m_owner.m_copying > 0) {
        if (m_owner.faults.copyWrite) return m_owner.Injected(false);
      } else if (++m_owner.m_recordWrites == m_owner.faults.writeAt) {
        return m_owner.Injected(false);
      }
      const bool written = m_owner.Real(m_real->Write(data, size));
      if (written && m_owner.m_copying == 0 && m_owner.onRecordWritten) m_owner.onRecordWritten(m_owner.m_recordWrites);
      return written;
    }
    long long Read(char* data, std::size_t size) override { return m_owner.Real(m_real->Read(data, size)); }
    bool Sync() override {
      if (m_owner.faults.sync) return m_owner.Injected(false);
      return m_owner.Real(m_real->Sync());
    }
    bool Close() override { return m_owner.Real(m_real->Close()); }
    ReplaceResult ReplaceTarget(const std::wstring& target, bool replaceExisting) override {
      m_owner.Note(L"replace " + m_path + L" -> " + target);
      if (m_owner.faults.replace) return m_owner.Injected(ReplaceResult::Unchanged);
      ReplaceResult result = m_owner.Real(m_real->ReplaceTarget(target, replaceExisting));
      if (m_owner.faults.replaceNotDurable && result == ReplaceResult::Replaced)
        return m_owner.Injected(ReplaceResult::ReplacedNotDurable);
      return result;
    }
    bool Discard() override {
      m_owner.Note(L"discard " + m_path);
      if (m_owner.faults.discard) return m_owner.Injected(false);
      return m_owner.Real(m_real->Discard());
    }
    long long ReadAt(unsigned long long offset, char* data, std::size_t size) override {
      return m_owner.Real(m_real->ReadAt(offset, data, size));
    }
    bool TakePermissionsOf(const FileState& replaced) override {
      return m_owner.Real(m_real->TakePermissionsOf(replaced));
    }

   private:
    FaultyFileSystem& m_owner;
    std::unique_ptr<ITemporaryFile> m_real;
    std::wstring m_path;
  };

  template <typename T>
  T Injected(T result) {
    m_injected = true;
    return result;
  }
  // A result of the real file system: its failure text is the one to report.
  template <typename T>
  T Real(T result) {
    m_injected = false;
    return result;
  }
  void Note(const std::wstring& entry) {
    std::lock_guard lock(m_mutex);
    m_log.push_back(entry);
  }

  std::unique_ptr<IFileSystem> m_real;
  std::mutex m_mutex;
  std::vector<std::wstring> m_log;
  int m_copying = 0;
  int m_recordWrites = 0;
  bool m_injected = false;
};

// A dialog that is connected to the scripted device on port 3 and idle, with the output file
// "out.txt" in a fresh folder, file mode, no time stamp, no appending, memory deletion on.
// One per test case, so that table cases never share a device, a window or a clock.
class DownloadRig {
 public:
  TestRig rig;
  TempFolder folder;
  FaultyFileSystem* files = nullptr;
  std::unique_ptr<CMERIDOXDownloadDlg> dlg;
  std::wstring target;

  DownloadRig() {
    auto faulty = std::make_unique<FaultyFileSystem>(CreatePlatformFileSystem());
    files = faulty.get();
    rig.files = std::move(faulty);
    dlg = std::make_unique<CMERIDOXDownloadDlg>(rig.Services());
    rig.window.RunModal(*dlg);
    rig.window.KillTimer(TIMER_STARTUP_CONNECT);

    dlg->GetSettings().Set(Setting::SaveAs, kSaveToFile);
    dlg->GetSettings().Set(Setting::AddDateTime, 0);
    dlg->GetSettings().Set(Setting::AppendDataInFile, 0);
    dlg->GetSettings().Set(Setting::DeleteMemory, 1);
    target = folder.Path("out.txt");
    rig.window.SetText(IDC_FILENAME, target);

    // Connected as a successful "Verbinden" leaves it, the download button taken by the starter.
    rig.device.initMERIDOXDll(3, 38400, "");
    dlg->GetConnection().SetConnectedPort(3);
    for (int id : {IDC_CONNECT, IDC_COMPORT, IDC_SEARCHCONNECT, IDC_DOWNLOAD}) rig.window.EnableControl(id, false);
    rig.window.EnableControl(IDC_DISCONNECT, true);
    rig.device.ClearCalls();
    rig.callLog.Clear();
    m_statusMark = rig.window.StatusHistory().size();
  }
  ~DownloadRig() { dlg.reset(); }  // before the rig it uses
  DownloadRig(const DownloadRig&) = delete;
  DownloadRig& operator=(const DownloadRig&) = delete;

  // Runs the worker on this thread, after the starter's part.
  unsigned Run() {
    EXPECT_TRUE(dlg->Download().Claim()) << "no other download runs";
    return dlg->Download().Run();
  }

  // Runs what the worker posts to the user-interface thread, and `eachTurn` between, until the
  // worker has ended. The deadline is a time, not a count of turns, since a sleep below a
  // millisecond returns at once on some systems; it only keeps a broken worker from hanging the
  // test program. Returns whether the worker ended.
  template <typename Turn>
  bool CollectWorker(Turn eachTurn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dlg->Download().WorkerAlive() && std::chrono::steady_clock::now() < deadline) {
      eachTurn();
      rig.window.RunPosted();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return !dlg->Download().WorkerAlive();
  }
  bool CollectWorker() {
    return CollectWorker([] {});
  }

  // Gives the device `count` records "R1", "R2", ...
  void HoldRecords(int count) {
    rig.device.records.clear();
    for (int i = 1; i <= count; ++i) rig.device.records.push_back("R" + std::to_string(i));
  }

  // Status texts set since the station was ready.
  std::vector<std::wstring> Statuses() {
    std::vector<std::wstring> all = rig.window.StatusHistory();
    return std::vector<std::wstring>(all.begin() + static_cast<std::ptrdiff_t>(m_statusMark), all.end());
  }
  std::wstring LastStatus() {
    std::vector<std::wstring> all = Statuses();
    return all.empty() ? L"" : all.back();
  }

  std::vector<DeviceCall> CommandCalls(int code) {
    std::vector<DeviceCall> out;
    for (const DeviceCall& c : rig.device.Calls()) {
      if (c.function == "command" && c.code == code) out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> CommandTexts(int code) {
    std::vector<std::string> out;
    for (const DeviceCall& c : CommandCalls(code)) out.push_back(c.text1);
    return out;
  }
  std::vector<int> RequestedRecords() {
    std::vector<int> out;
    for (const DeviceCall& c : rig.device.Calls()) {
      if (c.function == "data") out.push_back(c.index);
    }
    return out;
  }
  int Count(const std::string& traceEntry) {
    int n = 0;
    for (const std::string& entry : rig.device.Trace()) n += entry == traceEntry;
    return n;
  }
  std::size_t SleepsOf(unsigned milliseconds) {
    std::size_t n = 0;
    for (unsigned s : rig.clock.Sleeps()) n += s == milliseconds;
    return n;
  }

 private:
  std::size_t m_statusMark = 0;
};

// The file content that records "R<first>" .. "R<last>" give.
inline std::string Lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "R" + std::to_string(i) + "\r\n";
  return text;
}

// Delivers record `index` of `records` as the library does.
inline int Deliver(const std::vector<std::string>& records, int index, char* record) {
  const std::string& text = records.at(static_cast<std::size_t>(index - 1));
  std::memcpy(record, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace tolvarin::test
