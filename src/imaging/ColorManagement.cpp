#include "imaging/ColorManagement.h"

#include "common/HdrTags.h"
#include "common/Matrix3.h"
#include "imaging/PictureCodecs.h"

#include <QColorSpace>
#include <QGuiApplication>
#include <QSysInfo>
#include <QtGui/qguiapplication_platform.h>

#include <lcms2.h>
#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace moravel {

namespace {

// Memory order of Format_RGB32 / ARGB32 words (0xAARRGGBB native).
constexpr bool kLittle = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
constexpr cmsUInt32Number kPixelType = kLittle ? TYPE_BGRA_8 : TYPE_ARGB_8;
// The CMYK bytes libjpeg-turbo writes for an Adobe file: C M Y K, inverted.
constexpr cmsUInt32Number kInvertedCmykType =
    COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) | FLAVOR_SH(1);

// No cache: transforms are shared between threads, and lcms2's one-pixel
// cache would be written by all of them. The precomputed table is what
// makes a transform a look-up per pixel.
constexpr cmsUInt32Number kTransformFlags = cmsFLAGS_NOCACHE | cmsFLAGS_HIGHRESPRECALC;

// A profile larger than this is not a picture's; it is refused unparsed.
constexpr qsizetype kMaxProfileBytes = 64 << 20;
// Transforms kept; a folder of pictures seldom holds more than a few.
constexpr std::size_t kMaxCachedTransforms = 16;

enum class EKind : char { kRgb = 'r', kInvertedCmyk = 'c' };

// The colour-space field of a profile's header. lcms2 hands it back as its
// enum, but it is the file's four bytes, any of 2^32 values: held as a
// number, since an enum object outside its enumerators' range is undefined.
std::uint32_t ColorSpaceOf(cmsHPROFILE profile)
{
    return static_cast<std::uint32_t>(cmsGetColorSpace(profile));
}

// lcms2 reports a broken profile through its error handler as well as by
// failing; the failure is what is acted on.
void QuietErrors(cmsContext, cmsUInt32Number, const char*)
{
}

struct TProfile {
    explicit TProfile(cmsHPROFILE handle) : Handle(handle) {}
    ~TProfile()
    {
        if (Handle)
            cmsCloseProfile(Handle);
    }
    TProfile(const TProfile&) = delete;
    TProfile& operator=(const TProfile&) = delete;
    cmsHPROFILE Handle;
};

cmsHPROFILE OpenProfile(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxProfileBytes)
        return nullptr;
    return cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
}

// RGB to RGB between two matrix-shaper profiles (nearly every profile a
// picture carries, and a display's): three curve look-ups, a 3 x 3 matrix and
// three more look-ups a pixel. lcms2's own 8-bit path for these costs 25 to
// 30 ns a pixel on a desktop core, most of a 24-megapixel decode again; this
// costs a few. The tables come from lcms2's reading of the profiles.
// Linear light in 65536 steps: fine enough that a pure gamma curve, steepest
// at black, puts the first step within 1.3 levels.
constexpr int kEncodeSteps = 65536;

struct TMatrixShaper {
    // For each input channel and level, its share of the three output
    // channels in linear light, in steps of 1 / (kEncodeSteps - 1), biased
    // to stay positive and packed 21 bits apart: the three shares of a pixel
    // add up in one 64-bit sum without carrying into each other.
    static constexpr int kField = 21;
    static constexpr std::uint64_t kFieldMask = (std::uint64_t(1) << kField) - 1;
    std::array<std::array<std::uint64_t, 256>, 3> Shares{};
    // Display's linear light to levels, indexed by a biased field as it
    // stands: every sum the shares can make has its entry, clipped already.
    std::array<std::vector<std::uint8_t>, 3> Encode;

    int Level(std::size_t channel, std::uint64_t field) const
    {
        return Encode[channel][std::size_t(field)];
    }

    // In place; alpha stays.
    void Apply(QRgb* pixels, int count) const
    {
        for (int i = 0; i < count; ++i) {
            const QRgb p = pixels[i];
            const std::uint64_t sum =
                Shares[0][qRed(p)] + Shares[1][qGreen(p)] + Shares[2][qBlue(p)];
            pixels[i] = (p & 0xFF000000u) | QRgb(Level(0, sum & kFieldMask)) << 16 |
                        QRgb(Level(1, (sum >> kField) & kFieldMask)) << 8 |
                        QRgb(Level(2, sum >> (2 * kField)));
        }
    }
};

using TMatrix = std::array<double, 9>;  // row major

// The colorants of a matrix-shaper profile as the matrix from its linear
// RGB to the connection space's XYZ.
bool Colorants(cmsHPROFILE profile, TMatrix& m)
{
    const cmsTagSignature tags[3] = {
        cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!xyz)
            return false;
        m[std::size_t(c)] = xyz->X;
        m[std::size_t(3 + c)] = xyz->Y;
        m[std::size_t(6 + c)] = xyz->Z;
    }
    return true;
}

bool Invert(const TMatrix& a, TMatrix& inverse)
{
    if (std::abs(Determinant3(a)) < 1e-9)
        return false;
    inverse = Inverse3(a);
    return std::all_of(inverse.begin(), inverse.end(), [](double v) { return std::isfinite(v); });
}

std::unique_ptr<TMatrixShaper> MakeMatrixShaper(cmsHPROFILE source, cmsHPROFILE display)
{
    if (!cmsIsMatrixShaper(source) || !cmsIsMatrixShaper(display))
        return nullptr;
    TMatrix in{}, out{}, outInverse{};
    if (!Colorants(source, in) || !Colorants(display, out) || !Invert(out, outInverse))
        return nullptr;
    std::array<double, 9> matrix{};  // picture's linear RGB to the display's
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += outInverse[std::size_t(row * 3 + k)] * in[std::size_t(k * 3 + col)];
            if (!std::isfinite(sum) || std::abs(sum) > 8)
                return nullptr;
            matrix[std::size_t(row * 3 + col)] = sum;
        }
    auto shaper = std::make_unique<TMatrixShaper>();
    std::array<std::array<float, 256>, 3> linear{};
    std::array<std::vector<std::uint8_t>, 3> encode;
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (std::size_t c = 0; c < 3; ++c) {
        const auto* input = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
        const auto* output = static_cast<const cmsToneCurve*>(cmsReadTag(display, curves[c]));
        if (!input || !output)
            return nullptr;
        for (int v = 0; v < 256; ++v) {
            // A curve from a file may give anything, not a number too.
            const float value = cmsEvalToneCurveFloat(input, float(v) / 255.0f);
            linear[c][std::size_t(v)] = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
        }
        cmsToneCurve* reversed = cmsReverseToneCurve(output);
        if (!reversed)
            return nullptr;
        encode[c].resize(kEncodeSteps);
        for (int i = 0; i < kEncodeSteps; ++i) {
            float level =
                cmsEvalToneCurveFloat(reversed, float(i) / float(kEncodeSteps - 1)) * 255.0f;
            if (!std::isfinite(level))
                level = 0;
            encode[c][std::size_t(i)] = std::uint8_t(std::clamp(int(std::lround(level)), 0, 255));
        }
        cmsFreeToneCurve(reversed);
    }
    // Each share is biased by the most its matrix entry can take away, so
    // no field goes below 0; a field's biases together are its 0.
    constexpr double kScale = kEncodeSteps - 1;
    std::array<std::array<std::array<std::int64_t, 256>, 3>, 3> shares{};  // [from][to][level]
    std::array<std::int64_t, 3> zero{}, top{};
    for (std::size_t from = 0; from < 3; ++from)
        for (std::size_t to = 0; to < 3; ++to) {
            std::int64_t low = 0, high = 0;
            for (std::size_t v = 0; v < 256; ++v) {
                const auto share =
                    std::int64_t(std::lround(matrix[to * 3 + from] * linear[from][v] * kScale));
                shares[from][to][v] = share;
                low = std::min(low, share);
                high = std::max(high, share);
            }
            for (std::int64_t& share : shares[from][to])
                share -= low;
            zero[to] -= low;
            top[to] += high - low;
        }
    for (std::size_t to = 0; to < 3; ++to) {
        // Wider than 21 bits (a matrix of wide swings): lcms2 does it.
        if (top[to] >= (std::int64_t(1) << TMatrixShaper::kField))
            return nullptr;
        shaper->Encode[to].resize(std::size_t(top[to] + 1));
        for (std::int64_t field = 0; field <= top[to]; ++field)
            shaper->Encode[to][std::size_t(field)] = encode[to][std::size_t(
                std::clamp<std::int64_t>(field - zero[to], 0, kEncodeSteps - 1))];
    }
    for (std::size_t from = 0; from < 3; ++from)
        for (std::size_t v = 0; v < 256; ++v) {
            std::uint64_t packed = 0;
            for (std::size_t to = 0; to < 3; ++to)
                packed |= std::uint64_t(shares[from][to][v]) << (to * TMatrixShaper::kField);
            shaper->Shares[from][v] = packed;
        }
    return shaper;
}

// What a picture profile turns into: nothing to do, a transform, or (for grey
// profiles) a table of the 256 grey levels.
struct TTransform {
    ~TTransform()
    {
        if (Handle)
            cmsDeleteTransform(Handle);
    }
    bool Usable = false;  // false: the pixels stay as they are
    cmsHTRANSFORM Handle = nullptr;
    std::unique_ptr<TMatrixShaper> Shaper;  // in place of Handle for RGB matrix-shapers
    bool Grey = false;
    std::array<QRgb, 256> GreyLevels{};

    // RGB pixels (alpha kept) through Shaper or Handle, in place.
    void Run(QRgb* pixels, int count) const
    {
        if (Shaper)
            Shaper->Apply(pixels, count);
        else
            cmsDoTransform(Handle, pixels, pixels, cmsUInt32Number(count));
    }
};

// Runs `work(firstRow, endRow)` over the rows of a picture, on the cores
// there are when the picture is large enough to be worth a thread.
template <typename TWork>
void OverRows(int height, std::int64_t pixels, TWork work)
{
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    const unsigned parts = pixels < (1 << 18) ? 1u : cores;
    if (parts <= 1 || height < int(parts)) {
        work(0, height);
        return;
    }
    std::vector<std::thread> helpers;
    const int step = (height + int(parts) - 1) / int(parts);
    for (unsigned i = 1; i < parts; ++i) {
        const int first = int(i) * step;
        const int end = std::min(height, first + step);
        if (first < end)
            helpers.emplace_back([=] { work(first, end); });
    }
    work(0, std::min(height, step));
    for (std::thread& t : helpers)
        t.join();
}

bool AllOpaque(QImage::Format format)
{
    return format == QImage::Format_RGB32;
}

}  // namespace

struct TColorManager::TState {
    cmsContext Context = nullptr;
    cmsHPROFILE Display = nullptr;
    bool DisplayIsSrgb = true;
    QByteArray DisplayBytes;
    QColorSpace DisplaySpace;
    mutable std::mutex Mutex;
    mutable std::map<QByteArray, std::shared_ptr<const TTransform>> Cache;

    std::shared_ptr<const TTransform> Find(EKind kind, const QByteArray& profile) const;
    std::shared_ptr<TTransform> Build(EKind kind, const QByteArray& profile) const;
};

TColorManager::TColorManager(const QByteArray& displayProfile) : fState(std::make_unique<TState>())
{
    fState->Context = cmsCreateContext(nullptr, nullptr);
    cmsSetLogErrorHandlerTHR(fState->Context, QuietErrors);
    if (cmsHPROFILE display = OpenProfile(displayProfile)) {
        if (ColorSpaceOf(display) == cmsSigRgbData) {
            fState->Display = display;
            fState->DisplayIsSrgb = false;
            fState->DisplayBytes = displayProfile;
            fState->DisplaySpace = QColorSpace::fromIccProfile(displayProfile);
        } else {
            cmsCloseProfile(display);
        }
    }
    if (!fState->Display) {
        fState->Display = cmsCreate_sRGBProfileTHR(fState->Context);
        fState->DisplaySpace = QColorSpace(QColorSpace::SRgb);
    }
}

TColorManager::~TColorManager()
{
    fState->Cache.clear();
    if (fState->Display)
        cmsCloseProfile(fState->Display);
    cmsDeleteContext(fState->Context);
}

TColorManager& TColorManager::Instance()
{
    static TColorManager manager(ReadX11DisplayProfile());
    return manager;
}

bool TColorManager::DisplayIsSrgb() const
{
    return fState->DisplayIsSrgb;
}

QByteArray TColorManager::DisplayProfile() const
{
    return fState->DisplayBytes;
}

std::shared_ptr<TTransform> TColorManager::TState::Build(EKind kind,
                                                         const QByteArray& profile) const
{
    auto result = std::make_shared<TTransform>();
    const TProfile source(profile.isEmpty()
                              ? cmsCreate_sRGBProfileTHR(Context)
                              : cmsOpenProfileFromMemTHR(
                                    Context, profile.constData(), cmsUInt32Number(profile.size())));
    if (!source.Handle)
        return result;
    const std::uint32_t space = ColorSpaceOf(source.Handle);
    if (kind == EKind::kInvertedCmyk) {
        if (space != cmsSigCmykData)
            return result;
        result->Handle = cmsCreateTransformTHR(Context,
                                               source.Handle,
                                               kInvertedCmykType,
                                               Display,
                                               kPixelType,
                                               INTENT_PERCEPTUAL,
                                               kTransformFlags);
        result->Usable = result->Handle != nullptr;
        return result;
    }
    if (space == cmsSigGrayData) {
        cmsHTRANSFORM grey = cmsCreateTransformTHR(
            Context, source.Handle, TYPE_GRAY_8, Display, kPixelType, INTENT_PERCEPTUAL, 0);
        if (!grey)
            return result;
        std::array<std::uint8_t, 256> levels{};
        for (int i = 0; i < 256; ++i)
            levels[std::size_t(i)] = std::uint8_t(i);
        cmsDoTransform(grey, levels.data(), result->GreyLevels.data(), 256);
        cmsDeleteTransform(grey);
        for (QRgb& level : result->GreyLevels)
            level |= 0xFF000000u;
        result->Grey = true;
        result->Usable = true;
        return result;
    }
    if (space != cmsSigRgbData)
        return result;
    // Made by lcms2 all the same: it checks the profile through, and a
    // profile it refuses is refused here too.
    result->Handle = cmsCreateTransformTHR(Context,
                                           source.Handle,
                                           kPixelType,
                                           Display,
                                           kPixelType,
                                           INTENT_PERCEPTUAL,
                                           kTransformFlags);
    if (!result->Handle)
        return result;
    result->Shaper = MakeMatrixShaper(source.Handle, Display);
    // A profile that says what the display is (an sRGB picture on an sRGB
    // display, most of them) changes no level by more than rounding: leave
    // such pictures alone rather than spend a pass over their pixels.
    constexpr int kSteps = 18;
    std::vector<QRgb> probe;
    probe.reserve(kSteps * kSteps * kSteps);
    for (int r = 0; r < kSteps; ++r)
        for (int g = 0; g < kSteps; ++g)
            for (int b = 0; b < kSteps; ++b)
                probe.push_back(qRgb(r * 15, g * 15, b * 15));
    std::vector<QRgb> converted = probe;
    result->Run(converted.data(), int(converted.size()));
    const bool identity =
        std::equal(probe.begin(), probe.end(), converted.begin(), [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
                   std::abs(qBlue(a) - qBlue(b)) <= 1;
        });
    if (identity) {
        cmsDeleteTransform(result->Handle);
        result->Handle = nullptr;
        result->Shaper.reset();
        return result;
    }
    result->Usable = true;
    return result;
}

std::shared_ptr<const TTransform> TColorManager::TState::Find(EKind kind,
                                                              const QByteArray& profile) const
{
    if (profile.size() > kMaxProfileBytes)
        return nullptr;
    QByteArray key;
    key.reserve(profile.size() + 1);
    key.append(char(kind)).append(profile);
    {
        const std::lock_guard lock(Mutex);
        if (auto found = Cache.find(key); found != Cache.end())
            return found->second;
    }
    // Built outside the lock: two threads may build the same one, and one
    // of them is kept.
    std::shared_ptr<const TTransform> built = Build(kind, profile);
    const std::lock_guard lock(Mutex);
    if (Cache.size() >= kMaxCachedTransforms)
        Cache.clear();
    return Cache.emplace(std::move(key), std::move(built)).first->second;
}

bool TColorManager::Convert(QImage& image, const QByteArray& iccProfile) const
{
    const QImage::Format format = image.format();
    if (image.isNull() || (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
                           format != QImage::Format_ARGB32_Premultiplied))
        return false;
    // Untagged pictures are sRGB: nothing to do on an sRGB display.
    if (iccProfile.isEmpty() && fState->DisplayIsSrgb)
        return false;
    if (iccProfile == fState->DisplayBytes)
        return false;
    const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
    const auto transform = fState->Find(EKind::kRgb, iccProfile);
    if (!transform || !transform->Usable)
        return false;
    const int width = image.width();
    uchar* bits = image.bits();  // detaches
    const qsizetype stride = image.bytesPerLine();
    const std::int64_t pixels = std::int64_t(width) * image.height();
    if (transform->Grey) {
        const auto& levels = transform->GreyLevels;
        OverRows(image.height(), pixels, [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
                for (int x = 0; x < width; ++x) {
                    const QRgb p = row[x];
                    const int alpha = qAlpha(p);
                    if (alpha == 255 || AllOpaque(format)) {
                        row[x] = levels[std::size_t(qGreen(p))];
                    } else if (!premultiplied) {
                        row[x] = (levels[std::size_t(qGreen(p))] & 0xFFFFFFu) | (QRgb(alpha) << 24);
                    } else if (alpha != 0) {
                        const QRgb plain = qUnpremultiply(p);
                        row[x] = qPremultiply((levels[std::size_t(qGreen(plain))] & 0xFFFFFFu) |
                                              (QRgb(alpha) << 24));
                    }
                }
            }
        });
    } else if (premultiplied) {
        // lcms2 2.14's own premultiplied formats lose translucent pixels in
        // its optimised paths: the colours are divided out here, a row at a
        // time, and multiplied back.
        OverRows(image.height(), pixels, [&](int first, int end) {
            std::vector<QRgb> plain(std::size_t(width), 0);
            for (int y = first; y < end; ++y) {
                auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
                for (int x = 0; x < width; ++x)
                    plain[std::size_t(x)] = qUnpremultiply(row[x]);
                transform->Run(plain.data(), width);
                for (int x = 0; x < width; ++x)
                    row[x] = qAlpha(row[x]) == 255 ? plain[std::size_t(x)]
                                                   : qPremultiply(plain[std::size_t(x)]);
            }
        });
    } else {
        // In place: lcms2 reads each pixel before writing it, and leaves the
        // alpha byte where it is.
        OverRows(image.height(), pixels, [&](int first, int end) {
            if (transform->Shaper) {
                for (int y = first; y < end; ++y)
                    transform->Shaper->Apply(reinterpret_cast<QRgb*>(bits + y * stride), width);
                return;
            }
            uchar* start = bits + first * stride;
            cmsDoTransformLineStride(transform->Handle,
                                     start,
                                     start,
                                     cmsUInt32Number(width),
                                     cmsUInt32Number(end - first),
                                     cmsUInt32Number(stride),
                                     cmsUInt32Number(stride),
                                     0,
                                     0);
        });
    }
    image.setColorSpace(fState->DisplaySpace);
    return true;
}

bool TColorManager::ConvertInvertedCmyk(QImage& image, const QByteArray& iccProfile) const
{
    if (image.isNull() || image.format() != QImage::Format_RGB32 || iccProfile.isEmpty())
        return false;
    const auto transform = fState->Find(EKind::kInvertedCmyk, iccProfile);
    if (!transform || !transform->Usable)
        return false;
    const int width = image.width();
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    OverRows(image.height(), std::int64_t(width) * image.height(), [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uchar* row = bits + y * stride;
            cmsDoTransform(transform->Handle, row, row, cmsUInt32Number(width));
            // The output leaves the fourth byte (K) where it was.
            auto* words = reinterpret_cast<QRgb*>(row);
            for (int x = 0; x < width; ++x)
                words[x] |= 0xFF000000u;
        }
    });
    image.setColorSpace(fState->DisplaySpace);
    return true;
}

void TColorManager::ToDisplay(TDecodedPicture& picture) const
{
    if (!picture.iccProfile.isEmpty()) {
        const hdr::THdrSignal signal = hdr::IccHdrSignal(
            reinterpret_cast<const unsigned char*>(picture.iccProfile.constData()),
            std::size_t(picture.iccProfile.size()));
        if (signal.IsHdr() && !picture.image.isNull()) {
            picture.image = ToneMapToSrgb(picture.image, signal);
            picture.iccProfile.clear();
        }
    }
    Convert(picture.image, picture.iccProfile);
    picture.iccProfile.clear();
}

QImage ToneMapToSrgb(const QImage& image, const hdr::THdrSignal& signal)
{
    const bool wide = image.depth() == 64 || image.format() == QImage::Format_Grayscale16;
    const bool alpha = image.hasAlphaChannel();
    // Straight alpha, red first in memory: what the mapper reads.
    const QImage source =
        image.convertToFormat(wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    if (source.isNull())
        throw std::bad_alloc();
    const int width = source.width();
    QImage out(
        width, source.height(), alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull())
        throw std::bad_alloc();
    const hdr::TToneMapper mapper(signal, wide ? 16 : 8);
    const int channels = alpha ? 4 : 3;
    OverRows(source.height(), std::int64_t(width) * source.height(), [&](int first, int end) {
        std::vector<std::uint16_t> codes(std::size_t(width) * std::size_t(channels));
        for (int y = first; y < end; ++y) {
            const uchar* row = source.constScanLine(y);
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c) {
                    std::uint16_t v;
                    if (wide)
                        std::memcpy(&v, row + (std::size_t(x) * 4 + std::size_t(c)) * 2, 2);
                    else
                        v = row[std::size_t(x) * 4 + std::size_t(c)];
                    codes[std::size_t(x) * std::size_t(channels) + std::size_t(c)] = v;
                }
            mapper.MapRow(codes.data(),
                          channels,
                          reinterpret_cast<std::uint32_t*>(out.scanLine(y)),
                          std::size_t(width));
        }
    });
    return out;
}

QByteArray JpegIccProfile(const unsigned char* data, std::size_t size)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return {};
    constexpr char kSignature[] = "ICC_PROFILE";                    // with its NUL, 12 bytes
    constexpr std::size_t kHeader = sizeof kSignature + 2;          // + sequence number and count
    std::array<std::pair<std::size_t, std::size_t>, 256> chunks{};  // offset, length by number
    unsigned count = 0;
    std::size_t total = 0;
    std::size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return {};  // not at a marker: the header is damaged
        const unsigned char marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // image data or the end: no more headers
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t length = std::size_t(data[pos + 2]) << 8 | data[pos + 3];
        if (length < 2 || length > size - pos - 2)
            break;
        const unsigned char* payload = data + pos + 4;
        const std::size_t payloadSize = length - 2;
        if (marker == 0xE2 && payloadSize > kHeader &&
            std::memcmp(payload, kSignature, sizeof kSignature) == 0) {
            const unsigned number = payload[sizeof kSignature];
            const unsigned of = payload[sizeof kSignature + 1];
            if (number == 0 || number > of || (count != 0 && of != count) ||
                chunks[number].second != 0)
                return {};
            count = of;
            chunks[number] = {pos + 4 + kHeader, payloadSize - kHeader};
            total += payloadSize - kHeader;
        }
        pos += 2 + length;
    }
    if (count == 0)
        return {};
    QByteArray profile;
    profile.reserve(qsizetype(total));
    for (unsigned i = 1; i <= count; ++i) {
        if (chunks[i].second == 0)
            return {};  // a chunk is missing
        profile.append(reinterpret_cast<const char*>(data + chunks[i].first),
                       qsizetype(chunks[i].second));
    }
    return profile;
}

bool PngHasIccProfile(const unsigned char* data, std::size_t size)
{
    constexpr std::size_t kSignature = 8;
    std::size_t pos = kSignature;
    while (data && pos + 8 <= size) {
        const std::size_t length = std::size_t(data[pos]) << 24 | std::size_t(data[pos + 1]) << 16 |
                                   std::size_t(data[pos + 2]) << 8 | data[pos + 3];
        const unsigned char* type = data + pos + 4;
        if (std::memcmp(type, "iCCP", 4) == 0)
            return true;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return false;
        if (length > size - pos - 8)
            return false;
        pos += 12 + length;  // length, type, data, CRC
    }
    return false;
}

QByteArray ReadX11DisplayProfile()
{
#if QT_CONFIG(xcb)
    // A program with a plain QCoreApplication (the tests) has no display.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    static constexpr char kName[] = "_ICC_PROFILE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr);
    if (!atom)
        return {};
    const xcb_atom_t name = atom->atom;
    std::free(atom);
    if (name == XCB_ATOM_NONE)
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return {};
    // The length is counted in 32-bit units.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection,
                                                0,
                                                screen->root,
                                                name,
                                                XCB_GET_PROPERTY_TYPE_ANY,
                                                0,
                                                std::uint32_t(kMaxProfileBytes / 4)),
                               nullptr);
    if (!reply)
        return {};
    QByteArray profile;
    if (reply->format == 8) {
        const int length = xcb_get_property_value_length(reply);
        if (length > 0)
            profile = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
    }
    std::free(reply);
    return profile;
#else
    return {};
#endif
}

}  // namespace moravel
