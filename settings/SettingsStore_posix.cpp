// The settings store on Linux: ${XDG_CONFIG_HOME:-~/.config}/Quenbrook/Tolvarin.conf, kept through
// QSettings, which locks the file while it writes, merges our values into what the file holds at
// that moment (other names survive), and replaces it atomically (through a link, the file the link
// names). The text form is our own (SettingsFile.h): read line by line, so that a line spoiled by
// hand costs only its own value, and taken literally, so that a file name stays as it was typed.
// Everything else is done through the program's file layer.
#include <QFile>
#include <QSettings>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "common/Folders_posix.h"
#include "common/Utf8.h"
#include "files/FileSystem.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsStore.h"

namespace tolvarin {
namespace {

// Empty when there is no place for it (no absolute configuration folder, no home).
std::string SettingsFilePath() {
  std::string folder = posix::ConfigFolder();
  return folder.empty() ? folder : folder + "/Quenbrook/Tolvarin.conf";
}

bool ReadSettingsFile(QIODevice& device, QSettings::SettingsMap& map) {
  // One byte more than the store takes, so that an oversized file shows: of such a file the
  // whole lines within the limit are read (the settings stand at its top when the program wrote
  // it), and what lies beyond is lost with the next save, rather than every value at once.
  const QByteArray bytes = device.read(kMaxSettingsFileBytes + 1);
  std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (text.size() > kMaxSettingsFileBytes) {
    const std::size_t lastBreak = text.substr(0, kMaxSettingsFileBytes).find_last_of("\r\n");
    text = text.substr(0, lastBreak == std::string_view::npos ? 0 : lastBreak + 1);
  }
  // Inserted in file order: of a name given twice the last readable line counts.
  for (const SettingsEntry& entry : ParseSettingsFile(text))
    map.insert(QString::fromStdWString(entry.name), QString::fromStdWString(entry.value));
  return true;
}

bool WriteSettingsFile(QIODevice& device, const QSettings::SettingsMap& map) {
  std::vector<SettingsEntry> entries;
  for (auto it = map.cbegin(); it != map.cend(); ++it)
    entries.push_back({it.key().toStdWString(), it.value().toString().toStdWString()});
  const std::string bytes = SerializeSettingsFile(entries);
  // Never leave a file that the next start would refuse as a whole; the old one stays.
  if (bytes.size() > kMaxSettingsFileBytes) return false;
  return device.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

QSettings::Format SettingsFileFormat() {
  static const QSettings::Format format =
      QSettings::registerFormat(QStringLiteral("conf"), ReadSettingsFile, WriteSettingsFile, Qt::CaseSensitive);
  return format;
}

class FileSettingsStore final : public ISettingsStore {
 public:
  ~FileSettingsStore() override { Close(); }

  std::wstring Path() override { return Utf8ToWide(SettingsFilePath()); }

  bool Open() override {
    Close();
    m_path = SettingsFilePath();
    if (m_path.empty()) return false;
    // Only a regular file or none at all: QSettings would wait forever on a FIFO, and a folder or
    // a device in its place can be neither read nor replaced.
    const Presence presence = m_files->Look(Utf8ToWide(m_path), true);
    if (presence != Presence::Regular && presence != Presence::Absent) return false;
    m_settings = std::make_unique<QSettings>(QFile::decodeName(m_path.c_str()), SettingsFileFormat());
    return true;
  }

  std::optional<StoredValue> Read(const std::wstring& name, std::size_t maxBytes) override {
    if (!m_settings) return std::nullopt;
    const QVariant value = m_settings->value(QString::fromStdWString(name));
    if (!value.isValid()) return std::nullopt;
    const QString text = value.toString();
    // The size a registry would report: UTF-16 units with the terminating NUL.
    const std::size_t dataBytes = (static_cast<std::size_t>(text.size()) + 1) * 2;
    if (dataBytes > maxBytes) return std::nullopt;
    return StoredValue{text.toStdWString(), dataBytes};
  }

  // The field width is the registry's matter; the file keeps the text itself, up to its first NUL
  // as a registry string would end there.
  void Write(const std::wstring& name, const std::wstring& text, std::size_t) override {
    if (!m_settings) return;
    const std::wstring value = text.substr(0, text.find(L'\0'));
    const QString key = QString::fromStdWString(name);
    if (FormatSettingsValue(value).size() > kMaxSettingsValueBytes) {
      // Far beyond what any reader takes: stored as missing, so that the next start gives it its
      // default, as it would to a registry value too large to read.
      m_settings->remove(key);
    } else {
      m_settings->setValue(key, QString::fromStdWString(value));
    }
    m_written = true;
  }

  void Close() override {
    if (m_settings && m_written) {
      // QSettings would make a new file readable by everyone, while replacing an existing file
      // keeps that file's mode: a missing one (also the one a link names) is made private first.
      const std::wstring path = Utf8ToWide(m_path);
      if (m_files->MakeFolders(path.substr(0, path.rfind(L'/')))) m_files->CreatePrivate(path);
      m_settings->sync();
      // QSettings syncs the new file before it renames it into place; syncing the folder (of the
      // file a link names) makes the rename itself last through a power cut.
      if (const std::optional<std::wstring> target = m_files->ResolveLinks(path)) m_files->SyncFolder(*target);
    }
    m_settings.reset();
    m_written = false;
  }

 private:
  const std::unique_ptr<IFileSystem> m_files = CreatePlatformFileSystem();
  std::string m_path;
  std::unique_ptr<QSettings> m_settings;
  bool m_written = false;
};

}  // namespace

std::unique_ptr<ISettingsStore> CreatePlatformSettingsStore() { return std::make_unique<FileSettingsStore>(); }

}  // namespace tolvarin
