/*
 * Handles picture files by their raw header bytes, either to learn something before a reader runs
 * or to decode or repair the file outright. The functions are independent and keep no state
 * between calls; each takes the whole file's bytes and hands back a size, a length, a layout,
 * replacement bytes or a finished picture. Header fields are read through TByteView, whose calls
 * report whether the field was there, so a short file ends in the "nothing to say" result or in
 * EInvalidGraphic. The two decoders check the pixel limit before they allocate, and throw only
 * once they have taken the file as theirs to read.
 */
#include "imaging/QtFormatFixes.h"

#include "sys/Errors.h"

#include "exif/TiffEntry.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace moravel {

namespace {

// Unsigned decimal number of a PNM header, after blanks and # comments.
bool PnmNumber(TByteView d, std::size_t& pos, std::int64_t& value)
{
    unsigned c = 0;
    while (d.U8(pos, c)) {
        if (c == '#') {
            while (d.U8(pos, c) && c != '\n' && c != '\r')
                ++pos;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++pos;
        } else {
            break;
        }
    }
    // From here pos rests on the first character after the blanks and comments, and it ends on the
    // first one that is not a digit, left unread for the caller.
    value = 0;
    std::size_t digits = 0;
    while (d.U8(pos, c) && c >= '0' && c <= '9') {
        // Past 2^40 further digits are consumed but no longer added, so a number of any length
        // stays below about 1.1e13 and cannot overflow, yet is still far too big to pass for a
        // small size.
        if (value < (std::int64_t(1) << 40))
            value = value * 10 + (c - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

}  // namespace

std::optional<TClaimedSize> PeekClaimedSize(std::string_view format, TByteView d)
{
    // The view is made in both byte orders because the formats differ: BMP and Targa store
    // little-endian, PNG big-endian.
    const TByteView le = d.WithByteOrder(false);
    const TByteView be = d.WithByteOrder(true);
    std::uint32_t a = 0, b = 0;
    unsigned s = 0, t = 0;
    if (format == "bmp" && d.Matches(0, "BM", 2) && le.U32(14, a)) {
        // The header's own length tells the layout: the 12-byte one has 16-bit sizes, the longer
        // ones 32-bit sizes at the same start. The next test reuses `a`, first as this length and
        // then as the width.
        if (a == 12 && le.U16(18, s) && le.U16(20, t))
            return TClaimedSize{s, t};
        // Widened to 64 bits before abs, since -2147483648 has no positive counterpart in 32 bits.
        if (a >= 16 && le.U32(18, a) && le.U32(22, b))  // signed; negative height = top-down
            return TClaimedSize{std::abs(std::int64_t(std::int32_t(a))),
                                std::abs(std::int64_t(std::int32_t(b)))};
    } else if (format == "png" && d.Matches(12, "IHDR", 4) && be.U32(16, a) && be.U32(20, b)) {
        return TClaimedSize{a, b};
    } else if (format == "tga" && le.U16(12, s) && le.U16(14, t)) {
        return TClaimedSize{s, t};
    } else if ((format == "ppm" || format == "pgm" || format == "pbm") && d.Matches(0, "P", 1) &&
               d.U8(1, s) && s >= '1' && s <= '6') {
        std::size_t pos = 2;
        TClaimedSize size;
        if (PnmNumber(d, pos, size.width) && PnmNumber(d, pos, size.height))
            return size;
    }
    return std::nullopt;
}

// Walks the blocks with every check written as a subtraction.
std::size_t GifFirstPictureEnd(const unsigned char* d, std::size_t n)
{
    constexpr std::size_t kScreenEnd = 13;  // signature and logical screen
    if (n < kScreenEnd)
        return n;
    std::size_t pos = kScreenEnd;
    // Skips a colour table if the top flag bit announces one. The low three bits give its size: 7
    // means 3 << 8 = 768 bytes, 256 colours of three bytes. pos never exceeds n in this function,
    // so n - pos cannot wrap around.
    auto skipTable = [&](unsigned flags) {
        if (!(flags & 0x80))
            return true;
        const std::size_t table = std::size_t(3) << ((flags & 7) + 1);
        if (table > n - pos)
            return false;
        pos += table;
        return true;
    };
    // Sub-blocks are a length byte and that many bytes, ended by a zero length. Running out of
    // data before that zero counts as damage.
    auto skipSubBlocks = [&] {
        while (pos < n) {
            const std::size_t length = d[pos++];
            if (length == 0)
                return true;
            if (length > n - pos)
                return false;
            pos += length;
        }
        return false;
    };
    if (!skipTable(d[10]))
        return n;
    while (pos < n) {
        const unsigned block = d[pos++];
        if (block == 0x21) {  // extension: label, then sub-blocks
            if (pos == n)
                return n;
            ++pos;
            if (!skipSubBlocks())
                return n;
        } else if (block == 0x2C) {  // picture: descriptor, colours, data
            constexpr std::size_t kDescriptor = 9;
            if (n - pos < kDescriptor)
                return n;
            const unsigned flags = d[pos + kDescriptor - 1];
            pos += kDescriptor;
            if (!skipTable(flags) || pos == n)
                return n;
            ++pos;  // the LZW code size
            return skipSubBlocks() ? pos : n;
        } else {
            return n;  // the trailer before any picture, or damage
        }
    }
    return n;
}

QByteArray MissingTargaFooter(const QByteArray& data)
{
    static const char kSignature[] = "TRUEVISION-XFILE.";
    const QByteArray signature(kSignature, sizeof kSignature);  // with its zero byte
    if (data.endsWith(signature))
        return {};
    // Eight zero bytes stand for the two absent area offsets; with the 18 of the signature the
    // footer comes to 26 bytes.
    return QByteArray(8, '\0') + signature;
}

TDecodedPicture DecodePlainPbm(TByteView d)
{
    // Starts behind the two characters of the "P1" mark, which is not checked here: the caller
    // must have recognised the file.
    std::size_t pos = 2;
    std::int64_t width = 0, height = 0;
    if (!PnmNumber(d, pos, width) || !PnmNumber(d, pos, height))
        throw EInvalidGraphic("the pbm header is damaged");
    CheckPixelLimit(width, height);
    TDecodedPicture result;
    result.image = AllocatePicture(int(width), int(height), QImage::Format_Mono);
    result.image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    unsigned c = 0;
    for (int y = 0; y < result.image.height(); ++y) {
        uchar* line = result.image.scanLine(y);
        // Zeroed first because the loop below only ever sets bits, for black; white pixels and the
        // padding rely on this.
        std::memset(line, 0, std::size_t(result.image.bytesPerLine()));
        for (int x = 0; x < result.image.width(); ++x) {
            // Blanks and comments may stand between any two digits. The line end that closes a
            // comment is left for the next round, which skips it as a blank.
            while (d.U8(pos, c) && (c == ' ' || (c >= '\t' && c <= '\r') || c == '#')) {
                if (c == '#') {
                    while (d.U8(pos, c) && c != '\n' && c != '\r')
                        ++pos;
                } else {
                    ++pos;
                }
            }
            if (!d.U8(pos, c) || (c != '0' && c != '1'))
                throw EInvalidGraphic("the pbm data ends early or holds other than 0 and 1");
            ++pos;
            // The leftmost pixel is the highest bit: x = 10 goes to byte 1 under the mask 0x80 >>
            // 2 = 0x20.
            if (c == '1')
                line[x >> 3] = uchar(line[x >> 3] | (0x80 >> (x & 7)));
        }
    }
    ToDisplayFormat(result.image);
    return result;
}

std::optional<TDecodedPicture> DecodeBmp16(TByteView d)
{
    const TByteView le = d.WithByteOrder(false);
    std::uint32_t pixelsAt = 0, headerSize = 0, compression = 0, w = 0, h = 0;
    unsigned bits = 0;
    if (!d.Matches(0, "BM", 2) || !le.U32(10, pixelsAt) || !le.U32(14, headerSize) ||
        headerSize < 40 || headerSize == 64 ||  // 64: OS/2's header, another layout
        !le.U32(18, w) || !le.U32(22, h) || !le.U16(28, bits) || !le.U32(30, compression) ||
        bits != 16)
        return std::nullopt;
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (compression == 3) {
        std::uint32_t alpha = 0;
        // Offset 54 is 14 + 40, so the masks are found at the same place behind a 40-byte header
        // and inside a longer one. An alpha mask exists only from 56 bytes on.
        if (!le.U32(54, masks[0]) || !le.U32(58, masks[1]) || !le.U32(62, masks[2]) ||
            (headerSize >= 56 && le.U32(66, alpha) && alpha != 0))
            return std::nullopt;
    } else if (compression != 0) {
        return std::nullopt;
    }
    int shifts[3] = {};
    std::uint32_t tops[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (masks[i] == 0 || masks[i] > 0xFFFF)
            return std::nullopt;
        shifts[i] = std::countr_zero(masks[i]);
        tops[i] = masks[i] >> shifts[i];
        // A run of ones plus one shares no bit with it: 0x07E0 shifts down to 63, and 63 & 64 is
        // 0. A mask with a gap such as 0x0500 gives 5, and 5 & 6 is 4, so it is refused.
        if ((tops[i] & (tops[i] + 1)) != 0)  // not one run of bits
            return std::nullopt;
    }
    const std::int64_t width = std::int32_t(w);
    const std::int64_t height = std::abs(std::int64_t(std::int32_t(h)));
    const bool topDown = std::int32_t(h) < 0;
    CheckPixelLimit(width, height);
    // Rows are padded to four bytes: three pixels take 6 bytes, stored as 8.
    const std::size_t stride = (std::size_t(width) * 2 + 3) / 4 * 4;
    // Dividing what is left by the stride avoids a product that could overflow. Once this passes,
    // each row read below lies inside the data.
    if (pixelsAt > d.Size() || (d.Size() - pixelsAt) / stride < std::size_t(height))
        throw EInvalidGraphic("the bmp data ends before its last row");
    TDecodedPicture result;
    result.image = AllocatePicture(int(width), int(height), QImage::Format_RGB32);
    // Adding half the divisor rounds to nearest: level 16 of 31 gives (4080 + 15) / 31 = 132.
    // Masks have at most 16 bits, so the product fits in 32.
    const auto channel = [&](unsigned v, int i) {
        const std::uint32_t level = (v & masks[i]) >> shifts[i];
        return int((level * 255 + tops[i] / 2) / tops[i]);
    };
    for (int y = 0; y < int(height); ++y) {
        // Rows are stored bottom first unless the height was negative: with 4 rows, y = 0 reads
        // stored row 3.
        const std::size_t row = pixelsAt + stride * std::size_t(topDown ? y : height - 1 - y);
        QRgb* out = reinterpret_cast<QRgb*>(result.image.scanLine(y));
        for (int x = 0; x < int(width); ++x) {
            const unsigned v = le.Word16Or0(row + 2 * std::size_t(x));
            out[x] = qRgb(channel(v, 0), channel(v, 1), channel(v, 2));
        }
    }
    return result;
}

QByteArray IconWithTrueSizes(const QByteArray& data)
{
    const TByteView le(
        reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()), false);
    const TByteView be = le.WithByteOrder(true);
    QByteArray fixed;
    unsigned count = 0;
    if (!le.U16(4, count))
        return fixed;
    for (unsigned i = 0; i < std::min(count, 256u); ++i) {
        const std::size_t entry = 6 + 16 * std::size_t(i);
        unsigned listedWidth = 0, listedHeight = 0;
        std::uint32_t at = 0, header = 0, a = 0, b = 0;
        // A directory cut short ends the walk, but corrections already made to earlier entries are
        // kept.
        if (!le.U8(entry, listedWidth) || !le.U8(entry + 1, listedHeight) ||
            !le.U32(entry + 12, at))
            break;
        std::int64_t width = 0, height = 0;
        if (le.Matches(at, "\x89PNG", 4) && be.U32(at + 16, a) && be.U32(at + 20, b)) {
            width = a;
            height = b;
        } else if (le.U32(at, header) && header >= 40 && le.U32(at + 4, a) && le.U32(at + 8, b)) {
            width = std::int32_t(a);
            height = std::int32_t(b) / 2;  // the height counts the mask below the colours
        }
        // One byte can express only 1 to 256, so an entry whose picture is larger, or whose header
        // was not recognised and left the size at 0, stays as listed.
        if (width < 1 || width > 256 || height < 1 || height > 256)
            continue;
        // 256 is written as 0.
        if ((width & 0xFF) == listedWidth && (height & 0xFF) == listedHeight)
            continue;
        // The copy is made at the first mismatch only, so an empty result means that nothing had
        // to change. Reading goes on from the original bytes.
        if (fixed.isEmpty())
            fixed = QByteArray(data.constData(), data.size());
        fixed[qsizetype(entry)] = char(width & 0xFF);
        fixed[qsizetype(entry + 1)] = char(height & 0xFF);
    }
    return fixed;
}

TTiffLayout PeekTiffLayout(TByteView d)
{
    TTiffLayout layout;
    const bool big = d.Matches(0, "MM", 2);
    if (!big && !d.Matches(0, "II", 2))
        return layout;
    const TByteView v = d.WithByteOrder(big);
    unsigned magic = 0;
    std::uint32_t directory = 0;
    if (!v.U16(kTiffMagicOffset, magic) || magic != kTiffMagic ||
        !v.U32(kFirstIfdOffset, directory))
        return layout;
    // One plane setting and zero bits are the values assumed when a tag is absent, so a file
    // lacking either tag is not reported as wide samples in planes.
    unsigned planar = 1, bits = 0;
    for (const TIfdSlot& slot : TIfdEntries(v, directory, v.Size(), kIfdEntrySize)) {
        const TIfdEntry& e = slot.Entry;
        // A SHORT value sits in the first two bytes of the field.
        const std::uint32_t value =
            e.Type == TTiffType::Short ? v.Word16Or0(slot.Offset + kEntryValueOffset) : e.Field;
        if (e.Tag == 284) {
            planar = value;
        } else if (e.Tag == 258) {  // bits per sample: the first sample's
            // The four-byte field holds two SHORTs at most. With three, as for RGB, it holds the
            // offset of the list instead, and the first sample is read from there.
            bits = e.Type == TTiffType::Short && e.Count > 2 ? v.Word16Or0(e.Field) : value;
        } else if (e.Tag == 274 && value >= 1 && value <= 8) {
            layout.orientation = int(value);
        }
    }
    // Decided after the walk, so the order of the two tags does not matter.
    layout.wideSamplesInPlanes = planar == 2 && bits > 8;
    return layout;
}

}  // namespace moravel
