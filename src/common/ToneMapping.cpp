/*
 * Maps HDR code values, PQ or HLG, to sRGB. The TToneMapper constructor does the costly curve work
 * once, filling tables and a matrix from the signal and bit depth. MapFloat then takes a pixel
 * through them in a fixed order: code to linear light, the HLG system gamma, the roll-off towards
 * SDR white, the change of primaries, and the pull back into gamut. MapLinear hands out that
 * linear result, while MapRow encodes it to 8 bits and packs it with alpha.
 */
#include "common/ToneMapping.h"

#include "common/Matrix3.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace moravel::hdr {

namespace {

// SMPTE ST 2084.
constexpr double kPqM1 = 2610.0 / 16384.0;
constexpr double kPqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kPqC1 = 3424.0 / 4096.0;
constexpr double kPqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPqC3 = 2392.0 / 4096.0 * 32.0;
constexpr double kPqPeakNits = 10000.0;

// Signal (0 to 1) to cd/m².
double PqToNits(double signal)
{
    // Clamped because a negative base with a fractional exponent would give NaN.
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / kPqM2);
    // The divisor stays positive, as p is at most 1 and kPqC2 exceeds kPqC3 by 21/128. At signal 1
    // numerator and divisor are both 21/128, which gives exactly 10000.
    return kPqPeakNits * std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1.0 / kPqM1);
}

// The inverse of PqToNits. Zero nits give a tiny positive signal, not 0, which is why RollOffNits
// subtracts a black level.
double NitsToPq(double nits)
{
    const double y = std::pow(std::clamp(nits / kPqPeakNits, 0.0, 1.0), kPqM1);
    return std::pow((kPqC1 + kPqC2 * y) / (1.0 + kPqC3 * y), kPqM2);
}

// ARIB STD-B67 / ITU-R BT.2100: the inverse of HLG's OETF, signal to scene
// light (0 to 1).
constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 1.0 - 4.0 * kHlgA;
const double kHlgC = 0.5 - kHlgA * std::log(4.0 * kHlgA);

double HlgToScene(double signal)
{
    const double e = std::clamp(signal, 0.0, 1.0);
    // The branches meet at 0.5: the square gives 0.25 / 3 = 1/12, and the exponential gives (4a +
    // 1 - 4a) / 12, the same.
    return e <= 0.5 ? e * e / 3.0 : (std::exp((e - kHlgC) / kHlgA) + kHlgB) / 12.0;
}

// BT.2390's EETF for a display whose peak is SDR white, black 0 on both
// sides: `nits` of a source whose peak is `peak` to the display's nits.
double RollOffNits(double nits, double peak)
{
    if (peak <= kSdrWhiteNits)
        return std::min(nits, peak);
    const double black = NitsToPq(0.0);
    const double range = NitsToPq(peak) - black;
    const double e1 = std::clamp((NitsToPq(nits) - black) / range, 0.0, 1.0);
    const double maxLum = (NitsToPq(kSdrWhiteNits) - black) / range;
    // The knee, as a fraction of the source's PQ range; below it light passes unchanged. A maxLum
    // of 0.8 puts it at 0.7. With the peak above SDR white, maxLum is below 1, so 1 - ks below
    // cannot be 0.
    const double ks = 1.5 * maxLum - 0.5;
    double e2 = e1;
    if (e1 >= ks) {
        // A Hermite curve from ks at t = 0, leaving with slope 1 so that the join is smooth, to
        // maxLum at t = 1, arriving flat.
        const double t = (e1 - ks) / (1.0 - ks);
        const double t2 = t * t;
        const double t3 = t2 * t;
        e2 =
            (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * maxLum;
    }
    return PqToNits(e2 * range + black);
}

double SrgbEncode(double linear)
{
    const double v = std::clamp(linear, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

using TMatrix = std::array<double, 9>;  // row major

// Applied to a column vector, the product does b first and then a.
TMatrix Multiply(const TMatrix& a, const TMatrix& b)
{
    TMatrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[std::size_t(r * 3 + c)] += a[std::size_t(r * 3 + k)] * b[std::size_t(k * 3 + c)];
    return m;
}

TMatrix Inverse(const TMatrix& a)
{
    return Inverse3(a);
}

// XYZ of a chromaticity at Y = 1; y must not be 0, which Plausible makes sure of for a picture's
// own primaries.
std::array<double, 3> XyzOf(double x, double y)
{
    return {x / y, 1.0, (1.0 - x - y) / y};
}

// Linear RGB to XYZ, white's Y 1.
TMatrix RgbToXyz(const TPrimaries& p)
{
    const auto r = XyzOf(p.rx, p.ry), g = XyzOf(p.gx, p.gy), b = XyzOf(p.bx, p.by);
    const TMatrix m{r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    const auto w = XyzOf(p.wx, p.wy);
    // Solves for the amount of each primary that makes RGB 1, 1, 1 come out as the white point.
    const TMatrix inv = Inverse(m);
    std::array<double, 3> s{};
    for (std::size_t i = 0; i < 3; ++i)
        s[i] = inv[i * 3] * w[0] + inv[i * 3 + 1] * w[1] + inv[i * 3 + 2] * w[2];
    TMatrix out{};
    // i % 3 is the column, so each primary's column gets its own amount. The middle row then holds
    // the luminance weights, which sum to 1.
    for (std::size_t i = 0; i < 9; ++i)
        out[i] = m[i] * s[i % 3];
    return out;
}

// Bradford adaptation from one white to another, in XYZ.
TMatrix Adaptation(const TPrimaries& from, const TPrimaries& to)
{
    constexpr TMatrix kBradford{
        0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    const auto cone = [&](const std::array<double, 3>& xyz) {
        std::array<double, 3> c{};
        for (std::size_t i = 0; i < 3; ++i)
            c[i] = kBradford[i * 3] * xyz[0] + kBradford[i * 3 + 1] * xyz[1] +
                   kBradford[i * 3 + 2] * xyz[2];
        return c;
    };
    const auto s = cone(XyzOf(from.wx, from.wy)), d = cone(XyzOf(to.wx, to.wy));
    // Scales each cone response by the ratio of the two whites, so the old white lands exactly on
    // the new one.
    const TMatrix scale{d[0] / s[0], 0, 0, 0, d[1] / s[1], 0, 0, 0, d[2] / s[2]};
    return Multiply(Inverse(kBradford), Multiply(scale, kBradford));
}

bool Plausible(const TPrimaries& p)
{
    const double v[8] = {p.rx, p.ry, p.gx, p.gy, p.bx, p.by, p.wx, p.wy};
    for (double c : v)
        if (!std::isfinite(c) || c < 0.0 || c > 1.0)
            return false;
    // No primary or white on the line y = 0, and a triangle of some area.
    const double area = (p.gx - p.rx) * (p.by - p.ry) - (p.bx - p.rx) * (p.gy - p.ry);
    // The area is twice the triangle's and signed, so its size is compared whatever way round the
    // primaries run. Without these limits the divisions by y or the matrix inverse could blow up.
    return p.ry > 0.001 && p.gy > 0.001 && p.by > 0.001 && p.wy > 0.001 && std::abs(area) > 1e-4;
}

constexpr int kRollOffSteps = 4096;
constexpr int kOotfSteps = 65536;
// The number of entries in the encode table, indexed 0 to 65535, where the two counts above are
// intervals and their tables have one entry more.
constexpr int kEncodeSteps = 65536;

// Linear interpolation in a table of steps + 1 entries over [0, 1].
float Interpolate(const std::vector<float>& table, float x)
{
    if (!(x > 0.0f))  // NaN too
        return table.front();
    if (x >= 1.0f)
        return table.back();
    const float at = x * float(table.size() - 1);
    // Capped so that table[i + 1] exists even if the product rounds up; the table needs at least
    // two entries.
    const auto i = std::min(std::size_t(at), table.size() - 2);
    const float f = at - float(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

// Tables that depend on nothing a picture says, made once.
const std::vector<float>& OotfTable()
{
    // Holds the gain, luminance to the power gamma - 1, rather than the curve itself, so that one
    // factor can multiply all three components.
    static const std::vector<float> table = [] {
        std::vector<float> t(kOotfSteps + 1);
        for (int i = 0; i <= kOotfSteps; ++i)
            t[std::size_t(i)] = float(std::pow(double(i) / kOotfSteps, kHlgSystemGamma - 1.0));
        return t;
    }();
    return table;
}

const std::vector<std::uint8_t>& EncodeTable()
{
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(kEncodeSteps);
        for (int i = 0; i < kEncodeSteps; ++i)
            t[std::size_t(i)] =
                std::uint8_t(std::lround(255.0 * SrgbEncode(double(i) / (kEncodeSteps - 1))));
        return t;
    }();
    return table;
}

}  // namespace

TPrimaries PrimariesOfCode(int code)
{
    switch (code) {
    case 1:
        return kBt709Primaries;
    case 11:  // DCI-P3, its own white
        return {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351};
    case 12:  // Display P3
        return {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};
    // Code 9 is BT.2020 itself; unspecified and unknown codes land here too.
    default:
        return kBt2020Primaries;
    }
}

// HLG has a fixed nominal peak, so metadata is ignored for it. Otherwise the content level goes
// before the mastering peak: 0 and 4000 give 4000, while a content level of 20000 is held to
// 10000.
double SourcePeakNits(const THdrSignal& signal)
{
    if (signal.transfer == ETransfer::kHlg)
        return kHlgPeakNits;
    // What a file says is held to what PQ can code; nonsense is not told.
    for (double told : {signal.maxContentNits, signal.masteringPeakNits})
        if (std::isfinite(told) && told >= 1.0)
            return std::min(told, kPqPeakNits);
    return kPqDefaultPeakNits;
}

TToneMapper::TToneMapper(const THdrSignal& signal, int bits)
    : fTop((1u << std::clamp(bits, 1, 16)) - 1),
      fHlg(signal.transfer == ETransfer::kHlg),
      fOotf(OotfTable()),
      fEncode(EncodeTable())
{
    const double peak = SourcePeakNits(signal);
    const int depth = std::clamp(bits, 1, 16);
    fCodeToLinear.resize(std::size_t(fTop) + 1);
    for (unsigned code = 0; code <= fTop; ++code) {
        double e = double(code) / double(fTop);
        if (!signal.fullRange && depth >= 8) {  // video levels: 16 to 235 at 8 bits
            // At 10 bits the unit is 4, so codes 64 to 940 become 0 to 1. Codes outside that range
            // fall below 0 or above 1 and are clamped by the curve functions. Depths under 8 are
            // treated as full range.
            const double unit = double(1u << (depth - 8));
            e = (double(code) - 16.0 * unit) / (219.0 * unit);
        }
        // HLG entries are scene light, still lacking the system gamma. PQ entries are fractions of
        // the source peak and pass 1 for codes brighter than it, which the roll-off lookup holds
        // to its last entry.
        fCodeToLinear[code] = float(fHlg ? HlgToScene(e) : PqToNits(e) / peak);
    }

    const TPrimaries source = Plausible(signal.primaries) ? signal.primaries : kBt2020Primaries;
    const TMatrix toXyz = RgbToXyz(source);
    // The Y row of the matrix is the luminance weight of each source primary.
    for (std::size_t i = 0; i < 3; ++i)
        fLuma[i] = float(toXyz[3 + i]);
    TMatrix toSrgb = Inverse(RgbToXyz(kBt709Primaries));
    // Adapting is needed only where the whites differ, as with DCI-P3's own white.
    if (std::abs(source.wx - kBt709Primaries.wx) > 1e-4 ||
        std::abs(source.wy - kBt709Primaries.wy) > 1e-4)
        toSrgb = Multiply(toSrgb, Adaptation(source, kBt709Primaries));
    // The source matrix goes in last, on the right, because it has to act on the pixel first.
    toSrgb = Multiply(toSrgb, toXyz);
    for (std::size_t i = 0; i < 9; ++i)
        fToSrgb[i] = float(toSrgb[i]);

    // Indexed by fraction of the source peak, with results in units of SDR white. With a peak of
    // 1000, entry 1024 answers for 250 nits.
    fRollOff.resize(kRollOffSteps + 1);
    for (int i = 0; i <= kRollOffSteps; ++i)
        fRollOff[std::size_t(i)] =
            float(RollOffNits(peak * i / kRollOffSteps, peak) / kSdrWhiteNits);
}

namespace {

struct TRgb {
    float r, g, b;
};

}  // namespace

void TToneMapper::MapFloat(unsigned r, unsigned g, unsigned b, float rgb[3]) const
{
    // Codes above the bit depth's top are held to it, so no input reads past the table.
    const auto at = [&](unsigned code) { return fCodeToLinear[std::min(code, fTop)]; };
    TRgb c{at(r), at(g), at(b)};
    if (fHlg) {
        // The OOTF: display light in units of the nominal peak.
        const float ys = fLuma[0] * c.r + fLuma[1] * c.g + fLuma[2] * c.b;
        const float gain = Interpolate(fOotf, ys);
        c = {c.r * gain, c.g * gain, c.b * gain};
    }
    const float largest = std::max({c.r, c.g, c.b});
    // The largest component sets one scale for all three, which keeps their ratios and so the hue.
    // If 0.5 rolls off to 0.8, then 0.5, 0.25, 0 becomes 0.8, 0.4, 0. Black is tested first to
    // avoid dividing by 0.
    const float scale = largest > 0 ? Interpolate(fRollOff, largest) / largest : 0.0f;
    c = {c.r * scale, c.g * scale, c.b * scale};
    const float* m = fToSrgb;
    TRgb s{m[0] * c.r + m[1] * c.g + m[2] * c.b,
           m[3] * c.r + m[4] * c.g + m[5] * c.b,
           m[6] * c.r + m[7] * c.g + m[8] * c.b};
    // Out of sRGB: towards the colour's own luminance (the same in both
    // primaries, and within 0 to 1 as the largest component is), by the
    // least that brings every component in.
    const float y = std::clamp(fLuma[0] * c.r + fLuma[1] * c.g + fLuma[2] * c.b, 0.0f, 1.0f);
    // The share of the distance from grey that may stay. With y 0.4, a component of 1.2 allows 0.6
    // / 0.8 = 0.75 and one of -0.1 allows 0.8; the smaller, 0.75, brings them to 1.0 and 0.025. As
    // y lies within 0 to 1, neither divisor can be 0.
    float keep = 1.0f;
    for (float v : {s.r, s.g, s.b}) {
        if (v > 1.0f)
            keep = std::min(keep, (1.0f - y) / (v - y));
        else if (v < 0.0f)
            keep = std::min(keep, y / (y - v));
    }
    if (keep < 1.0f)
        s = {y + (s.r - y) * keep, y + (s.g - y) * keep, y + (s.b - y) * keep};
    rgb[0] = s.r;
    rgb[1] = s.g;
    rgb[2] = s.b;
}

void TToneMapper::MapLinear(unsigned r, unsigned g, unsigned b, double rgb[3]) const
{
    float mapped[3];
    MapFloat(r, g, b, mapped);
    for (int i = 0; i < 3; ++i)
        rgb[i] = mapped[i];
}

void TToneMapper::MapRow(const std::uint16_t* codes, int channels, std::uint32_t* out,
                         std::size_t count) const
{
    const auto level = [&](float v) {
        const float at = v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN to 0
        // Adding a half rounds to the nearest entry; at 1.0 the index is 65535, the last one.
        return std::uint32_t(fEncode[std::size_t(at * float(kEncodeSteps - 1) + 0.5f)]);
    };
    // Any channel count other than 4 is read as three values per pixel and comes out opaque.
    const std::size_t step = channels == 4 ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i, codes += step) {
        float rgb[3];
        MapFloat(codes[0], codes[1], codes[2], rgb);
        std::uint32_t r = level(rgb[0]), g = level(rgb[1]), b = level(rgb[2]);
        std::uint32_t a = 255;
        if (step == 4) {
            // Rounded scaling to 8 bits: code 512 of 1023 gives 128.
            a = std::uint32_t((std::min<unsigned>(codes[3], fTop) * 255u + fTop / 2) / fTop);
            if (a != 255) {
                // Colour is multiplied by alpha after the sRGB encoding, on the 8-bit values: 200
                // at alpha 128 becomes 100.
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
        }
        out[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

}  // namespace moravel::hdr
