/*
 * Reads the box structure of a HEIF-family file directly from memory, to choose the decoding
 * library and to find the crop, rotation and mirroring of an item. Both tasks walk nested boxes
 * through one bounds-checked reader, narrowing a start and end offset from the file to meta and on
 * to its children. For transformations, the item's number leads through the ipma associations to
 * properties in ipco, whose values are gathered in a THeifTransforms. Missing or malformed boxes
 * yield the defaults: libheif as the library, and no transformation beyond those already found.
 */
#include "decode/HeifBoxes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

namespace moravel::decode {
namespace {

// A view of the caller's bytes, which must outlive it; nothing is copied. Positions are offsets
// from the start of the file.
class TBoxes {
public:
    TBoxes(const unsigned char* d, std::size_t size) : fData(d), fSize(d ? size : 0) {}

    // Compares by subtraction, so a huge count cannot wrap around as at + count could.
    bool Has(std::size_t at, std::size_t count) const { return at <= fSize && count <= fSize - at; }
    // Big-endian number of up to 8 bytes: 00 00 01 02 gives 258. It does no bounds check, so the
    // caller must have established that the bytes exist.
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
        // A size field of 1 means that the real size follows the type as 64 bits, making the
        // header 16 bytes; 0 means that the box runs to the end of its container.
        if (small == 1) {
            if (end - at < 16)
                return false;
            total = Be(at + 8, 8);
            header = 16;
        } else if (small == 0) {
            total = end - at;
        }
        // Sizes smaller than the header are refused, which also guarantees that loops stepping by
        // size move forward.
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
        // Stops at the first box that does not fit, so a match behind a malformed box is not
        // found.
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
    // With a 24-byte ftyp box the payload starts at 8: the major brand is read at 8, then
    // compatible brands at 16 and 20.
    bool avif = false;
    // The major brand, the minor version (skipped), the compatible brands.
    for (std::size_t at = payload; at + 4 <= payloadEnd; at += at == payload ? 8 : 4) {
        const auto named = [&](const char* brand) { return b.Named(at, brand); };
        // One HEVC brand decides against AVIF at once, even after an AVIF brand was seen.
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
    // Version 0 of iref stores item numbers in 2 bytes, later versions in 4.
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
        // Dividing the bytes left by idBytes avoids an overflowing product and keeps the reads
        // below inside this reference box.
        if (count > (end2 - p) / idBytes)
            continue;
        // Compares neighbours: 2, 3, 5 is in order, while 2, 5, 3 returns true at the last pair.
        // Equal numbers count as out of order too, and lists of fewer than two never do.
        for (std::size_t i = 1; i < count; ++i)
            if (b.Be(p + i * idBytes, idBytes) <= b.Be(p + (i - 1) * idBytes, idBytes))
                return true;
    }
    return false;
}

// The property at 1-based `index` in ipco: its payload.
bool Property(const TBoxes& b, std::size_t ipco, std::size_t ipcoEnd, std::size_t index,
              std::size_t& payload, std::size_t& payloadEnd, bool& named, const char*& kind)
{
    static constexpr const char* kKinds[] = {"clap", "irot", "imir"};
    std::size_t at = ipco, header = 0, size = 0;
    // Boxes of any type count towards the index, as ipma numbers them all. Index 0 stands for no
    // property and matches nothing, since counting starts at 1.
    for (std::size_t i = 1; b.Box(at, ipcoEnd, header, size); ++i, at += size) {
        if (i != index)
            continue;
        named = false;
        for (const char* k : kKinds)
            if (b.Named(at + 4, k)) {
                named = true;
                kind = k;
            }
        payload = at + header;
        payloadEnd = at + size;
        return true;
    }
    return false;
}

// Writes one property's values into t, replacing those of an earlier property of the same kind. A
// payload too short for its kind changes nothing.
void ApplyProperty(const TBoxes& b, const char* kind, std::size_t p, std::size_t end,
                   THeifTransforms& t)
{
    if (std::strcmp(kind, "irot") == 0 && b.Has(p, 1) && p < end) {
        t.quarters = unsigned(b.Be(p, 1) & 3);
    } else if (std::strcmp(kind, "imir") == 0 && b.Has(p, 1) && p < end) {
        t.mirror = int(b.Be(p, 1) & 1);
    } else if (std::strcmp(kind, "clap") == 0 && b.Has(p, 32) && end - p >= 32) {
        // clap is eight 32-bit numbers, numerator before denominator. The two offset numerators
        // are signed, so FFFFFFFE is read as -2.
        const auto u = [&](int i) { return std::uint32_t(b.Be(p + std::size_t(i) * 4, 4)); };
        t.widthN = u(0);
        t.widthD = u(1);
        t.heightN = u(2);
        t.heightD = u(3);
        t.offsetXN = std::int32_t(u(4));
        t.offsetXD = u(5);
        t.offsetYN = std::int32_t(u(6));
        t.offsetYD = u(7);
        // A zero denominator leaves crop false, which keeps CleanApertureRect from dividing by it.
        t.crop = t.widthD && t.heightD && t.offsetXD && t.offsetYD;
    }
}

}  // namespace

THeifTransforms PrimaryTransforms(const void* data, std::size_t size)
{
    return ItemTransforms(data, size, std::nullopt);
}

THeifTransforms ItemTransforms(const void* data, std::size_t size, std::optional<std::uint32_t> id)
{
    THeifTransforms t;
    const TBoxes b(static_cast<const unsigned char*>(data), size);
    std::size_t meta = 0, metaEnd = 0, pitm = 0, pitmEnd = 0, iprp = 0, iprpEnd = 0;
    std::size_t ipco = 0, ipcoEnd = 0;
    // meta and pitm carry 4 bytes of version and flags before their contents, which is why the
    // search for children starts at meta + 4; iprp and ipco are plain containers. A file without a
    // pitm box gives the defaults even when an id is passed.
    if (!b.Find(0, size, "meta", meta, metaEnd) || !b.Has(meta, 4) ||
        !b.Find(meta + 4, metaEnd, "pitm", pitm, pitmEnd) || !b.Has(pitm, 4) ||
        !b.Find(meta + 4, metaEnd, "iprp", iprp, iprpEnd) ||
        !b.Find(iprp, iprpEnd, "ipco", ipco, ipcoEnd))
        return t;
    const std::size_t pitmBytes = b.Be(pitm, 1) == 0 ? 2 : 4;
    if (pitmEnd - pitm < 4 + pitmBytes)
        return t;
    const std::uint64_t primary = id ? *id : b.Be(pitm + 4, pitmBytes);
    // Every ipma box of iprp; each association of the primary item.
    std::size_t at = iprp, header = 0, boxSize = 0;
    for (; b.Box(at, iprpEnd, header, boxSize); at += boxSize) {
        if (!b.Named(at + 4, "ipma"))
            continue;
        const std::size_t end = at + boxSize;
        std::size_t p = at + header;
        if (end - p < 8)
            continue;
        const std::uint64_t version = b.Be(p, 1);
        // The lowest flag bit selects 2-byte associations in place of 1-byte ones.
        const bool wideIndex = (b.Be(p + 3, 1) & 1) != 0;
        const std::uint64_t entries = b.Be(p + 4, 4);
        p += 8;
        const std::size_t idBytes = version < 1 ? 2 : 4;
        const std::size_t assocBytes = wideIndex ? 2 : 1;
        // The entry count comes from the file and can be as large as 32 bits allow, so the loop
        // also ends when the box has no room for another entry.
        for (std::uint64_t e = 0; e < entries && end - p >= idBytes + 1; ++e) {
            const std::uint64_t item = b.Be(p, idBytes);
            const std::size_t count = std::size_t(b.Be(p + idBytes, 1));
            p += idBytes + 1;
            // Without a believable count the next entry's start is unknown, so reading ends with
            // the properties found so far.
            if (count > (end - p) / assocBytes)
                return t;
            for (std::size_t i = 0; item == primary && i < count; ++i) {
                const std::uint64_t v = b.Be(p + i * assocBytes, assocBytes);
                // The top bit marks a property as essential and is not part of the index: 0x83, or
                // 0x8003 when wide, refers to property 3.
                const std::size_t index = std::size_t(v & (wideIndex ? 0x7FFF : 0x7F));
                std::size_t payload = 0, payloadEnd = 0;
                bool named = false;
                const char* kind = nullptr;
                if (Property(b, ipco, ipcoEnd, index, payload, payloadEnd, named, kind) && named)
                    ApplyProperty(b, kind, payload, payloadEnd, t);
            }
            p += count * assocBytes;
        }
    }
    return t;
}

bool CleanApertureRect(const THeifTransforms& t, std::uint32_t width, std::uint32_t height,
                       std::uint32_t& left, std::uint32_t& top, std::uint32_t& cropWidth,
                       std::uint32_t& cropHeight)
{
    if (!t.crop)
        return false;
    // The aperture is centred at the picture's centre moved by the offsets.
    const double w = std::round(double(t.widthN) / t.widthD);
    const double h = std::round(double(t.heightN) / t.heightD);
    // For a 100 x 50 picture and a 60 x 40 aperture without offsets, x is 49.5 - 29.5 = 20 and y
    // is 24.5 - 19.5 = 5.
    const double x = (double(width) - 1) / 2 + double(t.offsetXN) / t.offsetXD - (w - 1) / 2;
    const double y = (double(height) - 1) / 2 + double(t.offsetYN) / t.offsetYD - (h - 1) / 2;
    const double l = std::round(x), tp = std::round(y);
    // Tested as doubles before the conversions below, so negative or oversized values never reach
    // the unsigned results. On failure the output arguments keep their old values.
    if (!(w >= 1 && h >= 1 && l >= 0 && tp >= 0 && l + w <= width && tp + h <= height))
        return false;
    left = std::uint32_t(l);
    top = std::uint32_t(tp);
    cropWidth = std::uint32_t(w);
    cropHeight = std::uint32_t(h);
    return true;
}

EHeifLibrary ChooseHeifLibrary(const void* data, std::size_t size)
{
    const TBoxes b(static_cast<const unsigned char*>(data), size);
    // The grid check matters just for files already recognised as AVIF; a file without a readable
    // ftyp box goes to libheif.
    if (!AvifBrands(b, size) || GridOutOfOrder(b, size))
        return EHeifLibrary::kLibheif;
    return EHeifLibrary::kLibavif;
}

}  // namespace moravel::decode
