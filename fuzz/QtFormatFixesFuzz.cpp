// The hand-written fix-ups around Qt's readers on arbitrary bytes, each as
// the decoder reaches it: every header peek, the GIF walk, the Targa footer,
// the icon directory's correction, the TIFF layout peek, and the kinds
// read here in place of Qt (plain PBM, 16-bit BMP, PNG through libpng). Each
// result is held to what it promises.
#include "imaging/PngDecode.h"
#include "imaging/QtFormatFixes.h"

#include "sys/Errors.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// A picture read here: in the display's format and within the pixel limit.
void CheckPicture(const moravel::TDecodedPicture& picture)
{
    const QImage& image = picture.image;
    Check(!image.isNull() && image.format() == QImage::Format_RGB32);
    Check(!moravel::AboveLimit(image.width(), image.height()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const moravel::TByteView view(data, size);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    for (const std::string_view format : {"bmp", "png", "tga", "ppm", "pgm", "pbm"}) {
        if (const auto claimed = moravel::PeekClaimedSize(format, view))
            Check(claimed->width >= 0 && claimed->height >= 0);
    }

    Check(moravel::GifFirstPictureEnd(data, size) <= size);

    const QByteArray footer = moravel::MissingTargaFooter(bytes);
    Check(footer.isEmpty() || footer.size() == 26);

    const QByteArray icon = moravel::IconWithTrueSizes(bytes);
    Check(icon.isEmpty() || icon.size() == bytes.size());

    const moravel::TTiffLayout layout = moravel::PeekTiffLayout(view);
    Check(layout.orientation >= 1 && layout.orientation <= 8);

    if (view.Matches(0, "P1", 2)) {
        try {
            const moravel::TDecodedPicture picture = moravel::DecodePlainPbm(view);
            CheckPicture(picture);
            // Each pixel is a digit of the file.
            Check(std::int64_t(picture.image.width()) * picture.image.height() <=
                  std::int64_t(size));
        } catch (const moravel::EInvalidGraphic&) {
        }
    }

    try {
        if (const auto picture = moravel::DecodeBmp16(view)) {
            CheckPicture(*picture);
            // Two bytes a pixel, all of them in the file.
            Check(std::int64_t(picture->image.width()) * picture->image.height() * 2 <=
                  std::int64_t(size));
        }
    } catch (const moravel::EInvalidGraphic&) {
    }

    // What the decoder table's claim checks let through is far larger than
    // a fuzzer's memory; pictures of up to 4 megapixels keep the runs quick.
    const auto claimed = moravel::PeekClaimedSize("png", view);
    if (claimed && claimed->width <= 65'535 && claimed->height <= 65'535 &&
        claimed->width * claimed->height <= 4'000'000) {
        try {
            if (const auto picture = moravel::DecodePngDirect(data, size)) {
                const QImage& image = picture->image;
                Check(!image.isNull() && (image.format() == QImage::Format_RGB32 ||
                                          image.format() == QImage::Format_ARGB32_Premultiplied));
                Check(image.width() == claimed->width && image.height() == claimed->height);
            }
        } catch (const moravel::EInvalidGraphic&) {
        } catch (const std::bad_alloc&) {
        }
    }
    return 0;
}
