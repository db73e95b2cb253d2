#include "core/PictureList.h"

#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/UniqueFd.h"

#include <QChar>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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

// A name that starts with "/" (a path given besides the folder) is its own.
QString JoinPath(const QString& folder, const QString& name)
{
    if (name.startsWith(u'/'))
        return name;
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

void TPictureList::TNames::Add(std::string_view name)
{
    spans.push_back(
        TSpan{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(name.size())});
    bytes.append(name);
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
            sorted.Add(name);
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
      fBaseMask(fMask),
      fPatterns(SplitMask(fMask)),
      fLocale(collationLocale),
      fSorter(std::make_unique<TSorter>(collationLocale))
{
}

TPictureList::~TPictureList()
{
    StopWalk();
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
        fEntries = TNames();
    }
    fSelected = -1;
    fRead = true;
    fOrder.clear();
    if (fShuffle)
        Shuffle(-1);
    fWalkStarted = false;
    if (fSubfolders && fMask == fBaseMask)
        StartWalk();
}

TPictureList::TNames TPictureList::ReadFolder(const QString& folder, const QStringList& patterns,
                                              bool enter) const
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
        found.Add(name);
    }
    if (error == 0 && enter && ::fchdir(fd) != 0)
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
    return JoinPath(fFolder, fEntries.Text(Entry(fSelected)));
}

QString TPictureList::PathAt(int i)
{
    EnsureRead();
    if (i < 0 || i >= PictureCount())
        return QString();
    return JoinPath(fFolder, fEntries.Text(Entry(i)));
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
    int selected = Entry(fSelected);  // an entry, not a place, from here on
    if (wild) {
        mask = name;
        patterns = SplitMask(name);
    }
    if (wild || folder != fFolder || !fRead) {
        entries = ReadFolder(folder, patterns);
        selected = -1;
    }
    const bool named = !name.isEmpty() && !wild;
    if (named) {
        selected = entries ? entries->Find(name) : fEntries.Find(name);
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
    const bool reread = entries.has_value();
    if (reread) {
        StopWalk();
        fExtraPaths.clear();
        fWalkedFolders.clear();
    }
    fFolder = folder;
    fMask = mask;
    fPatterns = patterns;
    if (entries)
        fEntries = std::move(*entries);
    fRead = true;
    if (fShuffle) {
        // A picture named (opened, dropped, on the command line) begins a
        // round of its own, also in the folder the list was already reading.
        if (reread || named || fOrder.size() != static_cast<std::size_t>(fEntries.Count()))
            Shuffle(selected);
        fSelected = PositionOf(selected);
    } else {
        fOrder.clear();
        fSelected = selected;
    }
    if (reread)
        fWalkStarted = false;
    if (fSubfolders && !fWalkStarted && fMask == fBaseMask)
        StartWalk();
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
    if (fShuffle && next == 0 && fSelected >= 0 && PictureCount() > 1) {
        // A new round: a new order, not beginning with the picture just shown.
        Shuffle(-1, Entry(fSelected));
    }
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

// ---------------------------------------------------------------------------
// Collections: folders below, shuffled order, further paths, changes

int TPictureList::Entry(int position) const
{
    return fOrder.empty() || position < 0 ? position : fOrder[static_cast<std::size_t>(position)];
}

int TPictureList::PositionOf(int entry) const
{
    if (fOrder.empty() || entry < 0)
        return entry;
    const auto found = std::find(fOrder.begin(), fOrder.end(), entry);
    return found == fOrder.end() ? -1 : static_cast<int>(found - fOrder.begin());
}

void TPictureList::Shuffle(int first, int avoidFirst)
{
    const int count = fEntries.Count();
    fOrder.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        fOrder[static_cast<std::size_t>(i)] = i;
    std::size_t from = 0;
    if (first >= 0 && first < count) {
        std::swap(fOrder[0], fOrder[static_cast<std::size_t>(first)]);
        from = 1;
    }
    // Fisher-Yates over the places after `from`.
    for (std::size_t i = fOrder.size(); i > from + 1; --i) {
        const std::size_t j = from + fShuffleRandom.Below(static_cast<std::uint32_t>(i - from));
        std::swap(fOrder[i - 1], fOrder[j]);
    }
    if (avoidFirst >= 0 && count > 1 && fOrder[0] == avoidFirst)
        std::swap(fOrder[0],
                  fOrder[1 + fShuffleRandom.Below(static_cast<std::uint32_t>(count - 1))]);
}

void TPictureList::SetShuffle(bool on)
{
    if (on == fShuffle)
        return;
    fShuffle = on;
    if (!fRead)
        return;
    const int entry = Entry(fSelected);
    if (on) {
        Shuffle(entry);
        fSelected = PositionOf(entry);
    } else {
        fOrder.clear();
        fSelected = entry;
    }
}

void TPictureList::SetBaseMask(const QString& mask)
{
    if (mask == fBaseMask)
        return;
    const bool onBase = fMask == fBaseMask;
    fBaseMask = mask;
    if (!onBase)
        return;
    fMask = mask;
    fPatterns = SplitMask(mask);
    if (fRead)
        Refresh();
}

void TPictureList::SetSubfolders(bool on)
{
    fSubfolders = on;
}

void TPictureList::SetWalkNotify(std::function<void()> notify)
{
    fWalkNotify = std::move(notify);
}

int TPictureList::IndexOf(const QString& path)
{
    EnsureRead();
    if (path.isEmpty())
        return -1;
    // Compared as bytes: no path is built for each of a large list's entries.
    const QByteArray bytes = FileNameBytes(path);
    const std::string_view wanted(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QByteArray folder = FileNameBytes(fFolder);
    if (!folder.endsWith('/'))
        folder += '/';
    const std::string_view prefix(folder.constData(), static_cast<std::size_t>(folder.size()));
    const bool inFolder = wanted.substr(0, prefix.size()) == prefix;
    const std::string_view relative = inFolder ? wanted.substr(prefix.size()) : std::string_view();
    for (int i = 0; i < fEntries.Count(); ++i) {
        const std::string_view name = fEntries.At(i);
        if (PartOf(name) == TPart::Extra ? name == wanted : inFolder && name == relative)
            return PositionOf(i);
    }
    return -1;
}

QStringList TPictureList::Folders()
{
    EnsureRead();
    QStringList folders{fFolder};
    folders += fWalkedFolders;
    for (const QString& extra : fExtraPaths) {
        struct stat st;
        if (::stat(FileNameBytes(extra).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            folders << extra;
        else
            folders << extra.left(extra.lastIndexOf(u'/'));
    }
    folders.removeDuplicates();
    return folders;
}

void TPictureList::ReplaceEntries(TNames fresh)
{
    // Where each picture of the list stands now.
    std::unordered_map<std::string_view, int> freshIndex;
    freshIndex.reserve(fresh.spans.size());
    for (int i = 0; i < fresh.Count(); ++i)
        freshIndex.emplace(fresh.At(i), i);
    auto mapped = [&](int entry) {
        const auto found = freshIndex.find(fEntries.At(entry));
        return found == freshIndex.end() ? -1 : found->second;
    };
    // The selection, or the nearest picture before it that is still there.
    int selectedEntry = -1;
    for (int place = fSelected; place >= 0 && selectedEntry < 0; --place)
        selectedEntry = mapped(Entry(place));

    if (fOrder.empty()) {
        fEntries = std::move(fresh);
        fSelected = selectedEntry;
        return;
    }
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(fresh.Count()));
    std::vector<bool> placed(static_cast<std::size_t>(fresh.Count()), false);
    for (const int entry : fOrder) {
        const int now = mapped(entry);
        if (now >= 0 && !placed[static_cast<std::size_t>(now)]) {
            placed[static_cast<std::size_t>(now)] = true;
            order.push_back(now);
        }
    }
    const auto at = std::find(order.begin(), order.end(), selectedEntry);
    const std::size_t current = at == order.end() ? 0 : std::size_t(at - order.begin()) + 1;
    // New pictures go to random places still ahead in this round.
    for (int i = 0; i < fresh.Count(); ++i) {
        if (placed[static_cast<std::size_t>(i)])
            continue;
        const std::size_t room = order.size() - current + 1;
        const std::size_t place = current + fShuffleRandom.Below(static_cast<std::uint32_t>(room));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(place), i);
    }
    fOrder = std::move(order);
    fEntries = std::move(fresh);
    fSelected = PositionOf(selectedEntry);
}

bool TPictureList::DropSelected(bool forward, bool autoLoop)
{
    EnsureRead();
    if (fSelected < 0)
        return false;
    const int place = fSelected;
    const int gone = Entry(place);
    TNames fresh;
    fresh.bytes.reserve(fEntries.bytes.size());
    for (int i = 0; i < fEntries.Count(); ++i) {
        if (i == gone)
            continue;
        const std::string_view name = fEntries.At(i);
        fresh.Add(name);
    }
    if (!fOrder.empty()) {
        fOrder.erase(fOrder.begin() + place);
        for (int& entry : fOrder)
            entry -= entry > gone;
    }
    fEntries = std::move(fresh);
    const int count = fEntries.Count();
    if (count == 0) {
        fSelected = -1;
        return false;
    }
    if (forward) {
        if (place < count) {
            fSelected = place;
            return true;
        }
        fSelected = count - 1;
        if (!autoLoop)
            return false;
        fSelected = 0;
        return true;
    }
    if (place > 0) {
        fSelected = place - 1;
        return true;
    }
    fSelected = 0;
    if (!autoLoop)
        return false;
    fSelected = count - 1;
    return true;
}

TPictureList::TPart TPictureList::PartOf(std::string_view name)
{
    if (!name.empty() && name.front() == '/')
        return TPart::Extra;
    return name.find('/') == std::string_view::npos ? TPart::Own : TPart::Below;
}

void TPictureList::AppendPart(TNames& into, TPart part) const
{
    for (int i = 0; i < fEntries.Count(); ++i)
        if (PartOf(fEntries.At(i)) == part)
            into.Add(fEntries.At(i));
}

void TPictureList::TNames::Append(const TNames& other)
{
    for (int i = 0; i < other.Count(); ++i)
        Add(other.At(i));
}

TPictureList::TNames TPictureList::ReadExtras() const
{
    // Each path's pictures: a file itself, a folder's in name order. The
    // working folder stays the list's own.
    TNames extras;
    auto add = [&](const QString& path) {
        const QByteArray bytes = FileNameBytes(path);
        extras.Add(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    };
    for (const QString& path : fExtraPaths) {
        struct stat st;
        if (::stat(FileNameBytes(path).constData(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            add(path);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        TNames found;
        try {
            found = ReadFolder(path, fPatterns, false);
        } catch (const EOSError&) {
            continue;  // unreadable now: left out, as a missing path is
        }
        for (int i = 0; i < found.Count(); ++i)
            add(JoinPath(path, FileNameFromBytes(found.At(i))));
    }
    return extras;
}

void TPictureList::AddPaths(const QStringList& paths)
{
    EnsureRead();
    for (const QString& path : paths) {
        const QString absolute =
            QDir::cleanPath(path.startsWith(u'/') ? path : JoinPath(WorkingDirectory(), path));
        if (!fExtraPaths.contains(absolute))
            fExtraPaths << absolute;
    }
    // The folder's own pictures and those below it stay; the paths follow.
    TNames fresh;
    AppendPart(fresh, TPart::Own);
    AppendPart(fresh, TPart::Below);
    // A picture already listed is not listed twice.
    std::unordered_set<std::string> listed;
    const QByteArray folder = FileNameBytes(fFolder);
    for (int i = 0; i < fresh.Count(); ++i)
        listed.insert(folder.toStdString() + '/' + std::string(fresh.At(i)));
    const TNames extras = ReadExtras();
    for (int i = 0; i < extras.Count(); ++i) {
        const std::string_view name = extras.At(i);
        if (listed.insert(std::string(name)).second)
            fresh.Add(name);
    }
    ReplaceEntries(std::move(fresh));
}

// The folders below the list's folder, read on a worker thread.
struct TPictureList::TWalk {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    TNames result;        // names relative to the root, in list order
    QStringList folders;  // every folder read, absolute
    std::thread thread;

    ~TWalk()
    {
        cancel = true;
        if (thread.joinable())
            thread.join();
    }

    void Run(const QString& root, const QStringList& patterns, const QLocale& locale)
    {
        TSorter sorter(locale);
        std::vector<TMaskPattern> compiled;
        for (const QString& p : patterns)
            compiled.emplace_back(p);
        const TUniqueFd rootFd(
            ::open(FileNameBytes(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd.Valid())
            return;
        // Every folder once, however many links lead to it.
        std::unordered_set<std::string> seen;
        auto firstVisit = [&](int fd) {
            struct stat st;
            if (::fstat(fd, &st) != 0)
                return false;
            return seen.insert(std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino)).second;
        };
        firstVisit(rootFd.Get());
        // Depth first, a folder's pictures before the folders below it; the
        // stack holds the folders still to read, relative to the root.
        std::vector<std::string> stack{std::string()};
        while (!stack.empty() && !cancel) {
            const std::string rel = std::move(stack.back());
            stack.pop_back();
            TUniqueFd fd(
                rel.empty()
                    ? ::dup(rootFd.Get())
                    : ::openat(rootFd.Get(), rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd.Valid() || (!rel.empty() && !firstVisit(fd.Get())))
                continue;  // unreadable, or read already
            const TUniqueDir dir(::fdopendir(fd.Get()));
            if (!dir.Valid())
                continue;
            fd.Release();  // the folder owns it now
            TNames files, subfolders;
            while (const dirent* e = ::readdir(dir.Get())) {
                if (cancel)
                    return;
                const std::string_view name(e->d_name);
                if (name.empty() || name.front() == '.')
                    continue;  // hidden, and "." and ".."
                bool isFolder = e->d_type == DT_DIR;
                bool isFile = e->d_type == DT_REG;
                if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                    struct stat st;
                    if (::fstatat(dir.Fd(), e->d_name, &st, 0) != 0)
                        continue;
                    isFolder = S_ISDIR(st.st_mode);
                    isFile = S_ISREG(st.st_mode);
                }
                TNames* into = nullptr;
                if (isFolder)
                    into = &subfolders;
                else if (isFile && !rel.empty() &&
                         std::any_of(compiled.begin(), compiled.end(), [&](const TMaskPattern& p) {
                             return p.Matches(name);
                         }))
                    into = &files;
                if (!into)
                    continue;
                into->Add(name);
            }
            if (!rel.empty())
                read.push_back(rel);
            const TNames sortedFiles = sorter.Sort(files);
            for (int i = 0; i < sortedFiles.Count(); ++i) {
                if (result.bytes.size() > kMaxNameBytes)
                    return;
                const std::string full = rel + '/' + std::string(sortedFiles.At(i));
                result.Add(full);
            }
            const TNames sortedFolders = sorter.Sort(subfolders);
            for (int i = sortedFolders.Count(); i-- > 0;)
                stack.push_back(rel.empty() ? std::string(sortedFolders.At(i))
                                            : rel + '/' + std::string(sortedFolders.At(i)));
        }
        for (const std::string& rel : read)
            folders << JoinPath(root, FileNameFromBytes(rel));
    }

    std::vector<std::string> read;  // the folders read, relative to the root
};

void TPictureList::StopWalk()
{
    fWalk.reset();  // cancels and joins
}

void TPictureList::StartWalk()
{
    StopWalk();
    fWalkStarted = true;
    fWalk = std::make_unique<TWalk>();
    TWalk* walk = fWalk.get();
    walk->thread = std::thread(
        [walk, root = fFolder, patterns = fPatterns, locale = fLocale, notify = fWalkNotify] {
            walk->Run(root, patterns, locale);
            walk->done = true;
            if (notify && !walk->cancel)
                notify();
        });
}

bool TPictureList::WalkPending() const
{
    return fWalk != nullptr;
}

bool TPictureList::MergeWalk(bool wait)
{
    if (!fWalk || (!wait && !fWalk->done))
        return false;
    fWalk->thread.join();
    std::unique_ptr<TWalk> walk = std::move(fWalk);
    fWalkedFolders = walk->folders;
    TNames fresh;
    AppendPart(fresh, TPart::Own);
    fresh.Append(walk->result);
    AppendPart(fresh, TPart::Extra);
    ReplaceEntries(std::move(fresh));
    return true;
}

void TPictureList::Refresh()
{
    if (!fRead)
        return;
    TNames own;
    try {
        own = ReadFolder(fFolder, fPatterns);
    } catch (const EOSError&) {
        return;  // the folder is gone: keep what is shown
    }
    if (fSubfolders && fMask == fBaseMask) {
        // The folders below come with the next walk; until then the list
        // keeps what it read of them.
        AppendPart(own, TPart::Below);
        StartWalk();
    }
    own.Append(ReadExtras());
    ReplaceEntries(std::move(own));
}

}  // namespace moravel
