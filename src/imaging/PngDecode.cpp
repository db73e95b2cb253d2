#include "imaging/PngDecode.h"

#include "common/HdrTags.h"
#include "imaging/PictureMemory.h"

#include <QColorSpace>
#include <QSysInfo>

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace moravel {

namespace {

constexpr bool kLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;

// The file's bytes as libpng reads them, never past their end.
struct TSource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

void ReadFromSource(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<TSource*>(png_get_io_ptr(png));
    if (length > source->size - source->at)
        png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp)
{
}

// libpng's structures, let go however the decode ends.
class TPngReader {
public:
    TPngReader()
        : fPng(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning)),
          fInfo(fPng ? png_create_info_struct(fPng) : nullptr)
    {
    }
    ~TPngReader() { png_destroy_read_struct(&fPng, fInfo ? &fInfo : nullptr, nullptr); }
    TPngReader(const TPngReader&) = delete;
    TPngReader& operator=(const TPngReader&) = delete;
    png_structp Png() const { return fPng; }
    png_infop Info() const { return fInfo; }

private:
    png_structp fPng;
    png_infop fInfo;
};

// The header, and how the rows come once the transforms are set.
struct THeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool taken = false;  // a kind decoded here
    bool alpha = false;  // 32-bit rows with alpha, not premultiplied
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
};

// The functions that call libpng hold nothing with a destructor across their
// setjmp: an error jumps back there.
bool ReadHeader(png_structp png, png_infop info, TSource* source, THeader& header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, source, ReadFromSource);
    png_read_info(png, info);
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(
        png, info, &header.width, &header.height, &depth, &type, &interlace, nullptr, nullptr);
    const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || transparent;
    // Qt premultiplies a 16-bit alpha channel before its cut to 8 bits. (A
    // 16-bit transparent colour it reads wrongly: its RGB pictures come out
    // with their channels shifted, so those are decoded here, correctly.)
    if (depth == 16 && (type & PNG_COLOR_MASK_ALPHA) != 0)
        return true;
    if (png_get_valid(png, info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_get_iCCP(png, info, &name, &compression, &header.icc, &header.iccLength);
    }
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparent)
        png_set_tRNS_to_alpha(png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    // Rounded as Qt cuts its 16-bit pictures to 32 bits: v * 255 / 65535.
    if (depth == 16)
        png_set_scale_16(png);
    // Format_RGB32 and Format_ARGB32 as native 32-bit words.
    if (kLittleEndian)
        png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xff, kLittleEndian ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    else if (!kLittleEndian)
        png_set_swap_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.alpha = alpha;
    header.taken = png_get_rowbytes(png, info) == png_size_t(header.width) * 4;
    return true;
}

bool ReadRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

}  // namespace

std::optional<TDecodedPicture> DecodePngDirect(const unsigned char* data, std::size_t size)
{
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return std::nullopt;
    if (hdr::PngHdrSignal(data, size).IsHdr())
        return std::nullopt;
    const TPngReader reader;
    if (!reader.Png() || !reader.Info())
        throw std::bad_alloc();
    TSource source{data, size, 0};
    THeader header;
    if (!ReadHeader(reader.Png(), reader.Info(), &source, header) || !header.taken)
        return std::nullopt;
    TDecodedPicture result;
    if (header.icc) {
        // As Qt's reader hands it over: only a profile it can read.
        QByteArray profile(reinterpret_cast<const char*>(header.icc), qsizetype(header.iccLength));
        if (!QColorSpace::fromIccProfile(profile).isValid() ||
            hdr::IccHdrSignal(reinterpret_cast<const unsigned char*>(profile.constData()),
                              std::size_t(profile.size()))
                .IsHdr())
            return std::nullopt;
        result.iccProfile = std::move(profile);
    }
    CheckPixelLimit(header.width, header.height);
    QImage image = AllocatePicture(int(header.width),
                                   int(header.height),
                                   header.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        throw std::bad_alloc();
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y)
        rows[y] = bits + qsizetype(y) * stride;
    if (!ReadRows(reader.Png(), rows.data()))
        return std::nullopt;
    result.image = std::move(image);
    ToDisplayFormat(result.image);
    return result;
}

}  // namespace moravel
