// The output file and its temporary companion. Records reach the target only through the
// temporary file, and the target changes only by one atomic replacement after a complete
// transfer; every failure along the way is told to the user and leaves the target as it was.
#include "download/OutputFile.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "common/Text.h"
#include "common/Utf8.h"
#include "device/Connection.h"
#include "download/DownloadRun.h"
#include "download/DownloadSession.h"
#include "files/FileSystem.h"
#include "platform/System.h"
#include "res/resource.h"
#include "settings/Settings.h"
#include "ui/Window.h"

namespace tolvarin {

namespace {

constexpr wchar_t kCaption[] = L"Tolvarin";
// Names "..._HH-MM-SS_2" and on tried for one stamp before the overwrite question comes after all.
constexpr int kMaxStampedNames = 9999;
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
constexpr wchar_t kInUse[] =
    L"Die Datei wird gerade von einem anderen Tolvarin beschrieben. Der Download wurde nicht gestartet, die "
    L"Daten bleiben im MERIDOX. Bitte warten Sie, bis der andere Download beendet ist, oder w\u00e4hlen Sie eine "
    L"andere Datei.";
constexpr wchar_t kInTheWay[] =
    L"Unter dem Namen der tempor\u00e4ren Datei steht ein Verweis oder etwas anderes als eine Datei. Der "
    L"Download wurde nicht gestartet. Bitte entfernen Sie es oder w\u00e4hlen Sie eine andere Datei.";
constexpr wchar_t kBrokenLink[] =
    L"Die Datei ist ein Verweis, der auf keine vorhandene Datei zeigt. Der Download wurde nicht gestartet. "
    L"Bitte w\u00e4hlen Sie eine andere Datei.";
constexpr wchar_t kNotAFile[] =
    L"Unter dem Dateinamen steht keine gew\u00f6hnliche Datei, sondern ein Ordner, ein Ger\u00e4t oder etwas "
    L"anderes. Der Download wurde nicht gestartet. Bitte w\u00e4hlen Sie eine andere Datei.";
constexpr wchar_t kReadOnly[] =
    L"Die Datei ist schreibgesch\u00fctzt. Der Download wurde nicht gestartet. Bitte heben Sie den "
    L"Schreibschutz auf oder w\u00e4hlen Sie eine andere Datei.";
constexpr wchar_t kChangedBeforeStart[] =
    L"Die Datei wurde von einem anderen Programm angelegt oder ver\u00e4ndert, w\u00e4hrend die Frage offen war. "
    L"Der Download wurde nicht gestartet, die Daten bleiben im MERIDOX. Bitte laden Sie erneut herunter.";
constexpr wchar_t kTargetChanged[] =
    L"Die Zieldatei wurde w\u00e4hrend des Downloads von einem anderen Programm ver\u00e4ndert. Sie wurde nicht "
    L"ersetzt, damit nichts davon verloren geht; die Daten bleiben im MERIDOX.";
constexpr wchar_t kTempChanged[] =
    L"Die tempor\u00e4re Datei wurde w\u00e4hrend des Downloads von einem anderen Programm ver\u00e4ndert. Die "
    L"Zieldatei bleibt unver\u00e4ndert, die Daten bleiben im MERIDOX.";

constexpr wchar_t kProgramsOwnFile[] =
    L"Die Datei ist das Protokoll der Downloads, die Einstellungsdatei oder die Standortdatei von Tolvarin, und die "
    L"Daten w\u00fcrden deren Inhalt verf\u00e4lschen. Der Download wurde nicht gestartet, die Daten bleiben im "
    L"MERIDOX. Bitte w\u00e4hlen Sie eine andere Datei.";

constexpr wchar_t kTraceRefused[] =
    L"Das Ablaufprotokoll wird nicht geschrieben: Die Datei ist die Zieldatei, ihre tempor\u00e4re Datei oder das "
    L"Protokoll der Downloads, und es w\u00fcrde deren Inhalt verf\u00e4lschen. Der Download l\u00e4uft ohne "
    L"Ablaufprotokoll.";
constexpr wchar_t kTraceNotOpened[] =
    L"Das Ablaufprotokoll wird nicht geschrieben: Die Datei kann nicht ge\u00f6ffnet werden (ihr Ordner fehlt, sie "
    L"ist keine gew\u00f6hnliche Datei, oder die Berechtigung fehlt). Das Programm l\u00e4uft ohne "
    L"Ablaufprotokoll.";

// Messages about what the run found, rather than about a failing call of the system: they
// carry no system reason.
bool IsFinding(const wchar_t* message) {
  for (const wchar_t* finding :
       {kNotAFile, kReadOnly, kChangedBeforeStart, kTargetChanged, kTempChanged, kProgramsOwnFile}) {
    if (message == finding) return true;
  }
  return false;
}

// The file concerned below a message, and the system's reason when a call of it failed.
std::wstring Details(IFileSystem& files, const wchar_t* message, const std::wstring& path) {
  std::wstring text = L"\n\n" + path;
  std::wstring reason = IsFinding(message) ? std::wstring() : files.LastErrorText();
  if (!reason.empty()) text += L"\n" + reason;
  return text;
}

// Marks the run as unable to complete; the first failure is the one the user is told about.
void NoteFailure(DownloadRun& run, IFileSystem& files, const wchar_t* message, const std::wstring& path) {
  run.fileFailed = true;
  if (run.fileError.empty()) run.fileError = message + Details(files, message, path);
}

// A target that is the journal, the settings file or the site file (the same file, whatever the
// path or link) would get records mixed into it, and the journal's rotation or the settings saved
// at close would then drop records that the device no longer holds.
bool IsOneOf(IFileSystem& files, const std::wstring& target, const std::vector<std::wstring>& ownFiles) {
  for (const std::wstring& file : ownFiles) {
    if (!file.empty() && files.SameFile(target, file)) return true;
  }
  return false;
}

// FNV-1a, 64 bits: enough to notice a file that somebody else changed, cheap on every record.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
std::uint64_t HashBytes(std::uint64_t hash, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return hash;
}

// Writes into the temporary file and keeps count of what was written.
bool WriteTemporary(DownloadRun& run, const char* data, std::size_t size) {
  if (!run.tempFile->Write(data, size)) return false;
  run.tempBytes += size;
  run.tempHash = HashBytes(run.tempHash, data, size);
  return true;
}

// The temporary file as the copy of the old target writes into it: counted like the records.
// The copy's bytes are the target's content as the run took it over.
class CountedTemporary final : public IOutputFile {
 public:
  explicit CountedTemporary(DownloadRun& run) : m_run(run) {}
  bool Write(const char* data, std::size_t size) override {
    m_run.baseHash = HashBytes(m_run.baseHash, data, size);
    return WriteTemporary(m_run, data, size);
  }
  long long Read(char* data, std::size_t size) override { return m_run.tempFile->Read(data, size); }
  bool Sync() override { return m_run.tempFile->Sync(); }
  bool Close() override { return m_run.tempFile->Close(); }

 private:
  DownloadRun& m_run;
};

// The temporary file holds exactly what this run wrote: nobody has truncated, overwritten or
// added to it behind the run's back.
bool HoldsWhatWasWritten(DownloadRun& run) {
  std::uint64_t hash = kHashStart;
  unsigned long long offset = 0;
  char buffer[65536];
  for (;;) {
    long long n = run.tempFile->ReadAt(offset, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    hash = HashBytes(hash, buffer, static_cast<std::size_t>(n));
    offset += static_cast<unsigned long long>(n);
    if (offset > run.tempBytes) return false;
  }
  return offset == run.tempBytes && hash == run.tempHash;
}

// The file under the target's name stands as it did when this run took it over (or there is
// still none, for a new file).
bool StandsAsTaken(const std::optional<FileState>& now, const std::optional<FileState>& taken) {
  if (!taken) return !now;
  return now && now->SameAs(*taken);
}

// The hash of a whole file's content; nullopt when it cannot be read.
std::optional<std::uint64_t> ContentHash(IFileSystem& files, const std::wstring& path) {
  std::unique_ptr<IOutputFile> in = files.OpenRead(path);
  if (!in) return std::nullopt;
  std::uint64_t hash = kHashStart;
  char buffer[65536];
  for (;;) {
    long long n = in->Read(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return hash;
    hash = HashBytes(hash, buffer, static_cast<std::size_t>(n));
  }
}

// The target still holds what the run took over: the same file with the same bytes (or still
// none, for a new file). Only its content counts: a backup that reads it and puts its access time
// back, touch, chmod, a new link or an attribute change nothing of what the replacement would lose.
// latest is how the target stands after its content was read: its access rights and owner then
// are what the new file gets.
bool HoldsWhatWasTaken(IFileSystem& files, const DownloadRun& run, std::optional<FileState>& latest) {
  auto sameFile = [&run](const std::optional<FileState>& now) {
    return now && now->SameFileAs(*run.baseState) && now->size == run.baseState->size;
  };
  latest = files.State(run.replacedName);
  if (!run.baseState) return !latest;
  if (!sameFile(latest) || ContentHash(files, run.replacedName) != run.baseHash) return false;
  latest = files.State(run.replacedName);
  return sameFile(latest);
}

// The new file gets the access rights and owner that the target has now (another program may have
// just changed them), and is synced with them, so that content and rights survive a power cut
// before it takes the target's name.
bool TakeRightsAndSync(DownloadRun& run, const std::optional<FileState>& target) {
  // Rights the system will not give leave the file as it was made, as at the start: that costs no
  // download.
  if (target) run.tempFile->TakePermissionsOf(*target);
  return run.tempFile->Sync();
}

}  // namespace

DownloadRun::DownloadRun() = default;
DownloadRun::~DownloadRun() = default;

std::wstring InsertTimeStamp(const std::wstring& name, const std::wstring& stamp) {
  std::wstring::size_type dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return name + stamp;
  return name.substr(0, dot) + stamp + name.substr(dot);
}

bool CopyFileContents(IFileSystem& files, const std::wstring& source, IOutputFile& destination,
                      bool* endsWithoutLineFeed) {
  std::unique_ptr<IOutputFile> in = files.OpenRead(source);
  if (!in) return false;

  char buffer[4096];
  char last = '\n';
  for (;;) {
    long long n = in->Read(buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 || !destination.Write(buffer, static_cast<std::size_t>(n))) return false;
    last = buffer[n - 1];
  }
  if (endsWithoutLineFeed) *endsWithoutLineFeed = last != '\n';
  return true;
}

std::wstring TemporaryName(IFileSystem& files, const std::wstring& target) {
  std::wstring name = target + L".tmp";
  if (files.NameFits(name)) return name;
  // The same shorter name for the same target, so that every run meets (and respects) the
  // file another run holds: the start of the name and a hash of the whole of it.
  std::uint32_t hash = 2166136261u;  // FNV-1a over the UTF-16 units
  for (wchar_t c : target) {
    for (unsigned part : {static_cast<unsigned>(c) & 0xFFu, (static_cast<unsigned>(c) >> 8) & 0xFFu}) {
      hash = (hash ^ part) * 16777619u;
    }
  }
  const std::wstring suffix = FormatStatus(L"~%08x.tmp", hash);
  const std::wstring::size_type separator = target.find_last_of(L"/\\");
  const std::size_t folderLength = separator == std::wstring::npos ? 0 : separator + 1;
  for (std::size_t keep = target.size() - folderLength; keep > 0; keep = keep > 16 ? keep - 16 : 0) {
    std::wstring::size_type end = folderLength + keep;
    // Never between the two halves of a character outside the basic plane.
    if (end > folderLength && target[end - 1] >= 0xD800 && target[end - 1] <= 0xDBFF) --end;
    name = target.substr(0, end) + suffix;
    if (files.NameFits(name)) return name;
  }
  return target.substr(0, folderLength) + suffix.substr(1);
}

bool DownloadSession::ChooseOutputFile(DownloadRun& run) {
  // One stamp for the whole run, whichever names are tried.
  const LocalTime& now = run.startTime = m_clock.Now();
  run.timeStamp = FormatStatus(L"_%04d-%02d-%02d_%02d-%02d-%02d", now.year, now.month, now.day, now.hour,
                               now.minute, now.second);

  std::wstring name = TrimWhiteSpace(m_window.GetText(IDC_FILENAME));
  if (name.empty()) {
    run.notice = kEnterName;
    m_window.MessageBox(kEnterName, kCaption, MsgOk | MsgIconWarning, true);
    return false;
  }

  for (;;) {
    // The field is what the settings keep, so it shows the plain name, never the stamp.
    m_window.SetText(IDC_FILENAME, name);
    std::wstring target = m_settings.Get(Setting::AddDateTime) == 1 ? InsertTimeStamp(name, run.timeStamp) : name;

    // The existence test is the file system's own, whatever the name's length: a long name that
    // exists must not be taken for a new file and replaced without a question.
    bool exists = m_files.Exists(target);
    // A name made from the clock is no choice of the user's, and the clock may have stepped back
    // (the repeated autumn hour, a time correction): an earlier download under it is never
    // replaced, the next free name is taken without a question.
    for (int n = 2; exists && m_settings.Get(Setting::AddDateTime) == 1 &&
                    m_settings.Get(Setting::AppendDataInFile) == 0 && n <= kMaxStampedNames; ++n) {
      target = InsertTimeStamp(name, run.timeStamp + FormatStatus(L"_%i", n));
      exists = m_files.Exists(target);
    }
    if (!exists || m_settings.Get(Setting::AppendDataInFile) != 0) {
      run.targetName = target;
      run.appendFlag = exists;
      run.askedState.reset();  // a new file: none is expected when the run takes it over
      return true;
    }

    // The answer is for the file as it stands now; should it change before the run takes it
    // over, the run does not start (another station may have added records meanwhile).
    run.askedState = m_files.State(target);
    std::wstring question = L"Datei\n\"" + target + L"\"\n\u00fcberschreiben?";
    if (m_window.MessageBox(question, kCaption, MsgYesNo | MsgIconQuestion, true) == ResultYes) {
      run.targetName = target;
      run.appendFlag = false;
      return true;
    }

    std::wstring chosen;
    if (!m_window.SaveFileDialog(kTextFilter, chosen)) {
      // Nobody was told anything: the journal says what the user did.
      run.notice = L"overwriting \"" + target + L"\" answered No, save dialog cancelled";
      return false;
    }
    name = AddExtensionIfMissing(chosen, L".txt");
  }
}

bool DownloadSession::TraceGoesIntoData(const std::wstring& trace, const std::wstring& target,
                                            const std::wstring& temporary) {
  if (trace.empty() || trace == L"stderr") return false;
  for (const std::wstring* file : {&target, &temporary}) {
    if (!file->empty() && m_files.SameFile(trace, *file)) return true;
  }
  return IsOneOf(m_files, trace, ProgramsOwnFiles());
}

void DownloadSession::TellTraceRefused(const std::wstring& trace) {
  m_window.MessageBox(std::wstring(kTraceRefused) + L"\n\n" + trace, kCaption, MsgOk | MsgIconWarning, true);
}

void DownloadSession::TellTraceNotOpened(const std::wstring& trace) {
  m_window.MessageBox(std::wstring(kTraceNotOpened) + L"\n\n" + trace, kCaption, MsgOk | MsgIconWarning, true);
}

void DownloadSession::KeepTraceOutOf(const std::wstring& target, const std::wstring& temporary) {
  const std::wstring trace = TraceDestination();
  if (!TraceGoesIntoData(trace, target, temporary)) return;
  // Off for good: neither the file named nor MERIDOX_TRACE's comes back at the next connection.
  m_system.UnsetEnvironment("MERIDOX_TRACE");
  std::string where;
  m_connection.Device().Trace("", where);
  TraceGoesTo(Utf8ToWide(where));
  TellTraceRefused(trace);
}

bool DownloadSession::WaitForOtherWriter(DownloadRun& run, TemporaryResult& made) {
  if (m_targetWaitSeconds <= 0) return false;
  m_host.SetStatus(FormatStatus(L" Warte auf die Datei, die ein anderer Tolvarin beschreibt (h\u00f6chstens %i s)...",
                         m_targetWaitSeconds));
  for (long long waited = 0; made == TemporaryResult::InUse && waited < m_targetWaitSeconds * 1000LL; waited += 1000) {
    if (m_stopRequested) {
      run.stoppedWaiting = true;
      return false;
    }
    m_clock.Sleep(1000);
    made = m_files.CreateTemporary(run.tempName, run.tempFile);
  }
  return made == TemporaryResult::Created;
}

bool DownloadSession::OpenTemporaryFile(DownloadRun& run) {
  auto refuse = [&](const wchar_t* message, const std::wstring& path) {
    // Nothing of this run is left behind while the user reads the message.
    if (run.tempFile) {
      run.tempFile->Discard();
      run.tempFile.reset();
    }
    run.notice = message + Details(m_files, message, path);
    m_window.MessageBox(run.notice, kCaption, MsgOk | MsgIconWarning, true);
    return false;
  };

  // A target that is a link stays one: the file it names gets the new content.
  std::optional<std::wstring> replaced = m_files.ResolveLinks(run.targetName);
  if (!replaced) return refuse(kBrokenLink, run.targetName);
  run.replacedName = *replaced;
  if (IsOneOf(m_files, run.replacedName, ProgramsOwnFiles())) return refuse(kProgramsOwnFile, run.targetName);

  // What stands under the name is looked at before anything is made beside it: a folder or a
  // device is no file to replace, and a read-only file is one its owner wants kept.
  std::optional<FileState> current = m_files.State(run.replacedName);
  if (current && !current->regular) return refuse(kNotAFile, run.targetName);
  if (current && !current->writable) return refuse(kReadOnly, run.targetName);
  if (!run.appendFlag && !StandsAsTaken(current, run.askedState)) return refuse(kChangedBeforeStart, run.targetName);

  // Created new and held for the whole transfer, so that a second station writing the same
  // target starts nothing; never written through a link planted under the name.
  run.tempName = TemporaryName(m_files, run.replacedName);
  TemporaryResult made = m_files.CreateTemporary(run.tempName, run.tempFile);
  if (made == TemporaryResult::InUse && m_settings.Get(Setting::AppendDataInFile) != 0 && WaitForOtherWriter(run, made)) {
    // What stands under the name now is the other one's work (a file it made, perhaps), and it
    // is what gets appended to.
    current = m_files.State(run.replacedName);
    run.appendFlag = current.has_value();
    if (current && !current->regular) return refuse(kNotAFile, run.targetName);
    if (current && !current->writable) return refuse(kReadOnly, run.targetName);
  }
  // The stop said itself: the run is stopped, not refused for a file in use.
  if (run.stoppedWaiting) return false;
  switch (made) {
    case TemporaryResult::Created:
      break;
    case TemporaryResult::InUse:
      return refuse(kInUse, run.targetName);
    case TemporaryResult::InTheWay:
      return refuse(kInTheWay, run.tempName);
    case TemporaryResult::Failed:
      return refuse(kCannotOpen, run.tempName);
  }
  // Before anything is copied: trace lines in the target would be carried into the new file.
  KeepTraceOutOf(run.replacedName, run.tempName);
  if (!current) return true;  // a new file; none may appear under its name meanwhile

  // The new file keeps the old one's access rights: a private file stays private.
  run.tempFile->TakePermissionsOf(*current);
  // An existing target is read before anything is fetched, whether it is appended to or not:
  // one that another program holds open for writing cannot be replaced safely either.
  bool copied = false;
  if (run.appendFlag) {
    // The old lines come first; a last line without its line end gets one, so that the first
    // record does not run on in it.
    CountedTemporary temporary(run);
    bool endsWithoutLineFeed = false;
    copied = CopyFileContents(m_files, run.replacedName, temporary, &endsWithoutLineFeed) &&
             (!endsWithoutLineFeed || WriteTemporary(run, "\r\n", 2));
    // The copy is the file as it stood before and after it, not a mixture of two versions.
    if (copied && !StandsAsTaken(m_files.State(run.replacedName), current)) return refuse(kChangedBeforeStart, run.targetName);
  } else {
    const std::optional<std::uint64_t> hash = ContentHash(m_files, run.replacedName);
    copied = hash.has_value();
    if (hash) run.baseHash = *hash;
  }
  if (!copied) return refuse(kCannotCopy, run.targetName);
  run.baseState = current;
  return true;
}

void DownloadSession::WriteRecordLine(DownloadRun& run) {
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
  if (!WriteTemporary(run, line, length + 2)) {
    NoteFailure(run, m_files, kNotSaved, run.tempName);
    return;
  }
  std::memcpy(run.lastRecord, line, length);
  run.lastRecord[length] = '\0';
}

void DownloadSession::FinishOutputFile(DownloadRun& run) {
  if (!run.tempFile) return;

  bool tempGone = false;
  if (run.complete && !run.fileFailed) {
    std::optional<FileState> latest;
    if (!HoldsWhatWasWritten(run)) {
      run.changedByOther = true;
      NoteFailure(run, m_files, kTempChanged, run.tempName);
    } else if (!HoldsWhatWasTaken(m_files, run, latest)) {
      run.changedByOther = true;
      NoteFailure(run, m_files, kTargetChanged, run.targetName);
    } else if (!TakeRightsAndSync(run, latest)) {
      NoteFailure(run, m_files, kNotSaved, run.tempName);
    } else {
      // A new file takes only a name that is still free: one that appeared meanwhile is another
      // program's (or an earlier download's), and stays.
      switch (run.tempFile->ReplaceTarget(run.replacedName, run.baseState.has_value())) {
        case ReplaceResult::Replaced:
          tempGone = true;
          break;
        case ReplaceResult::ReplacedNotDurable:
          tempGone = true;
          NoteFailure(run, m_files, kNotConfirmed, run.targetName);
          break;
        case ReplaceResult::Unchanged:
          // A new name that another program took in the last moment.
          run.changedByOther = !run.baseState && m_files.Exists(run.replacedName);
          NoteFailure(run, m_files, run.changedByOther ? kTargetChanged : kNotSaved, run.targetName);
          break;
      }
    }
  }
  // Removed while still held, so that no other run can have put a file of its own under the
  // name in between.
  if (!tempGone && !run.tempFile->Discard()) {
    run.fileFailed = true;
    if (!run.fileError.empty()) run.fileError += L"\n\n";
    run.fileError += kTempLeft + Details(m_files, kTempLeft, run.tempName);
  }
  // The data are synced and in place: a failing close cannot lose them any more. A discarded
  // file's close does not matter either.
  run.tempFile->Close();
  run.tempFile.reset();
  if (run.fileFailed) run.complete = false;

  if (!run.fileError.empty()) m_window.MessageBox(run.fileError, kCaption, MsgOk | MsgIconWarning, true);
}

}  // namespace tolvarin
