// The main dialog's start-up, its control handlers and the locks.
#include <gtest/gtest.h>

#include "tests/fakes/Fakes.h"

namespace tolvarin {
namespace {

using test::TestRig;

// Every test must call Start before it uses dlg: Start builds the dialog on the rig's services and
// runs it on the fake window.
class DialogTest : public ::testing::Test {
 protected:
  TestRig rig;
  std::unique_ptr<CMERIDOXDownloadDlg> dlg;

  void Start() {
    dlg = std::make_unique<CMERIDOXDownloadDlg>(rig.Services());
    rig.window.RunModal(*dlg);
  }
};

// All nine controls that ApplyUiLocks may disable; after each flag, the test checks every one of
// them.
const int kLockedControls[] = {IDC_SEARCHCONNECT, IDC_COMPORT,      IDC_BROWSE,
                               IDC_ADDDATETIME,   IDC_DELETEMEMORY, IDC_SAVEMODE,
                               IDC_AUTOCONNECT,   IDC_AUTODOWNLOAD, IDC_APPEND};

TEST_F(DialogTest, StartUpSetsControlsFromTheSettings) {
  Start();
  EXPECT_EQ(rig.window.Text(IDC_STATUS), L" MERIDOX einschalten und verbinden...");
  EXPECT_FALSE(rig.window.Enabled(IDC_DOWNLOAD));
  EXPECT_FALSE(rig.window.Enabled(IDC_STOPDOWNLOAD));
  EXPECT_FALSE(rig.window.Enabled(IDC_DISCONNECT));
  EXPECT_TRUE(rig.window.Enabled(IDC_CONNECT));
  EXPECT_TRUE(rig.window.Enabled(IDC_FILENAME));
  EXPECT_EQ(rig.window.ComboGetSel(IDC_SAVEMODE), 1);  // the default 2 shows the second item
  // Before any connection, the device name reads "Any".
  EXPECT_EQ(std::string(dlg->GetConnection().DeviceName()), "Any");
  auto items = rig.window.AboutMenuItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, static_cast<unsigned>(IDM_ABOUTBOX));
  EXPECT_EQ(items[0].second, L"&Info \u00fcber Tolvarin...");
}

TEST_F(DialogTest, AboutCommandOpensTheAboutBoxAndCloseEndsTheDialog) {
  Start();
  dlg->OnSysCommand(IDM_ABOUTBOX);
  EXPECT_EQ(rig.window.aboutBoxes(), 1);
  EXPECT_FALSE(rig.window.Ended());
  // The close command ends the dialog, which the About command did not do.
  dlg->OnSysCommand(SysCommandClose);
  EXPECT_TRUE(rig.window.Ended());
}

// The About box says where the device library's trace goes while it is on: the file the
// program's caller names, else the site file's, else what MERIDOX_TRACE gave the library.
TEST(DialogTrace, TheAboutBoxSaysWhereTheTraceGoes) {
  // The site and callersFile fields give the two named sources; before is the library's earlier
  // destination; unwritable marks a path the fake device cannot open. An empty note means the
  // About box shows none.
  struct Case {
    const char* name;
    std::string site;
    std::wstring callersFile;
    std::string before;  // where the library's trace went before (MERIDOX_TRACE)
    std::string unwritable;
    std::wstring note;
  };
  const Case cases[] = {
      {"off", "", L"", "", "", L""},
      {"the site file's", "traceFile=/var/log/meridox.log\n", L"", "", "", L"Ablaufprotokoll: /var/log/meridox.log"},
      {"the caller's over the site file's", "traceFile=/var/log/meridox.log\n", L"/tmp/station.log", "", "",
       L"Ablaufprotokoll: /tmp/station.log"},
      {"MERIDOX_TRACE", "", L"", "/tmp/env.log", "", L"Ablaufprotokoll: /tmp/env.log"},
      {"to standard error", "", L"", "stderr", "", L"Ablaufprotokoll: Standardfehlerausgabe"},
      {"a file that cannot be written", "traceFile=/proc/no.log\n", L"", "", "/proc/no.log", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so no settings or device state carry over between cases.
    TestRig rig;
    rig.system.siteFile = c.site;
    rig.device.traceDestination = c.before;
    rig.device.unwritable = c.unwritable;
    CMERIDOXDownloadDlg dlg(rig.Services());
    // Set before RunModal, so the dialog's start-up already sees the caller's file.
    dlg.GetSettings().SetTraceFile(c.callersFile);
    rig.window.RunModal(dlg);

    dlg.OnSysCommand(IDM_ABOUTBOX);

    EXPECT_EQ(rig.window.aboutBoxes(), 1);
    EXPECT_EQ(rig.window.AboutNote(), c.note);
  }
}

// For each flag, run with locks both off and on, a control should be disabled only when disableUI
// is set and the flag names it. For example, port with disableUI disables IDC_SEARCHCONNECT and
// IDC_COMPORT and leaves the other seven enabled.
TEST_F(DialogTest, ApplyUiLocksFollowsEachFlagOnlyWhileLocksAreOn) {
  Start();
  struct Flag {
    bool ControlLocks::*member;
    std::vector<int> controls;
  };
  const Flag flags[] = {
      {&ControlLocks::port, {IDC_SEARCHCONNECT, IDC_COMPORT}},
      {&ControlLocks::fileName, {IDC_BROWSE}},
      {&ControlLocks::dateTime, {IDC_ADDDATETIME}},
      {&ControlLocks::deleteData, {IDC_DELETEMEMORY}},
      {&ControlLocks::exportMode, {IDC_SAVEMODE}},
      {&ControlLocks::autoConnect, {IDC_AUTOCONNECT}},
      {&ControlLocks::autoDownload, {IDC_AUTODOWNLOAD}},
      {&ControlLocks::append, {IDC_APPEND}},
  };
  for (const Flag& flag : flags) {
    for (bool disableUI : {false, true}) {
      // Every round starts from the same state: all lockable controls enabled and the file name
      // writable.
      for (int id : kLockedControls) rig.window.EnableControl(id, true);
      rig.window.SetReadOnly(IDC_FILENAME, false);
      ControlLocks locks;
      locks.disableUI = disableUI;
      locks.*flag.member = true;
      dlg->GetSettings().SetLocks(locks);
      dlg->ApplyUiLocks();
      for (int id : kLockedControls) {
        bool locked = disableUI && std::find(flag.controls.begin(), flag.controls.end(), id) != flag.controls.end();
        EXPECT_EQ(rig.window.Enabled(id), !locked) << "control " << id << " disableUI " << disableUI;
      }
      // The file-name flag makes the box read-only instead of disabling it.
      bool fileLocked = disableUI && flag.member == &ControlLocks::fileName;
      EXPECT_EQ(rig.window.Control(IDC_FILENAME).readOnly, fileLocked);
      EXPECT_TRUE(rig.window.Enabled(IDC_FILENAME)) << "the file name is read-only, never disabled";
    }
  }
  // With locks on, a clear flag enables its control even where a handler had disabled it.
  ControlLocks locks;
  locks.disableUI = true;
  dlg->GetSettings().SetLocks(locks);
  // Disabled by hand beforehand, so the assertions below show that ApplyUiLocks enables them again
  // when their flag is clear.
  rig.window.EnableControl(IDC_COMPORT, false);
  rig.window.EnableControl(IDC_SEARCHCONNECT, false);
  dlg->ApplyUiLocks();
  EXPECT_TRUE(rig.window.Enabled(IDC_COMPORT));
  EXPECT_TRUE(rig.window.Enabled(IDC_SEARCHCONNECT));
  // The four connection and download buttons are never locked.
  for (int id : {IDC_CONNECT, IDC_DISCONNECT, IDC_DOWNLOAD, IDC_STOPDOWNLOAD}) {
    // All four are disabled first; they stay disabled after ApplyUiLocks, which shows that it
    // neither locks nor enables them.
    rig.window.EnableControl(id, false);
  }
  locks.port = locks.fileName = locks.append = true;
  dlg->GetSettings().SetLocks(locks);
  dlg->ApplyUiLocks();
  for (int id : {IDC_CONNECT, IDC_DISCONNECT, IDC_DOWNLOAD, IDC_STOPDOWNLOAD}) EXPECT_FALSE(rig.window.Enabled(id));
}

// The two automatic boxes ticked while nothing is connected: each takes effect later (the
// search at the next start, the download at the next connection), so they arm no timer and
// start no worker now.
TEST_F(DialogTest, AutomaticBoxesTickedWhileNotConnectedOnlyChangeTheSettings) {
  Start();
  // The start-up timer is removed first, so the check below shows the clicks did not arm it.
  rig.window.KillTimer(TIMER_STARTUP_CONNECT);
  for (int id : {IDC_AUTOCONNECT, IDC_AUTODOWNLOAD}) {
    // Cleared before the click, so the click ticks the box and the setting becomes 1.
    rig.window.SetCheck(id, 0);
    rig.window.Click(id);
  }
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoConnect), 1);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::AutoDownload), 1);
  EXPECT_FALSE(rig.window.TimerActive(TIMER_STARTUP_CONNECT));
  EXPECT_FALSE(dlg->Download().Busy());
  EXPECT_FALSE(dlg->Download().WorkerAlive());
}

TEST_F(DialogTest, SaveModeChangeKeepsALockedDateBoxDisabled) {
  Start();
  ControlLocks locks;
  locks.disableUI = locks.dateTime = true;
  dlg->GetSettings().SetLocks(locks);
  // The date box is disabled by hand and locked; changing the save mode must leave it disabled,
  // while the unlocked file-name box is enabled.
  rig.window.EnableControl(IDC_ADDDATETIME, false);
  rig.window.EnableControl(IDC_FILENAME, false);
  rig.window.Select(IDC_SAVEMODE, 0);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), kSaveToFile);
  EXPECT_FALSE(rig.window.Enabled(IDC_ADDDATETIME));
  EXPECT_TRUE(rig.window.Enabled(IDC_FILENAME));
  rig.window.Select(IDC_SAVEMODE, 1);
  EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), kSaveToFileAndWorkbook);
  rig.window.Select(IDC_SAVEMODE, -1);  // no selection
  EXPECT_EQ(dlg->GetSettings().Get(Setting::SaveAs), kSaveNotChosen);
}

TEST_F(DialogTest, BrowseAppliesTheTxtRuleAndLeavesTheSettingAlone) {
  Start();
  dlg->GetSettings().SetFileName(L"/home/user/setting.txt");
  rig.window.SetText(IDC_FILENAME, L"/old.txt");
  // A full path is taken unchanged, even with a dot in a folder name; the bare name "scan" below
  // gains ".txt".
  rig.window.QueueSaveDialogAnswer(L"/home/my.data/scan");
  rig.window.Click(IDC_BROWSE);
  EXPECT_EQ(rig.window.Text(IDC_FILENAME), L"/home/my.data/scan");
  rig.window.QueueSaveDialogAnswer(L"scan");
  rig.window.Click(IDC_BROWSE);
  EXPECT_EQ(rig.window.Text(IDC_FILENAME), L"scan.txt");
  rig.window.QueueSaveDialogAnswer(std::nullopt);  // cancelled: nothing changes
  rig.window.Click(IDC_BROWSE);
  EXPECT_EQ(rig.window.Text(IDC_FILENAME), L"scan.txt");
  EXPECT_EQ(rig.window.SaveDialogFilters().back(), L"Text Dateien (*.txt)|*.txt||");
  // Browse changes only the text box; the stored file name setting keeps its value.
  EXPECT_EQ(dlg->GetSettings().FileName(), L"/home/user/setting.txt");
}

}  // namespace
}  // namespace tolvarin
