/*
 * Turns CMYK pixels into opaque 32-bit words: the constructor tries once to build an lcms2
 * transform, and if fTransform is still null afterwards, Convert works the colours out by
 * arithmetic instead.
 */
#include "decode/CmykPixels.h"

#include <lcms2.h>

#include <bit>

namespace moravel::decode {

namespace {

// 0xAARRGGBB words in the machine's byte order.
constexpr cmsUInt32Number kWordType =
    std::endian::native == std::endian::little ? TYPE_BGRA_8 : TYPE_ARGB_8;

}  // namespace

TCmykToRgb::TCmykToRgb(const void* profile, std::size_t size)
{
    if (!profile || size == 0)
        return;
    cmsHPROFILE input = cmsOpenProfileFromMem(profile, cmsUInt32Number(size));
    if (!input)
        return;
    // A profile for another colour space, such as RGB, is passed over and fTransform stays null.
    if (cmsGetColorSpace(input) == cmsSigCmykData) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (srgb) {
            fTransform =
                cmsCreateTransform(input, TYPE_CMYK_8, srgb, kWordType, INTENT_PERCEPTUAL, 0);
            cmsCloseProfile(srgb);
        }
    }
    // The finished transform no longer needs the profiles it was made from, so both are closed
    // here.
    cmsCloseProfile(input);
}

TCmykToRgb::~TCmykToRgb()
{
    if (fTransform)
        cmsDeleteTransform(fTransform);
}

void TCmykToRgb::Convert(const unsigned char* cmyk, std::uint32_t* out, std::size_t count) const
{
    if (fTransform) {
        // lcms2 leaves the fourth byte alone: opaque first.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = 0xFF000000u;
        cmsDoTransform(fTransform, cmyk, out, cmsUInt32Number(count));
        return;
    }
    for (std::size_t i = 0; i < count; ++i, cmyk += 4) {
        // Ink 55 with black 55 gives 200 * 200 / 255 = 156, rounded down; black 255 makes all
        // three colours 0.
        const unsigned white = 255u - cmyk[3];
        const auto level = [white](unsigned ink) { return (255u - ink) * white / 255u; };
        out[i] = 0xFF000000u | level(cmyk[0]) << 16 | level(cmyk[1]) << 8 | level(cmyk[2]);
    }
}

}  // namespace moravel::decode
