#include "exif/ExifContainers.h"

#include "exif/TiffEntry.h"

#include <algorithm>
#include <string_view>

namespace moravel {

namespace {

constexpr std::string_view kExifHeader("Exif\0\0", 6);

constexpr std::uint32_t FourCC(const char (&s)[5]) noexcept
{
    return std::uint32_t(static_cast<unsigned char>(s[0])) << 24 |
           std::uint32_t(static_cast<unsigned char>(s[1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(s[3]));
}

// Appends what `from` holds and, when the file ends before the declared
// size, zeros up to it (kMaxExifPadding at most), as a JPEG segment cut
// short reads: the walk then gives the same partial result. Never more
// than cap bytes in all.
void AppendPadded(std::string& out, TByteView from, std::uint64_t declared,
                  std::size_t cap = kMaxExifBlock)
{
    if (out.size() >= cap)
        return;
    const std::size_t n = std::min(from.Size(), cap - out.size());
    out.append(from.Chars().substr(0, n));
    if (declared > n && out.size() < cap) {
        const std::uint64_t missing = std::min<std::uint64_t>(declared - n, kMaxExifPadding);
        out.append(static_cast<std::size_t>(std::min<std::uint64_t>(missing, cap - out.size())),
                   '\0');
    }
}

// A TIFF structure as a container stores it: some writers put the six
// bytes of a JPEG's EXIF header before it.
TByteView WithoutExifHeader(TByteView v) noexcept
{
    if (v.Matches(0, kExifHeader.data(), kExifHeader.size()))
        return v.Sub(kExifHeader.size());
    return v;
}

// After a 4-byte big-endian offset to the TIFF header (HEIF's Exif item,
// JPEG XL's Exif box); an empty view when the offset points past the end.
TByteView AfterTiffOffset(TByteView payload) noexcept
{
    std::uint32_t offset = 0;
    if (!payload.WithByteOrder(true).U32(0, offset))
        return {};
    const TByteView rest = payload.Sub(4);
    if (offset > rest.Size())
        return {};
    return WithoutExifHeader(rest.Sub(offset));
}

// ------------------------------------------------------------ ISOBMFF boxes

struct TBox {
    std::uint32_t Type = 0;
    TByteView Body;              // cut at the end of the parent when the size says more
    std::uint64_t Declared = 0;  // the body's size as the header gives it
};

// The boxes of one level. A size past the end of the level (a file cut
// short, or a lying size) gives the rest of it; a size below the header
// ends the level. The budget is shared by every level of one file.
class TBoxWalk {
public:
    TBoxWalk(TByteView level, int& budget) noexcept
        : fLevel(level.WithByteOrder(true)), fBudget(budget)
    {
    }

    bool Next(TBox& box) noexcept
    {
        if (fDone || fBudget <= 0)
            return false;
        std::uint32_t size32 = 0, type = 0;
        if (!fLevel.U32(fPos, size32) || !fLevel.U32(fPos + 4, type))
            return false;
        --fBudget;
        std::uint64_t size = size32;
        std::size_t header = 8;
        if (size32 == 1) {
            std::uint32_t high = 0, low = 0;
            if (!fLevel.U32(fPos + 8, high) || !fLevel.U32(fPos + 12, low))
                return false;
            size = std::uint64_t{high} << 32 | low;
            header = 16;
        } else if (size32 == 0) {
            size = fLevel.Size() - fPos;  // to the end of the level
        }
        if (size < header)
            return false;
        const std::size_t left = fLevel.Size() - fPos;
        const std::size_t length = size > left ? left : static_cast<std::size_t>(size);
        box.Type = type;
        box.Body = fLevel.Slice(fPos + header, length - header);
        box.Declared = size - header;
        if (length >= left)
            fDone = true;
        else
            fPos += length;
        return true;
    }

private:
    TByteView fLevel;
    int& fBudget;
    std::size_t fPos = 0;
    bool fDone = false;
};

// The first box of the type on one level.
bool FindBox(TByteView level, std::uint32_t type, int& budget, TBox& found) noexcept
{
    TBoxWalk walk(level, budget);
    TBox box;
    while (walk.Next(box))
        if (box.Type == type) {
            found = box;
            return true;
        }
    return false;
}

// An unsigned field of 0, 4 or 8 bytes (iloc's sizes); false for others.
bool ReadSized(TByteView v, std::size_t& pos, unsigned size, std::uint64_t& value) noexcept
{
    value = 0;
    if (size == 0)
        return true;
    std::uint32_t high = 0, low = 0;
    if (size == 4) {
        if (!v.U32(pos, low))
            return false;
        value = low;
    } else if (size == 8) {
        if (!v.U32(pos, high) || !v.U32(pos + 4, low))
            return false;
        value = std::uint64_t{high} << 32 | low;
    } else {
        return false;
    }
    pos += size;
    return true;
}

// The item id of the first `infe` of type Exif in an `iinf` box.
bool FindExifItem(TByteView iinf, int& budget, std::uint32_t& itemId) noexcept
{
    unsigned version = 0;
    if (!iinf.U8(0, version))
        return false;
    TBoxWalk walk(iinf.Sub(version == 0 ? 4 + 2 : 4 + 4), budget);
    TBox box;
    for (int items = 0; items < kMaxHeifItems && walk.Next(box); ++items) {
        if (box.Type != FourCC("infe"))
            continue;
        const TByteView e = box.Body;
        unsigned v = 0;
        if (!e.U8(0, v) || v < 2)
            continue;  // versions 0 and 1 carry no item type
        std::uint32_t id = 0, type = 0;
        std::size_t typeAt = 0;
        if (v == 2) {
            unsigned id16 = 0;
            if (!e.U16(4, id16))
                continue;
            id = id16;
            typeAt = 4 + 2 + 2;
        } else {
            if (!e.U32(4, id))
                continue;
            typeAt = 4 + 4 + 2;
        }
        if (e.U32(typeAt, type) && type == FourCC("Exif")) {
            itemId = id;
            return true;
        }
    }
    return false;
}

// Gathers the item's extents from `iloc` (versions 0 to 2; construction
// method 0, offsets in the file, or 1, offsets in `idat`).
bool GatherItem(TByteView file, TByteView iloc, TByteView idat, std::uint32_t itemId,
                std::string& out) noexcept
{
    unsigned version = 0, sizes = 0, sizes2 = 0;
    if (!iloc.U8(0, version) || version > 2 || !iloc.U8(4, sizes) || !iloc.U8(5, sizes2))
        return false;
    const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15;
    const unsigned baseSize = sizes2 >> 4;
    const unsigned indexSize = version >= 1 ? sizes2 & 15 : 0;
    std::size_t pos = 6;
    std::uint32_t count = 0;
    if (version < 2) {
        unsigned c16 = 0;
        if (!iloc.U16(pos, c16))
            return false;
        count = c16;
        pos += 2;
    } else {
        if (!iloc.U32(pos, count))
            return false;
        pos += 4;
    }
    // Extents cost a step each even when they hold no bytes (all sizes 0).
    int steps = kMaxContainerParts;
    for (std::uint32_t i = 0; i < count && i < std::uint32_t{kMaxHeifItems}; ++i) {
        std::uint32_t id = 0;
        if (version < 2) {
            unsigned id16 = 0;
            if (!iloc.U16(pos, id16))
                return false;
            id = id16;
            pos += 2;
        } else {
            if (!iloc.U32(pos, id))
                return false;
            pos += 4;
        }
        unsigned method = 0;
        if (version >= 1) {
            unsigned field = 0;
            if (!iloc.U16(pos, field))
                return false;
            method = field & 15;
            pos += 2;
        }
        unsigned dataReference = 0, extents = 0;
        std::uint64_t base = 0;
        if (!iloc.U16(pos, dataReference))
            return false;
        pos += 2;
        if (!ReadSized(iloc, pos, baseSize, base) || !iloc.U16(pos, extents))
            return false;
        pos += 2;
        const bool wanted = id == itemId;
        // Another file (a data reference) or another item's data (method 2)
        // are not followed.
        const bool readable = dataReference == 0 && method <= 1;
        const TByteView source = method == 1 ? idat : file;
        for (unsigned x = 0; x < extents; ++x) {
            if (--steps < 0)
                return false;
            std::uint64_t index = 0, offset = 0, length = 0;
            if (!ReadSized(iloc, pos, indexSize, index) ||
                !ReadSized(iloc, pos, offsetSize, offset) ||
                !ReadSized(iloc, pos, lengthSize, length))
                return false;
            if (!wanted || !readable || x >= unsigned{kMaxHeifExtents})
                continue;
            // base + offset, checked by subtraction.
            if (offset > source.Size() || base > source.Size() - offset)
                break;  // an extent past the end: what came before is kept
            const std::size_t at = static_cast<std::size_t>(base + offset);
            const std::size_t left = source.Size() - at;
            // A length of 0 runs to the end; one past the end is cut short.
            const std::uint64_t declared = length == 0 ? left : length;
            AppendPadded(
                out,
                source.Slice(at, static_cast<std::size_t>(std::min<std::uint64_t>(declared, left))),
                declared);
        }
        if (wanted)
            return readable;
    }
    return false;
}

bool FindHeifExif(TByteView file, TExifBlocks& out)
{
    int budget = kMaxContainerParts;
    TBox meta;
    if (!FindBox(file, FourCC("meta"), budget, meta))
        return false;
    // A full box: version and flags before the children, except in
    // QuickTime's form, where the handler box follows at once.
    const TByteView children = meta.Body.Matches(4, "hdlr", 4) ? meta.Body : meta.Body.Sub(4);
    TBox iinf, iloc, idat;
    std::uint32_t item = 0;
    if (!FindBox(children, FourCC("iinf"), budget, iinf) ||
        !FindExifItem(iinf.Body, budget, item) || !FindBox(children, FourCC("iloc"), budget, iloc))
        return false;
    if (!FindBox(children, FourCC("idat"), budget, idat))
        idat = TBox{};
    std::string payload;
    if (!GatherItem(file, iloc.Body, idat.Body, item, payload))
        return false;
    const TByteView tiff = AfterTiffOffset(TByteView(payload));
    if (tiff.Size() == 0)
        return false;
    out.Tiff[0].assign(tiff.Chars());
    return true;
}

// CR3: moov / uuid (Canon's) / CMT1 to CMT4, each a TIFF structure.
bool FindCr3Exif(TByteView file, TExifBlocks& out)
{
    static constexpr unsigned char kCanonUuid[16] = {0x85,
                                                     0xc0,
                                                     0xb6,
                                                     0x87,
                                                     0x82,
                                                     0x0f,
                                                     0x11,
                                                     0xe0,
                                                     0x81,
                                                     0x11,
                                                     0xf4,
                                                     0xce,
                                                     0x46,
                                                     0x2b,
                                                     0x6a,
                                                     0x48};
    int budget = kMaxContainerParts;
    TBox moov;
    if (!FindBox(file, FourCC("moov"), budget, moov))
        return false;
    TBoxWalk walk(moov.Body, budget);
    TBox box;
    while (walk.Next(box)) {
        if (box.Type != FourCC("uuid") ||
            !box.Body.Matches(0, reinterpret_cast<const char*>(kCanonUuid), sizeof kCanonUuid))
            continue;
        constexpr std::uint32_t kParts[4] = {
            FourCC("CMT1"), FourCC("CMT2"), FourCC("CMT3"), FourCC("CMT4")};
        bool any = false;
        TBoxWalk inner(box.Body.Sub(sizeof kCanonUuid), budget);
        TBox part;
        while (inner.Next(part))
            for (std::size_t i = 0; i < 4; ++i)
                if (part.Type == kParts[i] && out.Tiff[i].empty()) {
                    AppendPadded(out.Tiff[i], part.Body, part.Declared);
                    any = any || !out.Tiff[i].empty();
                }
        return any;
    }
    return false;
}

// -------------------------------------------------------------------- WebP

TByteView FindWebpChunk(TByteView file, std::uint32_t& declared) noexcept
{
    const TByteView riff = file.WithByteOrder(false);
    if (!riff.Matches(0, "RIFF", 4) || !riff.Matches(8, "WEBP", 4))
        return {};
    std::size_t pos = 12;
    for (int budget = kMaxContainerParts; budget > 0; --budget) {
        std::uint32_t size = 0;
        if (!riff.Holds(pos, 8) || !riff.U32(pos + 4, size))
            return {};
        const TByteView body = riff.Slice(pos + 8, size);
        if (riff.Matches(pos, "EXIF", 4)) {
            declared = size;
            return body;
        }
        // Chunks are padded to an even size; the check by subtraction.
        const std::size_t step = std::size_t{size} + (size & 1);
        if (step > riff.Size() - pos - 8)
            return {};
        pos += 8 + step;
    }
    return {};
}

// --------------------------------------------------------------------- PNG

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The hex digits of ImageMagick's "Raw profile type exif" text: a line with
// the profile's name, its length in decimal, then the bytes two digits each
// with line breaks between.
bool DecodeRawProfile(std::string_view text, std::string& out)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == '\n')
        ++i;
    while (i < text.size() && text[i] != '\n')  // the name
        ++i;
    while (i < text.size() &&
           (text[i] == '\n' || text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
        ++i;
    std::size_t length = 0, digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
        length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    if (digits == 0 || digits >= 10)
        return false;
    length = std::min(length, kMaxExifBlock + kExifHeader.size());
    out.reserve(std::min(length, (text.size() - i) / 2));
    int high = -1;
    for (; i < text.size() && out.size() < length; ++i) {
        const char c = text[i];
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        else
            break;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    return !out.empty();
}

// Whether a text chunk's keyword names a raw EXIF profile: "Raw profile
// type exif" (or "APP1", which some writers use for the same bytes).
bool NamesRawProfile(TByteView body)
{
    const std::string_view b = body.Chars();
    const std::size_t zero = b.find('\0');
    if (zero == std::string_view::npos)
        return false;
    const std::string_view keyword = b.substr(0, zero);
    return keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
}

// The profile text of a tEXt, zTXt or iTXt chunk that NamesRawProfile.
bool RawProfileText(std::uint32_t type, TByteView body, std::string& text)
{
    const std::string_view b = body.Chars();
    const std::size_t zero = b.find('\0');
    if (zero == std::string_view::npos || !NamesRawProfile(body))
        return false;
    // The stored text may be long; the hex digits of the largest block taken.
    const std::size_t cap = 2 * kMaxExifBlock + kMaxExifBlock / 8 + 64;
    if (type == FourCC("tEXt")) {
        text.assign(b.substr(zero + 1, cap));
        return true;
    }
    if (type == FourCC("zTXt")) {
        if (zero + 2 > b.size() || b[zero + 1] != 0)
            return false;
        InflateZlib(body.Sub(zero + 2), cap, text);
        return !text.empty();
    }
    // iTXt: compression flag and method, language and translated keyword.
    if (zero + 3 > b.size())
        return false;
    const bool compressed = b[zero + 1] != 0;
    std::size_t at = zero + 3;
    for (int field = 0; field < 2; ++field) {
        const std::size_t end = b.find('\0', at);
        if (end == std::string_view::npos)
            return false;
        at = end + 1;
    }
    if (!compressed) {
        text.assign(b.substr(at, cap));
        return true;
    }
    if (b[zero + 2] != 0)
        return false;
    InflateZlib(body.Sub(at), cap, text);
    return !text.empty();
}

bool FindPngExif(TByteView file, TExifBlocks& out)
{
    const TByteView png = file.WithByteOrder(true);
    if (!png.Matches(0, kPngSignature.data(), kPngSignature.size()))
        return false;
    std::size_t pos = kPngSignature.size();
    // The first raw profile's bytes, if no eXIf comes. Only the first chunk
    // that names one is decoded, whatever it gives: each may inflate to
    // megabytes from a few kilobytes, and a file of many would cost
    // seconds a megabyte.
    std::string profile;
    bool profileTaken = false;
    for (int budget = kMaxContainerParts; budget > 0; --budget) {
        std::uint32_t length = 0, type = 0;
        if (!png.U32(pos, length) || !png.U32(pos + 4, type))
            break;
        const TByteView body = png.Slice(pos + 8, length);
        if (type == FourCC("eXIf")) {
            std::string block;
            AppendPadded(block, body, length);
            out.Tiff[0].assign(WithoutExifHeader(TByteView(block)).Chars());
            return !out.Tiff[0].empty();
        }
        if (!profileTaken &&
            (type == FourCC("tEXt") || type == FourCC("zTXt") || type == FourCC("iTXt")) &&
            NamesRawProfile(body)) {
            profileTaken = true;
            std::string text;
            if (RawProfileText(type, body, text))
                DecodeRawProfile(text, profile);
        }
        if (type == FourCC("IEND"))
            break;
        // Length, type, data and CRC; checked by subtraction.
        if (length > png.Size() - pos - 8 || png.Size() - pos - 8 - length < 4)
            break;
        pos += 12 + std::size_t{length};
    }
    if (profile.empty())
        return false;
    out.Tiff[0].assign(WithoutExifHeader(TByteView(profile)).Chars());
    return !out.Tiff[0].empty();
}

// ---------------------------------------------------------------- JPEG XL

constexpr std::string_view kJxlSignature("\0\0\0\x0CJXL \r\n\x87\n", 12);

bool FindJxlExif(TByteView file, TExifBlocks& out)
{
    if (!file.Matches(0, kJxlSignature.data(), kJxlSignature.size()))
        return false;  // a bare codestream has no boxes
    int budget = kMaxContainerParts;
    TBoxWalk walk(file, budget);
    TBox box;
    while (walk.Next(box)) {
        std::string unpacked;
        TByteView payload;
        if (box.Type == FourCC("Exif")) {
            AppendPadded(unpacked, box.Body, box.Declared, kMaxExifBlock + 4);
            payload = TByteView(unpacked);
        } else if (box.Type == FourCC("brob") && box.Body.Matches(0, "Exif", 4)) {
            // The Exif box's content, Brotli-compressed after its type.
            DecodeBrotli(box.Body.Sub(4), kMaxExifBlock + 4, unpacked);
            payload = TByteView(unpacked);
        } else {
            continue;
        }
        const TByteView tiff = AfterTiffOffset(payload);
        if (tiff.Size() == 0)
            return false;
        out.Tiff[0].assign(tiff.Chars().substr(0, kMaxExifBlock));
        return true;
    }
    return false;
}

// --------------------------------------------------------------------- RAF

bool FindRafJpeg(TByteView file, TExifBlocks& out) noexcept
{
    // The header names where its JPEG preview, with the EXIF, lies.
    constexpr std::size_t kJpegOffsetAt = 84, kJpegLengthAt = 88;
    const TByteView raf = file.WithByteOrder(true);
    std::uint32_t offset = 0, length = 0;
    if (!raf.Matches(0, "FUJIFILMCCD-RAW ", 16) || !raf.U32(kJpegOffsetAt, offset) ||
        !raf.U32(kJpegLengthAt, length) || offset >= raf.Size())
        return false;
    out.Jpeg = raf.Slice(offset, length);
    return true;
}

}  // namespace

bool FindExifBlocks(TByteView file, TExifContainer kind, TExifBlocks& out)
{
    switch (kind) {
    case TExifContainer::Heif:
        return FindHeifExif(file, out);
    case TExifContainer::Webp: {
        std::uint32_t declared = 0;
        std::string block;
        const TByteView chunk = FindWebpChunk(file, declared);
        AppendPadded(block, chunk, declared);
        out.Tiff[0].assign(WithoutExifHeader(TByteView(block)).Chars());
        return !out.Tiff[0].empty();
    }
    case TExifContainer::Png:
        return FindPngExif(file, out);
    case TExifContainer::Jxl:
        return FindJxlExif(file, out);
    case TExifContainer::Raf:
        return FindRafJpeg(file, out);
    case TExifContainer::Cr3:
        return FindCr3Exif(file, out);
    }
    return false;
}

int PngExifOrientation(TByteView file)
{
    TExifBlocks blocks;
    return FindPngExif(file, blocks) ? TiffOrientation(TByteView(blocks.Tiff[0])) : 1;
}

TByteView WebpExifTiff(TByteView file) noexcept
{
    std::uint32_t declared = 0;
    return WithoutExifHeader(FindWebpChunk(file, declared));
}

}  // namespace moravel
