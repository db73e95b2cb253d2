#pragma once
// HDR pictures (a PQ or HLG transfer) shown on an SDR display.
//
// The pixels' codes go to absolute light: PQ (SMPTE ST 2084) through its
// EOTF; HLG (ARIB STD-B67) through its inverse OETF and the OOTF of a
// 1000 cd/m² display (system gamma 1.2). SDR reference white, 203 cd/m²
// (ITU-R BT.2408), is the display's white. What is brighter than the display
// can show is rolled off by the EETF of ITU-R BT.2390 (a Hermite spline from
// its knee to the source's peak), applied to the largest of the three
// components in the PQ domain, the pixel's other components scaled with it
// so that its hue and saturation stay. The source peak is the file's
// content light level (MaxCLL), else its mastering display's peak, else
// 1000 cd/m²; HLG's is its nominal 1000 cd/m². The colours then go from the
// file's primaries (BT.2020 nearly always) to sRGB's; a colour outside sRGB
// is desaturated towards its own luminance just enough to fit, so its
// luminance and hue stay. Last, the sRGB curve, rounded to 8 bits; the
// display's own profile takes it from there as it takes any sRGB picture.
//
// Table driven: one table from code to linear light per picture, one for the
// roll-off over the largest component, one for sRGB's curve, and for HLG one
// for the OOTF's Ys^0.2.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace moravel::hdr {

enum class ETransfer : std::uint8_t { kSdr, kPq, kHlg };

// Transfer characteristics as ITU-T H.273 numbers them (nclx, cICP, the ICC
// cicp tag).
inline constexpr int kPqCode = 16;
inline constexpr int kHlgCode = 18;
constexpr ETransfer TransferOfCode(int code)
{
    return code == kPqCode ? ETransfer::kPq : code == kHlgCode ? ETransfer::kHlg : ETransfer::kSdr;
}

// CIE 1931 xy of the red, green and blue primaries and of the white point.
struct TPrimaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
};
inline constexpr TPrimaries kBt709Primaries{
    0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};
inline constexpr TPrimaries kBt2020Primaries{
    0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};

// The primaries H.273 numbers `code`; BT.2020's for codes it does not know or
// leaves unspecified, which is what HDR pictures use.
TPrimaries PrimariesOfCode(int code);

inline constexpr double kSdrWhiteNits = 203.0;
inline constexpr double kPqDefaultPeakNits = 1000.0;
inline constexpr double kHlgPeakNits = 1000.0;
inline constexpr double kHlgSystemGamma = 1.2;

// What a file says of its HDR pixels.
struct THdrSignal {
    ETransfer transfer = ETransfer::kSdr;
    TPrimaries primaries = kBt2020Primaries;
    bool fullRange = true;
    // cd/m² from the file's light level or mastering metadata; 0 when it
    // has none.
    double maxContentNits = 0;
    double masteringPeakNits = 0;

    bool IsHdr() const { return transfer != ETransfer::kSdr; }
};

// The source peak the roll-off starts from for `signal`.
double SourcePeakNits(const THdrSignal& signal);

class TToneMapper {
public:
    // For codes of `bits` bits (1 to 16), 0 to 2^bits - 1.
    TToneMapper(const THdrSignal& signal, int bits);

    // `count` pixels of `channels` (3: RGB, 4: RGBA with straight alpha,
    // alpha of the same depth) codes each to 0xAARRGGBB words, premultiplied
    // where alpha is below full. Codes above the depth's top count as the
    // top.
    void MapRow(const std::uint16_t* codes, int channels, std::uint32_t* out,
                std::size_t count) const;

    // One pixel's colour in linear sRGB light, display white 1, before the
    // sRGB curve: what MapRow rounds.
    void MapLinear(unsigned r, unsigned g, unsigned b, double rgb[3]) const;

private:
    void MapFloat(unsigned r, unsigned g, unsigned b, float rgb[3]) const;
    unsigned fTop;
    bool fHlg;
    std::vector<float> fCodeToLinear;  // source light, source peak 1 (HLG: scene light)
    float fLuma[3];                    // the source primaries' luminance
    float fToSrgb[9];
    std::vector<float> fRollOff;               // largest component (peak 1) to display light
    const std::vector<float>& fOotf;           // HLG: Ys^(gamma - 1) over Ys
    const std::vector<std::uint8_t>& fEncode;  // display light to sRGB levels
};

}  // namespace moravel::hdr
