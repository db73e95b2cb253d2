#include "core/NameOrder.h"

#include "core/NameMatch.h"
#include "sys/FileNames.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include <unicode/ucol.h>

namespace moravel {

static_assert(std::is_same_v<UChar, char16_t>);

namespace {

template <typename Ref>
int ByteAt(const Ref& r, std::size_t depth)
{
    return depth < r.length ? r.key[depth] : -1;
}

// Byte order from `depth` on; all keys given share their first `depth` bytes.
template <typename Ref>
bool Less(const Ref& x, const Ref& y, std::size_t depth)
{
    const std::size_t n = std::min(x.length, y.length) - depth;
    const int c = std::memcmp(x.key + depth, y.key + depth, n);
    return c != 0 ? c < 0 : x.length < y.length;
}

}  // namespace

TNameSorter::TNameSorter(const QLocale& locale)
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

TNameSorter::~TNameSorter()
{
    if (fCollator)
        ucol_close(fCollator);
}

TPackedNames TNameSorter::Sort(const TPackedNames& names)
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
        spans[static_cast<std::size_t>(i)] = TSpan{
            static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(fKeys.size() - start)};
    }
    fRefs.resize(static_cast<std::size_t>(count));
    const auto* base = reinterpret_cast<const unsigned char*>(fKeys.data());
    for (int i = 0; i < count; ++i) {
        const TSpan& k = spans[static_cast<std::size_t>(i)];
        fRefs[static_cast<std::size_t>(i)] =
            TRef{base + k.offset, k.length, static_cast<std::uint32_t>(i)};
    }
    MultikeySort(fRefs.data(), fRefs.size(), 0);

    TPackedNames sorted;
    sorted.bytes.reserve(names.bytes.size());
    sorted.spans.reserve(static_cast<std::size_t>(count));
    for (const TRef& r : fRefs) {
        const std::string_view name = names.At(static_cast<int>(r.index));
        sorted.Add(name);
    }
    return sorted;
}

// Three-way radix quicksort on the key bytes: keys with a long common
// start (IMG_0001, IMG_0002, ...) are not compared from the first byte
// again and again. The two smaller parts recurse and the largest loops,
// so the stack stays within log2(n) levels whatever the names.
void TNameSorter::MultikeySort(TRef* a, std::size_t n, std::size_t depth)
{
    while (n > 12) {
        const int x = ByteAt(a[0], depth), y = ByteAt(a[n / 2], depth), z = ByteAt(a[n - 1], depth);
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
        TPart parts[3] = {{a, lt, depth}, {a + gt, n - gt, depth}, {a + lt, gt - lt, depth + 1}};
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

void TNameSorter::AppendKey(std::string_view utf8, std::string& out)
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

}  // namespace moravel
