// The output file and its temporary companion. Records reach the target only through the
// temporary file, and the target changes only by one atomic replacement after a complete
// transfer; every failure along the way is told to the user and leaves the target as it was.
#include "download/OutputFile.h"

#include <cstring>

#include "app/MERIDOXDownloadDlg.h"
#include "app/Text.h"
#include "download/FileSystem.h"
#include "platform/System.h"

namespace tolvarin {

namespace {

constexpr wchar_t kCaption[] = L"Tolvarin";
constexpr wchar_t kTextFilter[] = L"Text Dateien (*.txt)|*.txt||";

constexpr wchar_t kEnterName[] = L"Bitte Dateiname eingeben.";
constexpr wchar_t kCannotOpen[] =
    L"Datei konnte nicht ge\u00f6ffnet werden. Bitte \u00fcberpr\u00fcfen Sie die Pfadangabe und "
    L"Schreibberechtigung.";
constexpr wchar_t kCannotCopy[] =
    L"Die vorhandene Datei konnte nicht kopiert werden. Der Download wurde nicht gestartet. Bitte "
    L"pr\u00fcfen Sie, ob die Datei von einem anderen Programm ge\u00f6ffnet ist, und \u00fcberpr\u00fcfen Sie "
    L"die Pfadangabe und Schreibberechtigung.";
constexpr wchar_t kNotSaved[] =
    L"Die Daten konnten nicht gespeichert werden. Die Zieldatei bleibt unver\u00e4ndert.";
constexpr wchar_t kNotConfirmed[] =
    L"Die Zieldatei wurde ersetzt, aber der Datentr\u00e4ger hat das Speichern nicht best\u00e4tigt. Der "
    L"MERIDOX Speicher wird nicht gel\u00f6scht.";
constexpr wchar_t kTempLeft[] = L"Die tempor\u00e4re Datei konnte nicht gel\u00f6scht werden.";

// The file concerned and the system's reason, below a message.
std::wstring Details(IFileSystem& files, const std::wstring& path) {
  std::wstring text = L"\n\n" + path;
  std::wstring reason = files.LastErrorText();
  if (!reason.empty()) text += L"\n" + reason;
  return text;
}

// Marks the run as unable to complete; the first failure is the one the user is told about.
void NoteFailure(DownloadRun& run, IFileSystem& files, const wchar_t* message, const std::wstring& path) {
  run.fileFailed = true;
  if (run.fileError.empty()) run.fileError = message + Details(files, path);
}

}  // namespace

DownloadRun::DownloadRun() = default;
DownloadRun::~DownloadRun() = default;

std::wstring InsertTimeStamp(const std::wstring& name, const std::wstring& stamp) {
  std::wstring::size_type dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return name + stamp;
  return name.substr(0, dot) + stamp + name.substr(dot);
}

bool CopyFileContents(IFileSystem& files, const std::wstring& source, const std::wstring& destination) {
  std::unique_ptr<IOutputFile> in = files.OpenRead(source);
  if (!in) return false;
  std::unique_ptr<IOutputFile> out = files.CreateWrite(destination);
  if (!out) return false;

  char buffer[4096];
  bool copied = true;
  for (;;) {
    long long n = in->Read(buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 || !out->Write(buffer, static_cast<std::size_t>(n))) {
      copied = false;
      break;
    }
  }
  // A close that fails can lose written data, so it counts; after a failure the reason already
  // stands and the file is discarded anyway.
  if (copied) copied = out->Close();
  out.reset();
  in.reset();
  if (!copied) files.Remove(destination);
  return copied;
}

bool CMERIDOXDownloadDlg::ChooseOutputFile(DownloadRun& run) {
  // One stamp for the whole run, whichever names are tried.
  LocalTime now = m_clock.Now();
  run.timeStamp = FormatStatus(L"_%04d-%02d-%02d_%02d-%02d-%02d", now.year, now.month, now.day, now.hour,
                               now.minute, now.second);

  std::wstring name = TrimWhiteSpace(m_window.GetText(IDC_FILENAME));
  if (name.empty()) {
    m_window.MessageBox(kEnterName, kCaption, MsgOk | MsgIconWarning, true);
    return false;
  }

  for (;;) {
    // The field is what the settings keep, so it shows the plain name, never the stamp.
    m_window.SetText(IDC_FILENAME, name);
    std::wstring target = m_addDateTime == 1 ? InsertTimeStamp(name, run.timeStamp) : name;

    // The existence test is the file system's own, whatever the name's length: a long name that
    // exists must not be taken for a new file and replaced without a question.
    bool exists = m_files.Exists(target);
    if (!exists || m_appendDataInFile != 0) {
      run.targetName = target;
      run.appendFlag = exists;
      return true;
    }

    std::wstring question = L"Datei\n\"" + target + L"\"\n\u00fcberschreiben?";
    if (m_window.MessageBox(question, kCaption, MsgYesNo | MsgIconQuestion, true) == ResultYes) {
      run.targetName = target;
      run.appendFlag = false;
      return true;
    }

    std::wstring chosen;
    if (!m_window.SaveFileDialog(kTextFilter, chosen)) return false;
    name = AddExtensionIfMissing(chosen, L".txt");
  }
}

bool CMERIDOXDownloadDlg::OpenTemporaryFile(DownloadRun& run) {
  run.tempName = run.targetName + L".tmp";

  // The companion starts as a copy of an existing target, so that appending never touches the
  // target itself before the transfer is complete.
  if (m_files.Exists(run.targetName) && !CopyFileContents(m_files, run.targetName, run.tempName)) {
    m_window.MessageBox(kCannotCopy + Details(m_files, run.targetName), kCaption, MsgOk | MsgIconWarning, true);
    return false;
  }

  run.tempFile = m_files.OpenReadWrite(run.tempName, run.appendFlag);
  if (run.tempFile && !run.tempFile->SeekToEnd()) run.tempFile.reset();
  if (!run.tempFile) {
    m_window.MessageBox(kCannotOpen, kCaption, MsgOk | MsgIconWarning, true);
    if (m_files.Exists(run.tempName)) m_files.Remove(run.tempName);
    return false;
  }
  return true;
}

void CMERIDOXDownloadDlg::WriteRecordLine(DownloadRun& run) {
  if (!run.tempFile || run.fileFailed) return;
  // The record as the device delivered it, up to its NUL and never past the buffer, then CR LF:
  // one write per line, so that a failure is known at the record that caused it.
  const void* nul = std::memchr(run.record, '\0', sizeof run.record - 1);
  std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - run.record)
                           : sizeof run.record - 1;
  char line[sizeof run.record + 1];
  std::memcpy(line, run.record, length);
  line[length] = '\r';
  line[length + 1] = '\n';
  if (!run.tempFile->Write(line, length + 2)) NoteFailure(run, m_files, kNotSaved, run.tempName);
}

void CMERIDOXDownloadDlg::FinishOutputFile(DownloadRun& run) {
  if (!run.tempFile) return;

  bool tempGone = false;
  if (run.complete && !run.fileFailed) {
    if (!run.tempFile->Sync() || !run.tempFile->Close()) {
      NoteFailure(run, m_files, kNotSaved, run.tempName);
    } else {
      switch (m_files.ReplaceAtomically(run.tempName, run.targetName)) {
        case ReplaceResult::Replaced:
          tempGone = true;
          break;
        case ReplaceResult::ReplacedNotDurable:
          tempGone = true;
          NoteFailure(run, m_files, kNotConfirmed, run.targetName);
          break;
        case ReplaceResult::Unchanged:
          NoteFailure(run, m_files, kNotSaved, run.targetName);
          break;
      }
    }
  }
  // Closed before it is removed: an open file cannot be removed on Windows. How the close of a
  // discarded file ends does not matter.
  run.tempFile.reset();
  if (run.fileFailed) run.complete = false;

  if (!tempGone && m_files.Exists(run.tempName) && !m_files.Remove(run.tempName)) {
    run.fileFailed = true;
    if (!run.fileError.empty()) run.fileError += L"\n\n";
    run.fileError += kTempLeft + Details(m_files, run.tempName);
  }

  if (!run.fileError.empty()) m_window.MessageBox(run.fileError, kCaption, MsgOk | MsgIconWarning, true);
}

}  // namespace tolvarin
