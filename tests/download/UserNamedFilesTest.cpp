// Every file a setting, the site file or the environment names may be a device, a FIFO or a
// folder: none of them blocks the program or is read, written or digested, and each is turned
// away at once with its message, before any record leaves the device.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include "journal/DownloadJournal.h"
#include "meridox/Trace.h"
#include "settings/SettingsStore.h"
#include "tests/download/DownloadFixture.h"

namespace tolvarin::test {
namespace {

// Runs what may block; a hang fails the program after a generous bound instead of holding it up.
void WithinBound(const std::function<void()>& step) {
  std::future<void> done = std::async(std::launch::async, step);
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after 10 s";
    std::_Exit(1);
  }
  done.get();
}

TEST(UserNamedFiles, NoDeviceFifoOrFolderIsOpenedAsAFile) {
  struct Kind {
    const char* name;
    // Puts the thing at path: a device by a link where the program chooses the name itself.
    std::function<void(const fs::path& path)> make;
    const char* device;  // the device's own path, for the names a user gives directly
  };
  const Kind kinds[] = {
      {"/dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, "/dev/zero"},
      {"/dev/full", [](const fs::path& at) { fs::create_symlink("/dev/full", at); }, "/dev/full"},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, nullptr},
      {"a folder", [](const fs::path& at) { fs::create_directories(at); }, nullptr},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Where the user names it, the device's own path; otherwise the thing made in a folder.
    auto named = [&](const fs::path& at) {
      if (kind.device) return fs::path(kind.device);
      kind.make(at);
      return at;
    };
    {
      SCOPED_TRACE("the target, overwritten (the question answered Yes) and its digest");
      DownloadRig st;
      st.HoldRecords(2);
      const fs::path target = named(st.folder.path() / "target.txt");
      st.rig.window.SetText(IDC_FILENAME, target.wstring());
      st.rig.window.QueueBoxAnswer(ResultYes);
      WithinBound([&] { EXPECT_EQ(st.Run(), 0u); });
      EXPECT_EQ(st.LastStatus(), L" Download nicht gestartet! - Verbunden mit MERIDOX an COM-Port 3");
      EXPECT_TRUE(st.RequestedRecords().empty());
      auto journal = CreatePlatformJournalStore((st.folder.path() / "state").wstring());
      WithinBound([&] { EXPECT_FALSE(journal->Digest(target.wstring())); });
    }
    {
      SCOPED_TRACE("the temporary file");
      DownloadRig st;
      st.HoldRecords(2);
      st.dlg->GetSettings().Set(Setting::AppendDataInFile, 1);
      WriteBytes(st.target, "old\r\n");
      kind.make(fs::path(st.target + L".tmp"));
      WithinBound([&] { EXPECT_EQ(st.Run(), 0u); });
      EXPECT_TRUE(st.RequestedRecords().empty());
      EXPECT_EQ(ReadBytes(st.target), "old\r\n");
    }
    TempFolder folder;
    {
      SCOPED_TRACE("the journal");
      fs::create_directories(folder.path() / "state");
      kind.make(folder.path() / "state" / "downloads.log");
      DownloadJournal journal(CreatePlatformJournalStore((folder.path() / "state").wstring()));
      int warnings = 0;
      journal.SetWarning([&](const std::string&) { ++warnings; });
      DownloadOutcome outcome;
      outcome.result = DownloadResult::Complete;
      WithinBound([&] { journal.Record(outcome); });
      EXPECT_EQ(warnings, 1);
    }
    {
      SCOPED_TRACE("the trace file");
      const fs::path trace = named(folder.path() / "trace.log");
      WithinBound([&] { EXPECT_EQ(meridox::OpenTraceFile(trace.c_str()), nullptr); });
    }
    {
      SCOPED_TRACE("the site file");
      const fs::path site = named(folder.path() / "Tolvarin.ini");
      WithinBound([&] { EXPECT_EQ(CreatePlatformSystem()->ReadSiteFile(site.wstring(), 4096), std::nullopt); });
      // ... and it is told, not taken for a missing one.
      WithinBound([&] { EXPECT_TRUE(CreatePlatformSystem()->ExamineSiteFile(site.wstring()).present); });
    }
    {
      SCOPED_TRACE("the settings file");
      const char* old = std::getenv("XDG_CONFIG_HOME");
      const std::string kept = old ? old : "";
      ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
      fs::create_directories(folder.path() / "config" / "Quenbrook");
      kind.make(folder.path() / "config" / "Quenbrook" / "Tolvarin.conf");
      std::unique_ptr<ISettingsStore> store = CreatePlatformSettingsStore();
      WithinBound([&] { EXPECT_FALSE(store->Open()); });
      if (old) {
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
      } else {
        ::unsetenv("XDG_CONFIG_HOME");
      }
    }
  }
}

}  // namespace
}  // namespace tolvarin::test
#endif
