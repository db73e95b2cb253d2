#include "core/PictureList.h"

#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/UniqueFd.h"

#include <QChar>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unistd.h>

namespace moravel {

namespace {

// ---------------------------------------------------------------------------
// Names and patterns as code points

char32_t Fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

// Decodes and case-folds a name into `out`; false for a name longer than the
// buffer (no Linux file system allows one).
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
        const int len = DecodeFileNameChar(p + i, name.size() - i, cp);
        out[count++] = Fold(cp);
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// Appends the case-folded form of a name, as UTF-8 (with the escape
// characters of bytes that are not UTF-8).
void AppendFoldedUtf8(std::string_view name, std::string& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp;
        const int len = DecodeFileNameChar(p + i, name.size() - i, cp);
        i += static_cast<std::size_t>(len);
        cp = Fold(cp);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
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
        const QByteArray utf8 = FileNameBytes(text);
        const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t i = 0; i < bytes.size();) {
            char32_t cp;
            const int len = DecodeFileNameChar(p + i, bytes.size() - i, cp);
            i += static_cast<std::size_t>(len);
            const char32_t c = Fold(cp);
            if (c == U'*' && !fFolded.empty() && fFolded.back() == U'*')
                continue;  // "**" is "*"
            fFolded.push_back(c);
            fMinLength += c != U'*';
        }
        // Fast paths for the usual shapes, "*.jpg" and a plain file name,
        // when every other character is ASCII that only ASCII folds to.
        const std::size_t tailStart = (!fFolded.empty() && fFolded[0] == U'*') ? 1 : 0;
        bool simple = true;
        for (std::size_t i = tailStart; i < fFolded.size() && simple; ++i) {
            const char32_t c = fFolded[i];
            simple = c != U'*' && c != U'?' && c < 0x80 && !HasForeignFold(static_cast<char>(c));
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
            return name.size() >= fBytes.size() &&
                   EqualsAscii(name.substr(name.size() - fBytes.size()));
        case Kind::Exact:
            return name.size() == fBytes.size() && EqualsAscii(name);
        case Kind::General:
            break;
        }
        char32_t folded[512];
        std::size_t count;
        return FoldName(name, folded, count) && count >= fMinLength && MatchFolded(folded, count);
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
            if (p < m && fFolded[p] == U'*') {
                starP = p++;
                starS = s;
            } else if (p < m && (fFolded[p] == U'?' || fFolded[p] == name[s])) {
                ++p;
                ++s;
            } else if (starP != std::string::npos) {
                p = starP + 1;
                s = ++starS;
            } else {
                return false;
            }
        }
        while (p < m && fFolded[p] == U'*')
            ++p;
        return p == m;
    }

    std::vector<char32_t> fFolded;  // "*" and "?" are always wildcards
    std::size_t fMinLength = 0;     // characters a matching name has at least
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
    throw MakeOSError(DisplayFileNameUtf8(path), error);
}

// The folder as the system spells it (what getcwd reports after changing
// into it). Throws when it does not exist or is not a folder.
QString CanonicalFolder(const QString& path)
{
    const QByteArray encoded = FileNameBytes(path);
    char* resolved = ::realpath(encoded.constData(), nullptr);
    if (!resolved)
        ThrowOSError(path, errno);
    const QString result = FileNameFromBytes(resolved);
    std::free(resolved);
    struct stat st;
    if (::stat(FileNameBytes(result).constData(), &st) != 0)
        ThrowOSError(path, errno);
    if (!S_ISDIR(st.st_mode))
        ThrowOSError(path, ENOTDIR);
    return result;
}

bool ExistsAsNonFolder(const QString& path)
{
    struct stat st;
    return ::stat(FileNameBytes(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

QString WorkingDirectory()
{
    std::string buffer(PATH_MAX, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
    return FileNameFromBytes(buffer.c_str());
}

// Room for about two million long names; the sort keys take a few times
// this, still far from the 4 GiB that 32-bit offsets address.
constexpr std::size_t kMaxNameBytes = std::size_t{256} << 20;

QStringList SplitMask(const QString& mask)
{
    return mask.split(u';', Qt::SkipEmptyParts);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names packed in one buffer

int TPictureList::TNames::Count() const
{
    return static_cast<int>(spans.size());
}

std::string_view TPictureList::TNames::At(int i) const
{
    const TSpan& s = spans[static_cast<std::size_t>(i)];
    return std::string_view(bytes).substr(s.offset, s.length);
}

QString TPictureList::TNames::Text(int i) const
{
    return FileNameFromBytes(At(i));
}

// Index of `name`: the exact name first, else the first one equal but for case.
int TPictureList::TNames::Find(const QString& name) const
{
    const QByteArray utf8 = FileNameBytes(name);
    const std::string_view wanted(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    for (int i = 0; i < Count(); ++i) {
        if (At(i) == wanted)
            return i;
    }
    std::string foldedWanted;
    AppendFoldedUtf8(wanted, foldedWanted);
    std::string folded;
    for (int i = 0; i < Count(); ++i) {
        folded.clear();
        AppendFoldedUtf8(At(i), folded);
        if (folded == foldedWanted)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Ordering by locale sort keys

// Turns names into byte strings whose plain byte order is the locale's
// case-insensitive order. ICU directly (the collator behind QCollator here,
// set up as QCollator sets it) so that every key lands in one buffer instead
// of two heap blocks per name; the C locale orders by code point of the
// case-folded name. The buffers are kept between reads.
class TPictureList::TSorter {
public:
    explicit TSorter(const QLocale& locale)
    {
        if (locale.language() == QLocale::C)
            return;
        const QByteArray id = locale.bcp47Name().replace('-', '_').toLatin1();
        UErrorCode status = U_ZERO_ERROR;
        fCollator = ucol_open(id.constData(), &status);
        if (U_FAILURE(status)) {
            fCollator = nullptr;  // code point order then
            return;
        }
        auto set = [&](UColAttribute a, UColAttributeValue v) {
            status = U_ZERO_ERROR;
            ucol_setAttribute(fCollator, a, v, &status);
        };
        set(UCOL_NORMALIZATION_MODE, UCOL_ON);
        set(UCOL_STRENGTH, UCOL_SECONDARY);  // accents count, case does not
        set(UCOL_NUMERIC_COLLATION, UCOL_OFF);
        set(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE);
    }

    ~TSorter()
    {
        if (fCollator)
            ucol_close(fCollator);
    }

    TSorter(const TSorter&) = delete;
    TSorter& operator=(const TSorter&) = delete;

    // Sorts the names; names equal but for case keep the order of their bytes.
    TNames Sort(const TNames& names)
    {
        const int count = names.Count();
        // Each key: the collation key, a 0 byte (which no collation key holds)
        // and the name, so plain byte order breaks ties by the name.
        fKeys.clear();
        std::vector<TSpan> spans(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::size_t start = fKeys.size();
            const std::string_view name = names.At(i);
            AppendKey(name, fKeys);
            fKeys.push_back('\0');
            fKeys.append(name);
            spans[static_cast<std::size_t>(i)] =
                TSpan{static_cast<std::uint32_t>(start),
                      static_cast<std::uint32_t>(fKeys.size() - start)};
        }
        fRefs.resize(static_cast<std::size_t>(count));
        const auto* base = reinterpret_cast<const unsigned char*>(fKeys.data());
        for (int i = 0; i < count; ++i) {
            const TSpan& k = spans[static_cast<std::size_t>(i)];
            fRefs[static_cast<std::size_t>(i)] =
                TRef{base + k.offset, k.length, static_cast<std::uint32_t>(i)};
        }
        MultikeySort(fRefs.data(), fRefs.size(), 0);

        TNames sorted;
        sorted.bytes.reserve(names.bytes.size());
        sorted.spans.reserve(static_cast<std::size_t>(count));
        for (const TRef& r : fRefs) {
            const std::string_view name = names.At(static_cast<int>(r.index));
            sorted.spans.push_back(TSpan{static_cast<std::uint32_t>(sorted.bytes.size()),
                                         static_cast<std::uint32_t>(name.size())});
            sorted.bytes.append(name);
        }
        return sorted;
    }

private:
    struct TRef {
        const unsigned char* key;
        std::uint32_t length;
        std::uint32_t index;
    };

    static int ByteAt(const TRef& r, std::size_t depth)
    {
        return depth < r.length ? r.key[depth] : -1;
    }

    // Byte order from `depth` on; all keys given share their first `depth` bytes.
    static bool Less(const TRef& x, const TRef& y, std::size_t depth)
    {
        const std::size_t n = std::min(x.length, y.length) - depth;
        const int c = std::memcmp(x.key + depth, y.key + depth, n);
        return c != 0 ? c < 0 : x.length < y.length;
    }

    // Three-way radix quicksort on the key bytes: keys with a long common
    // start (IMG_0001, IMG_0002, ...) are not compared from the first byte
    // again and again. The two smaller parts recurse and the largest loops,
    // so the stack stays within log2(n) levels whatever the names.
    static void MultikeySort(TRef* a, std::size_t n, std::size_t depth)
    {
        while (n > 12) {
            const int x = ByteAt(a[0], depth), y = ByteAt(a[n / 2], depth),
                      z = ByteAt(a[n - 1], depth);
            const int pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
            std::size_t lt = 0, i = 0, gt = n;
            while (i < gt) {
                const int c = ByteAt(a[i], depth);
                if (c < pivot)
                    std::swap(a[lt++], a[i++]);
                else if (c > pivot)
                    std::swap(a[i], a[--gt]);
                else
                    ++i;
            }
            struct TPart {
                TRef* start;
                std::size_t size;
                std::size_t depth;
            };
            TPart parts[3] = {
                {a, lt, depth}, {a + gt, n - gt, depth}, {a + lt, gt - lt, depth + 1}};
            if (pivot < 0)
                parts[2].size = 0;  // keys that ended here are equal
            std::sort(std::begin(parts), std::end(parts), [](const TPart& p, const TPart& q) {
                return p.size < q.size;
            });
            MultikeySort(parts[0].start, parts[0].size, parts[0].depth);
            MultikeySort(parts[1].start, parts[1].size, parts[1].depth);
            a = parts[2].start;
            n = parts[2].size;
            depth = parts[2].depth;
        }
        for (std::size_t i = 1; i < n; ++i) {
            for (std::size_t j = i; j > 0 && Less(a[j], a[j - 1], depth); --j)
                std::swap(a[j], a[j - 1]);
        }
    }

    // Appends the key of one name.
    void AppendKey(std::string_view utf8, std::string& out)
    {
        if (!fCollator) {
            AppendFoldedUtf8(utf8, out);
            return;
        }
        // ICU takes UTF-16: at most one unit per byte.
        fText.resize(utf8.size());
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        std::size_t n = 0;
        for (std::size_t i = 0; i < utf8.size();) {
            char32_t cp = p[i];
            int len = 1;
            if (cp >= 0x80) {
                len = DecodeFileNameChar(p + i, utf8.size() - i, cp);
            }
            i += static_cast<std::size_t>(len);
            if (cp < 0x10000) {
                fText[n++] = static_cast<UChar>(cp);
            } else {
                fText[n++] = static_cast<UChar>(0xD7C0 + (cp >> 10));
                fText[n++] = static_cast<UChar>(0xDC00 | (cp & 0x3FF));
            }
        }
        int32_t needed = ucol_getSortKey(fCollator,
                                         fText.data(),
                                         static_cast<int32_t>(n),
                                         fKey.data(),
                                         static_cast<int32_t>(fKey.size()));
        if (needed > static_cast<int32_t>(fKey.size())) {
            fKey.resize(static_cast<std::size_t>(needed));
            needed = ucol_getSortKey(fCollator,
                                     fText.data(),
                                     static_cast<int32_t>(n),
                                     fKey.data(),
                                     static_cast<int32_t>(fKey.size()));
        }
        if (needed > 1)  // the length counts the closing 0
            out.append(reinterpret_cast<const char*>(fKey.data()),
                       static_cast<std::size_t>(needed) - 1);
    }

    UCollator* fCollator = nullptr;
    std::vector<UChar> fText;
    std::vector<uint8_t> fKey = std::vector<uint8_t>(1024);
    std::string fKeys;
    std::vector<TRef> fRefs;
};

// ---------------------------------------------------------------------------

TPictureList::TPictureList() : TPictureList(QLocale::system().collation())
{
}

TPictureList::TPictureList(const QLocale& collationLocale)
    : fFolder(WorkingDirectory()),
      fMask(DefaultMask()),
      fPatterns(SplitMask(fMask)),
      fSorter(std::make_unique<TSorter>(collationLocale))
{
}

TPictureList::~TPictureList() = default;

void TPictureList::EnsureRead()
{
    if (fRead)
        return;
    // A start-up folder that cannot be read just offers no pictures; queries
    // have no one to report to.
    try {
        fEntries = ReadFolder(fFolder, fPatterns);
    } catch (const EOSError&) {
        fEntries = TNames();
    }
    fSelected = -1;
    fRead = true;
}

TPictureList::TNames TPictureList::ReadFolder(const QString& folder, const QStringList& patterns)
{
    std::vector<TMaskPattern> compiled;
    compiled.reserve(static_cast<std::size_t>(patterns.size()));
    for (const QString& p : patterns)
        compiled.emplace_back(p);

    const QByteArray encoded = FileNameBytes(folder);
    // Closed however the read ends: appending a name can throw.
    const TUniqueDir dir(::opendir(encoded.constData()));
    if (!dir.Valid())
        ThrowOSError(folder, errno);
    const int fd = dir.Fd();

    TNames found;
    found.bytes.reserve(1 << 16);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.Get());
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
        // Keeps every offset into the name and key buffers within 32 bits.
        if (found.bytes.size() > kMaxNameBytes) {
            error = EOVERFLOW;
            break;
        }
        found.spans.push_back(TSpan{static_cast<std::uint32_t>(found.bytes.size()),
                                    static_cast<std::uint32_t>(name.size())});
        found.bytes.append(name);
    }
    if (error == 0 && ::fchdir(fd) != 0)
        error = errno;
    if (error != 0)
        ThrowOSError(folder, error);
    return fSorter->Sort(found);
}

QString TPictureList::SelectedPath()
{
    EnsureRead();
    if (fSelected < 0)
        return QString();
    return JoinPath(fFolder, fEntries.Text(fSelected));
}

QString TPictureList::PathAt(int i)
{
    EnsureRead();
    if (i < 0 || i >= PictureCount())
        return QString();
    return JoinPath(fFolder, fEntries.Text(i));
}

int TPictureList::SelectedIndex()
{
    EnsureRead();
    return fSelected;
}

int TPictureList::PictureCount()
{
    EnsureRead();
    return fEntries.Count();
}

QStringList TPictureList::Entries()
{
    EnsureRead();
    QStringList list;
    list.reserve(fEntries.Count());
    for (int i = 0; i < fEntries.Count(); ++i)
        list.append(fEntries.Text(i));
    return list;
}

void TPictureList::SelectIndex(int i)
{
    EnsureRead();
    fSelected = (i >= 0 && i < fEntries.Count()) ? i : -1;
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
    QString folder = CanonicalFolder(slash < 0    ? QStringLiteral(".")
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
    std::optional<TNames> entries;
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
        selected = (entries ? *entries : fEntries).Find(name);
        if (selected < 0) {
            // A file the patterns do not cover, or one newer than the read:
            // the list becomes that file alone. The name is one pattern even
            // when it holds a ";".
            mask = name;
            patterns = QStringList{name};
            entries = ReadFolder(folder, patterns);
            selected = entries->Find(name);
        }
    }
    fFolder = folder;
    fMask = mask;
    fPatterns = patterns;
    if (entries)
        fEntries = std::move(*entries);
    fSelected = selected;
    fRead = true;
}

int TPictureList::NextIndex(bool autoLoop)
{
    const int count = PictureCount();
    if (fSelected < count - 1)
        return fSelected + 1;
    return autoLoop && count > 0 ? 0 : -1;
}

int TPictureList::PreviousIndex(bool autoLoop)
{
    const int count = PictureCount();
    if (fSelected > 0)
        return fSelected - 1;
    return autoLoop && count > 0 ? count - 1 : -1;
}

bool TPictureList::StepNext(bool autoLoop)
{
    const int next = NextIndex(autoLoop);
    if (next < 0)
        return false;
    fSelected = next;
    return true;
}

bool TPictureList::StepPrevious(bool autoLoop)
{
    const int previous = PreviousIndex(autoLoop);
    if (previous < 0)
        return false;
    fSelected = previous;
    return true;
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

}  // namespace moravel
