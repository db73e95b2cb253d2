#include "RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moravel {

namespace {

std::string Quoted(const char* prefix, const QString& name)
{
    return prefix + ("'" + name + "'").toStdString();
}

// Only a regular file of bounded size is handed to the INI parser: a FIFO
// would block the read, a device or a huge file would never end it.
bool ReadableFile(const QFileInfo& info)
{
    return info.isFile() && info.size() <= TRegistryStore::kMaxFileSize;
}

// Which file a path names: QSettings replaces the file by renaming a new one
// over it, so a successful write always changes this.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// Qt's lock file names its writer only after the file is made, so a writer
// killed in between leaves an empty lock that Qt waits out for its whole
// stale time, freezing the next save. A live writer holds the lock with
// flock(): an empty lock that can be locked here has no writer and goes.
void RemoveDeadWritersLock(const QString& lockPath)
{
    const QByteArray name = QFile::encodeName(lockPath);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(name.constData());
    ::close(fd);
}

}  // namespace

QString TRegistryStore::SettingsPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Tarnwick/Moravel.conf");
}

QString TRegistryStore::ReadValue(const QString& name) const
{
    const QString path = SettingsPath();
    if (!ReadableFile(QFileInfo(path)))
        return {};
    const QSettings settings(path, QSettings::IniFormat);
    if (!settings.contains(name))
        return {};
    const QVariant value = settings.value(name);
    if (value.typeId() != QMetaType::QString)
        throw ERegistryException(Quoted("Invalid data type for ", name));
    QString text = value.toString();
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

void TRegistryStore::QueueValue(const QString& name, const QString& text)
{
    fQueue.emplace_back(name, text);
}

bool TRegistryStore::CommitValues()
{
    const auto queue = std::exchange(fQueue, {});
    const QString path = SettingsPath();
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        if (!ReadableFile(info) || !info.isWritable())
            return false;
    } else {
        const QString folder = info.absolutePath();
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable())
            return false;
    }
    if (queue.empty())
        return true;
    RemoveDeadWritersLock(path + QStringLiteral(".lock"));
    QSettings settings(path, QSettings::IniFormat);
    const auto before = FileIdentity(path);
    for (const auto& [name, text] : queue)
        settings.setValue(name, text);
    // QSettings replaces the file through a temporary one, so a failed or
    // interrupted write leaves the old file whole.
    settings.sync();
    // A malformed file keeps what parses and is rewritten whole, but its
    // format error then hides a failed write in status(): only a new file in
    // place of the old one shows success.
    const auto after = FileIdentity(path);
    if (!after || after == before)
        throw ERegistryException(Quoted("Failed to set data for ", queue.front().first));
    return true;
}

bool IsPresent(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // char_traits<char> compares as unsigned char, as the byte-wise rule needs.
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())) > " ";
}

}  // namespace moravel
