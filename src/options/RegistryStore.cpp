#include "RegistryStore.h"

#include "sys/AtomicFile.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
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

// Every value of the settings file at `path`, as QSettings reads them;
// `malformed` tells whether some line was not INI.
QMap<QString, QVariant> StoredValues(const QString& path, bool* malformed = nullptr)
{
    const QSettings settings(path, QSettings::IniFormat);
    QMap<QString, QVariant> values;
    for (const QString& key : settings.allKeys())  // parses the whole file
        values.insert(key, settings.value(key));
    if (malformed)
        *malformed = settings.status() == QSettings::FormatError;
    return values;
}

// Holds the settings folder locked against other copies of the program for
// one read-and-replace, so neither loses the other's values. The lock goes
// with the process, leaving nothing behind. A holder that does not let go
// within two seconds is waited out no longer: the replacement is whole
// either way.
class TFolderLock {
public:
    explicit TFolderLock(const QString& folder)
        : fFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        for (int wait = 0; fFd >= 0 && wait < 400; ++wait) {
            if (::flock(fFd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~TFolderLock()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int fFd;
};

// QSettings keeps files it has read and reads one again only when its size
// or its modification time (in milliseconds) changed. A new file of the same
// size written within the same millisecond would go unseen, so the new file
// is dated at least a millisecond after the one it replaces.
void DateAfter(int fd, const QString& replaced)
{
    struct stat now {
    }, old{};
    if (::fstat(fd, &now) != 0 || ::stat(QFile::encodeName(replaced).constData(), &old) != 0)
        return;
    const auto ms = [](const timespec& t) {
        return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
    };
    if (ms(now.st_mtim) > ms(old.st_mtim))
        return;
    const std::int64_t next = ms(old.st_mtim) + 1;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(next / 1000);
    times[1].tv_nsec = static_cast<long>(next % 1000) * 1000000;
    ::futimens(fd, times);
}

// ---- INI text, as QSettings writes it ------------------------------------

bool IsHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

void AppendHex(QByteArray& out, unsigned value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xF];
}

// A key (or a section's name): ASCII letters, digits, "_", "-" and "." as
// they are, "/" as "\\", any other character as %XX or %UXXXX.
void AppendKey(QByteArray& out, QStringView key)
{
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            out += '%';
            AppendHex(out, c, 2);
        } else {
            out += "%U";
            AppendHex(out, c, 4);
        }
    }
}

// A value's text: control characters, quotes and backslashes escaped, a
// hex digit after a \x or \0 escape escaped too (it would join the escape),
// the rest as UTF-8, except in the binary forms (@ByteArray, @Variant,
// @DateTime), which escape every byte past 0x7E. Quoted when it holds
// ";", "," or "=", or begins or ends with a space.
void AppendText(QByteArray& out, const QString& text)
{
    const bool binary = text.startsWith(QLatin1String("@ByteArray(")) ||
                        text.startsWith(QLatin1String("@Variant(")) ||
                        text.startsWith(QLatin1String("@DateTime("));
    const qsizetype start = out.size();
    bool quote = false;
    bool hexFollows = false;
    QString plain;  // characters waiting to go out as UTF-8
    const auto flush = [&] {
        out += plain.toUtf8();
        plain.clear();
    };
    const auto hex = [&](char16_t c) {
        flush();
        out += "\\x" + QByteArray::number(c, 16);
        hexFollows = true;
    };
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u';' || c == u',' || c == u'=')
            quote = true;
        if (hexFollows && IsHexDigit(c)) {
            hex(c);
            continue;
        }
        hexFollows = false;
        const char* escape = nullptr;
        switch (c) {
        case u'\0':
            escape = "\\0";
            break;
        case u'\a':
            escape = "\\a";
            break;
        case u'\b':
            escape = "\\b";
            break;
        case u'\f':
            escape = "\\f";
            break;
        case u'\n':
            escape = "\\n";
            break;
        case u'\r':
            escape = "\\r";
            break;
        case u'\t':
            escape = "\\t";
            break;
        case u'\v':
            escape = "\\v";
            break;
        case u'"':
            escape = "\\\"";
            break;
        case u'\\':
            escape = "\\\\";
            break;
        default:
            break;
        }
        if (escape) {
            flush();
            out += escape;
            hexFollows = c == 0;
        } else if (c <= 0x1F || (c >= 0x7F && binary)) {
            hex(c);
        } else if (binary) {
            out += static_cast<char>(c);
        } else {
            plain += qc;
        }
    }
    flush();
    if (quote || (out.size() > start && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A value as QSettings spells it before escaping: plain scalars as their
// text ("@" doubled in front, @String(...) around a zero character),
// geometry in its own form, anything else as its QDataStream bytes.
QString VariantText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QLatin1String("@ByteArray(") + QLatin1String(value.toByteArray()) + u')';
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar(0)))
            return QLatin1String("@String(") + text + u')';
        if (text.startsWith(u'@'))
            text.prepend(u'@');
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return QString::asprintf("@Size(%d %d)", size.width(), size.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        const bool dateTime = value.typeId() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes) + u')';
    }
    }
}

void AppendValue(QByteArray& out, const QVariant& value)
{
    // A list of one is not told from its element in the list form, so it
    // goes as a whole, through the stream.
    const bool list = value.typeId() == QMetaType::QStringList ||
                      (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!list) {
        AppendText(out, VariantText(value));
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        AppendText(out, VariantText(items[i]));
    }
}

}  // namespace

QByteArray IniText(const QMap<QString, QVariant>& values)
{
    // Sections by name, the top level ("General") first; keys by name.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }
    QByteArray out;
    for (auto section = sections.constBegin(); section != sections.constEnd(); ++section) {
        if (section != sections.constBegin())
            out += '\n';
        if (section.key().isEmpty()) {
            out += "[General]";
        } else if (section.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0) {
            out += "[%General]";
        } else {
            out += '[';
            AppendKey(out, section.key());
            out += ']';
        }
        out += '\n';
        for (auto key = section->constBegin(); key != section->constEnd(); ++key) {
            AppendKey(out, key.key());
            out += '=';
            AppendValue(out, key.value());
            out += '\n';
        }
    }
    return out;
}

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
    const QString folder = info.absolutePath();
    const bool exists = info.exists() || info.isSymLink();
    if (exists) {
        if (!ReadableFile(info) || !info.isWritable())
            return false;
    } else {
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable())
            return false;
    }
    if (queue.empty())
        return true;
    const auto failed = [&queue] {
        return ERegistryException(Quoted("Failed to set data for ", queue.front().first));
    };

    const TFolderLock lock(folder);
    // A malformed file keeps what parses.
    QMap<QString, QVariant> values;
    if (exists) {
        if (!ReadableFile(QFileInfo(path)))  // replaced since the test above
            return false;
        values = StoredValues(path);
    }
    for (const auto& [name, text] : queue)
        values.insert(name, text);
    // The reader refuses a file past its limit: such a file is never made.
    const QByteArray text = IniText(values);
    if (text.size() > kMaxFileSize)
        throw failed();
    try {
        TAtomicFile file(path);
        file.Write(text);
        DateAfter(file.Fd(), file.ReplacedPath());
        file.Commit();
    } catch (const EOSError&) {
        throw failed();
    }
    return true;
}

QString TRegistryStore::SetAsideUnusableFile()
{
    const QString path = SettingsPath();
    // A writer killed between naming its new file and renaming it left it
    // beside the settings; no later write may come to remove it.
    TAtomicFile::RemoveLeftovers(QFileInfo(path).absolutePath());
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    QString reason;
    if (info.size() > kMaxFileSize) {
        reason = QStringLiteral("it is larger than 1 MiB");
    } else {
        bool malformed = false;
        const QMap<QString, QVariant> values = StoredValues(path, &malformed);
        if (malformed)
            reason = QStringLiteral("it is not an INI file");
        else if (IniText(values).size() > kMaxFileSize)
            reason = QStringLiteral("saved again it would be larger than 1 MiB");
    }
    if (reason.isEmpty())
        return {};
    const QString backup = path + QStringLiteral(".bak");
    if (::rename(FileNameBytes(path).constData(), FileNameBytes(backup).constData()) != 0) {
        const int error = errno;
        return QStringLiteral("The settings file %1 cannot be used (%2), and it could not be "
                              "renamed to %3: %4. The options start from their defaults")
            .arg(DisplayFileName(path),
                 reason,
                 DisplayFileName(backup),
                 QString::fromLocal8Bit(std::strerror(error)));
    }
    return QStringLiteral("The settings file %1 could not be used (%2). It was kept as %3, and "
                          "the options start from their defaults")
        .arg(DisplayFileName(path), reason, DisplayFileName(backup));
}

bool IsPresent(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // char_traits<char> compares as unsigned char, as the byte-wise rule needs.
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())) > " ";
}

}  // namespace moravel
