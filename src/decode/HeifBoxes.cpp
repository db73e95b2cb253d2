#include "decode/HeifBoxes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace moravel::decode {
namespace {

class TBoxes {
public:
    TBoxes(const unsigned char* d, std::size_t size) : fData(d), fSize(d ? size : 0) {}

    bool Has(std::size_t at, std::size_t count) const { return at <= fSize && count <= fSize - at; }
    std::uint64_t Be(std::size_t at, std::size_t bytes) const
    {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            v = v << 8 | fData[at + i];
        return v;
    }
    bool Named(std::size_t at, const char* four) const
    {
        return Has(at, 4) && std::memcmp(fData + at, four, 4) == 0;
    }

    // The box at `at` inside [at, end): its header length and total size,
    // false when it does not fit.
    bool Box(std::size_t at, std::size_t end, std::size_t& header, std::size_t& size) const
    {
        if (end > fSize || at > end || end - at < 8)
            return false;
        const std::uint64_t small = Be(at, 4);
        std::uint64_t total = small;
        header = 8;
        if (small == 1) {
            if (end - at < 16)
                return false;
            total = Be(at + 8, 8);
            header = 16;
        } else if (small == 0) {
            total = end - at;
        }
        if (total < header || total > end - at)
            return false;
        size = std::size_t(total);
        return true;
    }

    // The first box of type `four` among the boxes of [at, end); its
    // payload's start and end.
    bool Find(std::size_t at, std::size_t end, const char* four, std::size_t& payload,
              std::size_t& payloadEnd) const
    {
        std::size_t header = 0, size = 0;
        while (Box(at, end, header, size)) {
            if (Named(at + 4, four)) {
                payload = at + header;
                payloadEnd = at + size;
                return true;
            }
            at += size;
        }
        return false;
    }

private:
    const unsigned char* fData;
    std::size_t fSize;
};

constexpr const char* kHevcBrands[] = {
    "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
constexpr const char* kAvifBrands[] = {"avif", "avis", "msf1"};

bool AvifBrands(const TBoxes& b, std::size_t end)
{
    std::size_t payload = 0, payloadEnd = 0;
    // The ftyp box comes first.
    std::size_t header = 0, size = 0;
    if (!b.Box(0, end, header, size) || !b.Named(4, "ftyp"))
        return false;
    payload = header;
    payloadEnd = size;
    bool avif = false;
    // The major brand, the minor version (skipped), the compatible brands.
    for (std::size_t at = payload; at + 4 <= payloadEnd; at += at == payload ? 8 : 4) {
        const auto named = [&](const char* brand) { return b.Named(at, brand); };
        if (std::any_of(std::begin(kHevcBrands), std::end(kHevcBrands), named))
            return false;
        avif = avif || std::any_of(std::begin(kAvifBrands), std::end(kAvifBrands), named);
    }
    return avif;
}

// True when some dimg reference of the meta box lists item numbers that do
// not rise.
bool GridOutOfOrder(const TBoxes& b, std::size_t end)
{
    std::size_t meta = 0, metaEnd = 0, iref = 0, irefEnd = 0;
    // meta and iref are full boxes: a version and flags first.
    if (!b.Find(0, end, "meta", meta, metaEnd) || !b.Has(meta, 4) ||
        !b.Find(meta + 4, metaEnd, "iref", iref, irefEnd) || !b.Has(iref, 4))
        return false;
    const std::size_t idBytes = b.Be(iref, 1) == 0 ? 2 : 4;
    std::size_t at = iref + 4, header = 0, size = 0;
    for (; b.Box(at, irefEnd, header, size); at += size) {
        if (!b.Named(at + 4, "dimg"))
            continue;
        const std::size_t end2 = at + size;
        std::size_t p = at + header + idBytes;  // after the grid's own number
        if (p > end2 || end2 - p < 2)
            continue;
        const std::size_t count = std::size_t(b.Be(p, 2));
        p += 2;
        if (count > (end2 - p) / idBytes)
            continue;
        for (std::size_t i = 1; i < count; ++i)
            if (b.Be(p + i * idBytes, idBytes) <= b.Be(p + (i - 1) * idBytes, idBytes))
                return true;
    }
    return false;
}

}  // namespace

EHeifLibrary ChooseHeifLibrary(const void* data, std::size_t size)
{
    const TBoxes b(static_cast<const unsigned char*>(data), size);
    if (!AvifBrands(b, size) || GridOutOfOrder(b, size))
        return EHeifLibrary::kLibheif;
    return EHeifLibrary::kLibavif;
}

}  // namespace moravel::decode
