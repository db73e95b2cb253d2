// The colour manager on arbitrary bytes: as an embedded ICC profile (what
// lcms2 parses for every tagged picture), as JPEG data to find APP2 profile
// chunks in, as PNG data to find an iCCP chunk in, and as a display profile.
// A profile that parses is used on a small picture of every pixel layout.
// The bytes are also read for the marks of an HDR picture (a PNG's cICP,
// cLLi and mDCv chunks, an ICC profile's cicp tag), and their first bytes
// taken as primaries and light levels a file might claim; each signal
// tone-maps a small picture of 8 and of 16 bits a channel.
#include "common/HdrTags.h"
#include "common/ToneMapping.h"
#include "imaging/ColorManagement.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

void ToneMapSamples(const moravel::hdr::THdrSignal& signal)
{
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA64}) {
        const QImage mapped =
            moravel::ToneMapToSrgb(Sample(format).convertToFormat(format), signal);
        if (mapped.size() != QSize(16, 4))
            __builtin_trap();
    }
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

    for (const moravel::hdr::THdrSignal& signal :
         {moravel::hdr::PngHdrSignal(data, size), moravel::hdr::IccHdrSignal(data, size)})
        if (signal.IsHdr())
            ToneMapSamples(signal);
    // Ten doubles from the front: what a colour box's primaries and a
    // file's light levels may say, NaN and infinities included.
    if (size >= 1 + 10 * sizeof(double)) {
        moravel::hdr::THdrSignal claimed;
        claimed.transfer =
            data[0] & 1 ? moravel::hdr::ETransfer::kPq : moravel::hdr::ETransfer::kHlg;
        claimed.fullRange = (data[0] & 2) != 0;
        double v[10];
        std::memcpy(v, data + 1, sizeof v);
        claimed.primaries = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        claimed.maxContentNits = v[8];
        claimed.masteringPeakNits = v[9];
        ToneMapSamples(claimed);
    }

    // The bytes as the display's profile, and an untagged picture shown on it.
    const moravel::TColorManager display(bytes);
    QImage image = Sample(QImage::Format_RGB32);
    display.Convert(image, {});
    return 0;
}
