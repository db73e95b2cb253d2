#include "imaging/TurboJpeg.h"

#include "exif/JpegWalk.h"
#include "imaging/ColorManagement.h"
#include "sys/Errors.h"

#include <new>
#include <string>

namespace moravel {

void InvertedCmykToRgb32(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        QRgb* out = reinterpret_cast<QRgb*>(p);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const unsigned c = p[0], m = p[1], yel = p[2], k = p[3];
            out[x] = qRgb(int(c * k / 255), int(m * k / 255), int(yel * k / 255));
        }
    }
}

namespace {

class TTurboHandle {
public:
    TTurboHandle() : fHandle(tjInitDecompress())
    {
        if (!fHandle)
            throw std::bad_alloc();
    }
    ~TTurboHandle() { tjDestroy(fHandle); }
    TTurboHandle(const TTurboHandle&) = delete;
    TTurboHandle& operator=(const TTurboHandle&) = delete;
    tjhandle Get() const { return fHandle; }
    std::string Error() const { return tjGetErrorStr2(fHandle); }

private:
    tjhandle fHandle;
};

}  // namespace

TDecodedPicture DecodeJpegPixels(const QByteArray& data)
{
    if (data.isEmpty())
        throw EInvalidGraphic("the file is empty, not a JPEG picture");
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    TTurboHandle handle;
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    // A warning (stray bytes before a marker, which every other viewer
    // passes over) leaves the header read; only an error means no picture.
    if (tjDecompressHeader3(
            handle.Get(), bytes, size, &width, &height, &subsampling, &colourSpace) != 0 &&
        (tjGetErrorCode(handle.Get()) != TJERR_WARNING || width <= 0 || height <= 0))
        throw EInvalidGraphic("not a JPEG picture (" + handle.Error() + ")");
    CheckPixelLimit(width, height);
    CheckClaimAgainstFile("jpeg", width, height, data);
    const TJpegMarkers markers = WalkJpegMarkers(TByteView(bytes, std::size_t(data.size())));

    TDecodedPicture result;
    result.exifOrientation = markers.orientation;
    result.iccProfile = JpegIccProfile(bytes, std::size_t(data.size()));
    result.image = AllocatePicture(width, height, QImage::Format_RGB32);
    const bool cmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
    // LIMITSCANS refuses progressive files built to take forever.
    const int rc = tjDecompress2(handle.Get(),
                                 bytes,
                                 size,
                                 result.image.bits(),
                                 width,
                                 int(result.image.bytesPerLine()),
                                 height,
                                 cmyk ? TJPF_CMYK : kTurboRgb32,
                                 TJFLAG_LIMITSCANS);
    if (rc != 0) {
        // A warning (a damaged or cut-off file) leaves the rows decoded so
        // far and grey below them; show that, as long as image data began.
        const bool warning = tjGetErrorCode(handle.Get()) == TJERR_WARNING;
        if (!warning || !markers.hasScanData)
            throw EInvalidGraphic("the JPEG data does not decode (" + handle.Error() + ")");
    }
    if (cmyk) {
        // Through the file's CMYK profile straight to the display's colours
        // when it has a usable one; else the plain formula, taken as sRGB.
        const TColorManager& colours = TColorManager::Instance();
        if (colours.ConvertInvertedCmyk(result.image, result.iccProfile)) {
            result.iccProfile = colours.DisplayProfile();
        } else {
            InvertedCmykToRgb32(result.image);
            result.iccProfile.clear();
        }
    }
    return result;
}

}  // namespace moravel
