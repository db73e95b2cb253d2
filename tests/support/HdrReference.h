#pragma once
// HDR to SDR written out plainly from the standards' equations, in double
// precision, for the tests to hold the viewer's tables against:
//   SMPTE ST 2084 (PQ EOTF and its inverse), ITU-R BT.2100 (HLG inverse OETF
//   and OOTF, system gamma 1.2 at 1000 cd/m²), ITU-R BT.2408 (SDR white at
//   203 cd/m²), ITU-R BT.2390 (EETF, on the largest component in the PQ
//   domain), ITU-R BT.2087 (the BT.2020 to BT.709 matrix, as it prints it),
//   IEC 61966-2-1 (sRGB's curve).
// Out-of-gamut colours are moved towards their luminance until they fit.
#include <algorithm>
#include <cmath>

namespace moravel::reference {

inline double PqEotf(double e)  // signal to cd/m²
{
    const double m1 = 0.1593017578125, m2 = 78.84375;
    const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(e, 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

inline double PqInverse(double nits)
{
    const double m1 = 0.1593017578125, m2 = 78.84375;
    const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double y = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

inline double HlgInverseOetf(double e)
{
    const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// BT.2390 EETF, source black 0 and peak `lw`, target black 0 and peak 203.
inline double Eetf(double nits, double lw)
{
    const double target = 203;
    if (lw <= target)
        return std::min(nits, lw);
    const double lb = PqInverse(0), span = PqInverse(lw) - lb;
    const double e1 = std::min(1.0, (PqInverse(nits) - lb) / span);
    const double maxLum = (PqInverse(target) - lb) / span;
    const double ks = 1.5 * maxLum - 0.5;
    double e2 = e1;
    if (e1 >= ks) {
        const double t = (e1 - ks) / (1 - ks);
        e2 = (2 * t * t * t - 3 * t * t + 1) * ks + (t * t * t - 2 * t * t + t) * (1 - ks) +
             (-2 * t * t * t + 3 * t * t) * maxLum;
    }
    return PqEotf(e2 * span + lb);
}

inline double SrgbOetf(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

enum class ECurve { kPq, kHlg };

// Signal values (0 to 1) of a BT.2020 pixel to linear sRGB light, display
// white 1; `peak` is the source peak of a PQ picture.
inline void ToLinearSrgb(ECurve curve, const double e[3], double peak, double out[3])
{
    double light[3];  // cd/m² on the mastering display
    if (curve == ECurve::kPq) {
        for (int i = 0; i < 3; ++i)
            light[i] = std::min(PqEotf(e[i]), 10000.0);
    } else {
        peak = 1000;
        double scene[3];
        for (int i = 0; i < 3; ++i)
            scene[i] = HlgInverseOetf(e[i]);
        const double ys = 0.2627 * scene[0] + 0.6780 * scene[1] + 0.0593 * scene[2];
        for (int i = 0; i < 3; ++i)
            light[i] = 1000 * std::pow(ys, 0.2) * scene[i];
    }
    const double largest = std::max({light[0], light[1], light[2]});
    const double mapped = Eetf(std::min(largest, peak), peak) / 203;
    const double scale = largest > 0 ? mapped / largest : 0;
    double c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = light[i] * scale;
    const double m[9] = {
        1.6605, -0.5876, -0.0728, -0.1246, 1.1329, -0.0083, -0.0182, -0.1006, 1.1187};
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = m[i * 3] * c[0] + m[i * 3 + 1] * c[1] + m[i * 3 + 2] * c[2];
    const double y = 0.2627 * c[0] + 0.6780 * c[1] + 0.0593 * c[2];
    // The largest share of the way from the luminance to the colour that
    // keeps every component within 0 to 1.
    double keep = 1;
    for (double v : s) {
        if (v > 1)
            keep = std::min(keep, (1 - y) / (v - y));
        if (v < 0)
            keep = std::min(keep, y / (y - v));
    }
    for (int i = 0; i < 3; ++i)
        out[i] = y + (s[i] - y) * keep;
}

// The same as sRGB levels, rounded.
inline void ToSrgbLevels(ECurve curve, const double e[3], double peak, int out[3])
{
    double linear[3];
    ToLinearSrgb(curve, e, peak, linear);
    for (int i = 0; i < 3; ++i)
        out[i] = int(std::lround(255 * SrgbOetf(linear[i])));
}

}  // namespace moravel::reference
