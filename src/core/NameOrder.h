#pragma once
// The order of a folder's names: the user's collation (LC_COLLATE) without
// regard to case, by sort keys.
#include "core/PackedNames.h"

#include <QLocale>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UCollator;

namespace moravel {

// Turns names into byte strings whose plain byte order is the locale's
// case-insensitive order. ICU directly (the collator behind QCollator here,
// set up as QCollator sets it) so that every key lands in one buffer instead
// of two heap blocks per name; the C locale orders by code point of the
// case-folded name. The buffers are kept between sorts, so one sorter is
// used by one thread at a time.
class TNameSorter {
public:
    explicit TNameSorter(const QLocale& locale);
    ~TNameSorter();
    TNameSorter(const TNameSorter&) = delete;
    TNameSorter& operator=(const TNameSorter&) = delete;

    // Sorts the names; names equal but for case keep the order of their bytes.
    TPackedNames Sort(const TPackedNames& names);

private:
    struct TRef {
        const unsigned char* key;
        std::uint32_t length;
        std::uint32_t index;
    };

    static void MultikeySort(TRef* a, std::size_t n, std::size_t depth);
    // Appends the key of one name.
    void AppendKey(std::string_view utf8, std::string& out);

    UCollator* fCollator = nullptr;
    std::vector<char16_t> fText;
    std::vector<std::uint8_t> fKey = std::vector<std::uint8_t>(1024);
    std::string fKeys;
    std::vector<TRef> fRefs;
};

}  // namespace moravel
