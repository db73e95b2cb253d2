#include "app/PictureList.h"

#include "platform/Errors.h"

#include <QChar>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moravel {

namespace {

// ---------------------------------------------------------------------------
// Names and patterns as code points

// Decodes one strictly valid UTF-8 sequence (no overlongs, no surrogates).
// Returns its length, or 0 when the bytes are not valid UTF-8.
int DecodeUtf8(const unsigned char* s, std::size_t n, char32_t& cp)
{
    const unsigned c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    if (c < 0xC2)
        return 0;
    if (c < 0xE0) {
        if (!cont(1))
            return 0;
        cp = ((c & 0x1Fu) << 6) | (s[1] & 0x3Fu);
        return 2;
    }
    if (c < 0xF0) {
        if (!cont(1) || !cont(2))
            return 0;
        cp = ((c & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        return (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) ? 0 : 3;
    }
    if (c < 0xF5) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        cp = ((c & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
        return (cp < 0x10000 || cp > 0x10FFFF) ? 0 : 4;
    }
    return 0;
}

bool IsValidUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const int len = DecodeUtf8(p + i, s.size() - i, cp);
        if (len == 0)
            return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

char32_t Fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

// Decodes and case-folds a name into `out`; false for invalid UTF-8 or a
// name longer than the buffer (no Linux file system allows one).
template <std::size_t N>
bool FoldName(std::string_view name, char32_t (&out)[N], std::size_t& count)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t i = 0;
    count = 0;
    while (i < name.size()) {
        if (count == N)
            return false;
        char32_t cp;
        const int len = DecodeUtf8(p + i, name.size() - i, cp);
        if (len == 0)
            return false;
        out[count++] = Fold(cp);
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// ASCII letters that a non-ASCII character also folds to (KELVIN SIGN to k,
// LATIN SMALL LETTER LONG S to s). A pattern byte outside this set can only
// be matched by an ASCII byte, which is what lets the byte-wise fast paths
// below skip decoding the name.
bool HasForeignFold(char c)
{
    return c == 'k' || c == 's';
}

// One wildcard pattern: "*" any run of characters, "?" one character, every
// other character itself without regard to case.
class TMaskPattern {
public:
    explicit TMaskPattern(const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t i = 0; i < bytes.size();) {
            char32_t cp = 0xFFFD;
            int len = DecodeUtf8(p + i, bytes.size() - i, cp);
            if (len == 0) {
                len = 1;
                cp = 0xFFFD;
            }
            fFolded.push_back(Fold(cp));
            fWild.push_back(cp == '*' || cp == '?');
            i += static_cast<std::size_t>(len);
        }
        // Fast paths for the usual shapes, "*.jpg" and a plain file name,
        // when every other character is ASCII that only ASCII folds to.
        const std::size_t tailStart = (!fWild.empty() && fWild[0] && fFolded[0] == U'*') ? 1 : 0;
        bool simple = true;
        for (std::size_t i = tailStart; i < fFolded.size() && simple; ++i) {
            const char32_t c = fFolded[i];
            simple = !fWild[i] && c < 0x80 && !HasForeignFold(static_cast<char>(c));
            if (simple)
                fBytes.push_back(static_cast<char>(c));
        }
        if (simple)
            fKind = tailStart ? Kind::Suffix : Kind::Exact;
    }

    bool Matches(std::string_view name) const
    {
        switch (fKind) {
        case Kind::Suffix:
            return name.size() >= fBytes.size()
                && EqualsAscii(name.substr(name.size() - fBytes.size()));
        case Kind::Exact:
            return name.size() == fBytes.size() && EqualsAscii(name);
        case Kind::General:
            break;
        }
        char32_t folded[512];
        std::size_t count;
        return FoldName(name, folded, count) && MatchFolded(folded, count);
    }

private:
    enum class Kind { Suffix, Exact, General };

    // `part` against the lower-case ASCII bytes; a byte of 0x80 or above never
    // matches, since no pattern byte here has a non-ASCII fold partner.
    bool EqualsAscii(std::string_view part) const
    {
        for (std::size_t i = 0; i < part.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(part[i]);
            if (c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c + 32);
            if (c != static_cast<unsigned char>(fBytes[i]))
                return false;
        }
        return true;
    }

    // Greedy match that falls back to the last "*": linear for one star,
    // bounded by name length times pattern length in general.
    bool MatchFolded(const char32_t* name, std::size_t n) const
    {
        const std::size_t m = fFolded.size();
        std::size_t p = 0;
        std::size_t s = 0;
        std::size_t starP = std::string::npos;
        std::size_t starS = 0;
        while (s < n) {
            if (p < m && fWild[p] && fFolded[p] == U'*') {
                starP = p++;
                starS = s;
            } else if (p < m && ((fWild[p] && fFolded[p] == U'?') || (!fWild[p] && fFolded[p] == name[s]))) {
                ++p;
                ++s;
            } else if (starP != std::string::npos) {
                p = starP + 1;
                s = ++starS;
            } else {
                return false;
            }
        }
        while (p < m && fWild[p] && fFolded[p] == U'*')
            ++p;
        return p == m;
    }

    std::vector<char32_t> fFolded;
    std::vector<bool> fWild;
    std::string fBytes;
    Kind fKind = Kind::General;
};

// ---------------------------------------------------------------------------
// Paths

QString JoinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

[[noreturn]] void ThrowOSError(const QString& path, int error)
{
    throw MakeOSError(path.toStdString(), error);
}

// The folder as the system spells it (what getcwd reports after changing
// into it). Throws when it does not exist or is not a folder.
QString CanonicalFolder(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    char* resolved = ::realpath(encoded.constData(), nullptr);
    if (!resolved)
        ThrowOSError(path, errno);
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    struct stat st;
    if (::stat(QFile::encodeName(result).constData(), &st) != 0)
        ThrowOSError(path, errno);
    if (!S_ISDIR(st.st_mode))
        ThrowOSError(path, ENOTDIR);
    return result;
}

bool ExistsAsNonFolder(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

QString WorkingDirectory()
{
    std::string buffer(PATH_MAX, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
    return QFile::decodeName(buffer.c_str());
}

QStringList SplitMask(const QString& mask)
{
    return mask.split(u';', Qt::SkipEmptyParts);
}

} // namespace

// ---------------------------------------------------------------------------

TPictureList::TPictureList()
    : TPictureList(QLocale::system().collation())
{
}

TPictureList::TPictureList(const QLocale& collationLocale)
    : fFolder(WorkingDirectory())
    , fMask(DefaultMask())
    , fPatterns(SplitMask(fMask))
    , fCollator(collationLocale)
{
    fCollator.setCaseSensitivity(Qt::CaseInsensitive);
    fCollator.setNumericMode(false);
    fCollator.setIgnorePunctuation(false);
}

void TPictureList::EnsureRead()
{
    if (fRead)
        return;
    // A start-up folder that cannot be read just offers no pictures; queries
    // have no one to report to.
    try {
        fEntries = ReadFolder(fFolder, fPatterns);
    } catch (const EOSError&) {
        fEntries.clear();
    }
    fSelected = -1;
    fRead = true;
}

QStringList TPictureList::ReadFolder(const QString& folder, const QStringList& patterns)
{
    std::vector<TMaskPattern> compiled;
    compiled.reserve(static_cast<std::size_t>(patterns.size()));
    for (const QString& p : patterns)
        compiled.emplace_back(p);

    const QByteArray encoded = QFile::encodeName(folder);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir)
        ThrowOSError(folder, errno);
    const int fd = ::dirfd(dir);

    std::vector<std::string> names;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            error = errno;
            break;
        }
        const char* raw = e->d_name;
        if (raw[0] == '.')
            continue;  // hidden, and "." and ".."
        const std::string_view name(raw, std::strlen(raw));
        bool matched = false;
        for (const TMaskPattern& p : compiled) {
            if (p.Matches(name)) {
                matched = true;
                break;
            }
        }
        if (!matched)
            continue;
        if (e->d_type != DT_REG) {
            if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
                continue;
            struct stat st;
            if (::fstatat(fd, raw, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        // A name that is not UTF-8 cannot travel through a QString path and
        // be opened again, so it is left out.
        if (!IsValidUtf8(name))
            continue;
        names.emplace_back(name);
    }
    if (error == 0 && ::fchdir(fd) != 0)
        error = errno;
    ::closedir(dir);
    if (error != 0)
        ThrowOSError(folder, error);

    // One sort key per name, on the case-folded name so that case never
    // decides the order; equal keys fall back to the bytes of the name.
    struct TItem {
        QCollatorSortKey key;
        QString name;
        const std::string* bytes;
    };
    std::vector<TItem> items;
    items.reserve(names.size());
    for (const std::string& n : names) {
        QString q = QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
        QCollatorSortKey key = fCollator.sortKey(q.toCaseFolded());
        items.push_back(TItem{std::move(key), std::move(q), &n});
    }
    std::sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : *a.bytes < *b.bytes;
    });
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(items.size()));
    for (TItem& item : items)
        entries.append(std::move(item.name));
    return entries;
}

int TPictureList::FindName(const QStringList& entries, const QString& name) const
{
    int folded = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i] == name)
            return i;
        if (folded < 0 && entries[i].compare(name, Qt::CaseInsensitive) == 0)
            folded = i;
    }
    return folded;
}

QString TPictureList::SelectedPath()
{
    EnsureRead();
    if (fSelected < 0)
        return QString();
    return JoinPath(fFolder, fEntries[fSelected]);
}

int TPictureList::SelectedIndex()
{
    EnsureRead();
    return fSelected;
}

int TPictureList::PictureCount()
{
    EnsureRead();
    return static_cast<int>(fEntries.size());
}

QStringList TPictureList::Entries()
{
    EnsureRead();
    return fEntries;
}

void TPictureList::SelectIndex(int i)
{
    EnsureRead();
    fSelected = (i >= 0 && i < fEntries.size()) ? i : -1;
}

void TPictureList::PointListAt(const QString& path)
{
    if (path.isEmpty())
        return;
    // Only a read list can have a selection to compare with.
    if (fRead && fSelected >= 0 && path == SelectedPath())
        return;

    const qsizetype slash = path.lastIndexOf(u'/');
    QString name = path.mid(slash + 1);
    QString folder = CanonicalFolder(slash < 0 ? QStringLiteral(".")
                                     : slash == 0 ? QStringLiteral("/")
                                                  : path.left(slash));
    const bool wild = name.contains(u'*') || name.contains(u'?');
    if (!name.isEmpty() && !wild && !ExistsAsNonFolder(JoinPath(folder, name))) {
        // Not a file: the name must be a subfolder.
        folder = CanonicalFolder(JoinPath(folder, name));
        name.clear();
    }

    // Work on copies so that a failure leaves the list as it was.
    QString mask = fMask;
    QStringList patterns = fPatterns;
    QStringList entries = fEntries;
    int selected = fSelected;
    if (wild) {
        mask = name;
        patterns = SplitMask(name);
    }
    if (wild || folder != fFolder || !fRead) {
        entries = ReadFolder(folder, patterns);
        selected = -1;
    }
    if (!name.isEmpty() && !wild) {
        selected = FindName(entries, name);
        if (selected < 0) {
            // A file the patterns do not cover, or one newer than the read:
            // the list becomes that file alone. The name is one pattern even
            // when it holds a ";".
            mask = name;
            patterns = QStringList{name};
            entries = ReadFolder(folder, patterns);
            selected = FindName(entries, name);
        }
    }
    fFolder = folder;
    fMask = mask;
    fPatterns = patterns;
    fEntries = entries;
    fSelected = selected;
    fRead = true;
}

bool TPictureList::StepNext(bool autoLoop)
{
    const int count = PictureCount();
    if (fSelected < count - 1) {
        fSelected += 1;
        return true;
    }
    if (autoLoop && count > 0) {
        fSelected = 0;
        return true;
    }
    return false;
}

bool TPictureList::StepPrevious(bool autoLoop)
{
    const int count = PictureCount();
    if (fSelected > 0) {
        fSelected -= 1;
        return true;
    }
    if (autoLoop && count > 0) {
        fSelected = count - 1;
        return true;
    }
    return false;
}

bool TPictureList::StepFirst()
{
    if (PictureCount() == 0)
        return false;
    fSelected = 0;
    return true;
}

bool TPictureList::StepLast()
{
    const int count = PictureCount();
    if (count == 0)
        return false;
    fSelected = count - 1;
    return true;
}

} // namespace moravel
