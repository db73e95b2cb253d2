// The colour manager on arbitrary bytes: as an embedded ICC profile (what
// lcms2 parses for every tagged picture), as JPEG data to find APP2 profile
// chunks in, as PNG data to find an iCCP chunk in, and as a display profile.
// A profile that parses is used on a small picture of every pixel layout.
#include "imaging/ColorManagement.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>

namespace {

QImage Sample(QImage::Format format)
{
    QImage image(16, 4, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 16, y * 64, 255 - x * 16, (x * 37 + y) & 0xFF));
    if (format == QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(format);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const moravel::TColorManager srgbDisplay;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    const QByteArray fromJpeg = moravel::JpegIccProfile(data, size);
    (void)moravel::PngHasIccProfile(data, size);

    for (const QByteArray& profile : {bytes, fromJpeg}) {
        if (profile.isEmpty())
            continue;
        for (QImage::Format format :
             {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
            QImage image = Sample(format);
            srgbDisplay.Convert(image, profile);
            if (image.size() != QSize(16, 4) || image.format() != format)
                __builtin_trap();  // converting never changes the picture's shape
        }
        QImage cmyk = Sample(QImage::Format_RGB32);
        srgbDisplay.ConvertInvertedCmyk(cmyk, profile);
    }

    // The bytes as the display's profile, and an untagged picture shown on it.
    const moravel::TColorManager display(bytes);
    QImage image = Sample(QImage::Format_RGB32);
    display.Convert(image, {});
    return 0;
}
