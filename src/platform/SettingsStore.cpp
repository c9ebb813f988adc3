#include "platform/SettingsStore.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

QString KeyPath(const std::string& section, const std::string& key)
{
    return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(key);
}

// Why file could not be written, as an errno; 0 when no reason can be seen from here (a full disk,
// say). QSettings writes a new file beside the old one and creates missing folders on the way, so
// what counts is the file itself and the nearest folder that exists.
int WhyNotWritable(const std::string& file)
{
    struct stat info
    {
    };
    if (::stat(file.c_str(), &info) == 0 && ::access(file.c_str(), W_OK) != 0)
        return errno;
    std::string folder = FolderOf(file);
    for (;;) {
        if (::stat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return ENOTDIR;
            return ::access(folder.c_str(), W_OK) == 0 ? 0 : errno;
        }
        if (errno != ENOENT)
            return errno; // ENOTDIR: a file stands where a folder should be
        const std::string parent = FolderOf(folder);
        if (parent == folder)
            return ENOENT;
        folder = parent;
    }
}

} // namespace

// An organisation name without an application name gives <config folder>/Tarnwick.ini.
IniSettingsStore::IniSettingsStore()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick")))
{
    // Only the user's own file counts: a system-wide /etc/xdg/Tarnwick.ini must not fill absent keys.
    m_settings->setFallbacksEnabled(false);
}

IniSettingsStore::IniSettingsStore(const std::string& filePath)
    : m_settings(std::make_unique<QSettings>(QString::fromStdString(filePath), QSettings::IniFormat))
{
    m_settings->setFallbacksEnabled(false);
}

// QSettings writes the pending values when it goes.
IniSettingsStore::~IniSettingsStore() = default;

std::string IniSettingsStore::Get(
    const std::string& section, const std::string& key, const std::string& defaultValue) const
{
    const QVariant value = m_settings->value(KeyPath(section, key));
    if (!value.isValid())
        return defaultValue;
    // A hand-edited line with an unquoted comma ("txt, gif") reads back as a list; give the text back
    // as the user wrote it rather than losing it.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    return value.toString().toStdString();
}

void IniSettingsStore::Save(const std::string& section, const std::string& key, const std::string& value)
{
    m_settings->setValue(KeyPath(section, key), QString::fromStdString(value));
}

FileResult IniSettingsStore::Flush()
{
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return FileResult::Success();
    const std::string path = FileName();
    FileResult result;
    result.Reason = "Cannot write the settings file " + path;
    if (status == QSettings::FormatError) {
        // The file on the disk could not be read as a settings file.
        result.Error = EINVAL;
        result.Reason += ": it is not a settings file that can be read";
        return result;
    }
    const int error = WhyNotWritable(path);
    result.Error = error == 0 ? EIO : error;
    if (error != 0)
        result.Reason += std::string(": ") + std::strerror(error);
    return result;
}

bool IniSettingsStore::Sync()
{
    return Flush().Ok();
}

bool IniSettingsStore::HoldsNothing() const
{
    return m_settings->allKeys().isEmpty();
}

std::string IniSettingsStore::FileName() const
{
    return m_settings->fileName().toStdString();
}

} // namespace tarnwick
