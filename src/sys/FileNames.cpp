/*
 * Carries file names between the file system's bytes and QString without losing bytes that are not
 * UTF-8. FileNameFromBytes turns each such byte into a lone low surrogate, and FileNameBytes turns
 * it back. The display functions work one way: their U+FFFD no longer tells which byte stood
 * there. PathFromQtSpelling therefore has to search folders to find the entry behind such a
 * spelling.
 */
#include "sys/FileNames.h"

#include "sys/UniqueFd.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace moravel {
namespace {

bool IsEscape(char16_t c)
{
    return c >= kFileNameEscapeBase + 0x80 && c <= kFileNameEscapeBase + 0xFF;
}

}  // namespace

QString FileNameFromBytes(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    QString name;
    name.reserve(static_cast<qsizetype>(n));
    std::size_t i = 0;
    while (i < n) {
        // The longest valid run goes through Qt's decoder in one piece.
        std::size_t run = i;
        std::size_t length = 0;
        char32_t cp;
        while (run < n && (length = std::size_t(DecodeUtf8(p + run, n - run, cp))) != 0)
            run += length;
        if (run > i)
            name += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(run - i));
        // The run stopped at a byte that starts no valid sequence. Just that byte is escaped and
        // decoding resumes after it: 61 FF 62 becomes "a", U+DCFF, "b".
        if (run < n) {
            name += QChar(static_cast<char16_t>(kFileNameEscapeBase + p[run]));
            ++run;
        }
        i = run;
    }
    return name;
}

QByteArray FileNameBytes(const QString& name)
{
    // The low half of a real pair can set this too, as in U+1F480 (D83D DC80); the slower loop
    // below then gives the same bytes as toUtf8.
    bool escaped = false;
    for (const QChar c : name)
        escaped = escaped || IsEscape(c.unicode());
    if (!escaped)
        return name.toUtf8();
    QByteArray bytes;
    bytes.reserve(name.size() * 3);
    qsizetype start = 0;  // of the text not yet written
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // A low surrogate right after a high one is half of a pair, not an escape.
        const bool paired = i > 0 && name[i - 1].isHighSurrogate();
        if (IsEscape(c) && !paired) {
            // The text before the escape goes out first, to keep the order.
            bytes += name.mid(start, i - start).toUtf8();
            bytes += static_cast<char>(c - kFileNameEscapeBase);
            start = i + 1;
        }
    }
    bytes += name.mid(start).toUtf8();
    return bytes;
}

QString DisplayFileName(const QString& name)
{
    QString shown = name;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Without this check a character such as U+1F480 would lose its low half.
        const bool paired = i > 0 && shown[i - 1].isHighSurrogate();
        if (IsEscape(shown[i].unicode()) && !paired)
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

std::string DisplayFileNameUtf8(const QString& name)
{
    return DisplayFileName(name).toStdString();
}

QString PathFromQtSpelling(const QString& path)
{
    if (!path.contains(QChar::ReplacementCharacter))
        return path;
    // A name may really hold U+FFFD, so a path that exists is kept as given.
    struct stat st;
    if (::stat(FileNameBytes(path).constData(), &st) == 0)
        return path;
    const QStringList parts = path.split(u'/');
    QByteArray resolved;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            resolved += '/';
        const QString& part = parts[i];
        QByteArray bytes = FileNameBytes(part);
        if (part.contains(QChar::ReplacementCharacter)) {
            // After the first part, resolved ends in "/": "/pics/" is listed as "/pics" and "/" as
            // the root. Earlier parts are already resolved, so the right folder is read.
            const QByteArray folder = resolved.size() > 1  ? resolved.chopped(1)
                                      : resolved.isEmpty() ? QByteArray(".")
                                                           : QByteArray("/");
            if (const TUniqueDir dir(::opendir(folder.constData())); dir.Valid()) {
                int matches = 0;
                QByteArray match;
                while (const dirent* e = ::readdir(dir.Get())) {
                    const QByteArray name(e->d_name, qsizetype(std::strlen(e->d_name)));
                    if (QFile::decodeName(name) == part) {
                        ++matches;
                        match = name;
                    }
                }
                // Different bytes can share one spelling, so with several matches a pick could
                // name the wrong file.
                if (matches == 1)
                    bytes = match;
            }
        }
        resolved += bytes;
    }
    return FileNameFromBytes(std::string_view(resolved.constData(), std::size_t(resolved.size())));
}

}  // namespace moravel
