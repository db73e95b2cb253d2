#include "decode/ColorProfiles.h"

#include <jxl/decode.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace moravel::decode {

namespace {

// A view of the file's bytes that owns nothing, so the buffer must outlive it. Has and Matches
// check their range; At, Le32, Be32, Be16 and Slice do not, and a caller has to prove the range
// with Has or a bound of its own first.
class TBytes {
public:
    // Null data counts as size 0, so Has refuses every range that is not empty and nothing is read
    // through the pointer.
    TBytes(const void* data, std::size_t size)
        : fData(static_cast<const unsigned char*>(data)), fSize(data ? size : 0)
    {
    }
    std::size_t Size() const { return fSize; }
    const unsigned char* At(std::size_t offset) const { return fData + offset; }
    bool Has(std::size_t offset, std::size_t count) const
    {
        // Subtracting after the first comparison avoids a sum that could wrap. With size 20 and
        // offset 12, a count of 0xFFFFFFFF is held against the 8 bytes left and refused.
        return offset <= fSize && count <= fSize - offset;
    }
    bool Matches(std::size_t offset, const char* text, std::size_t count) const
    {
        return Has(offset, count) && std::memcmp(fData + offset, text, count) == 0;
    }
    std::uint32_t Le32(std::size_t o) const
    {
        // Each byte is widened before its shift: as a plain int, a byte of 0x80 or more shifted by
        // 24 would reach the sign bit.
        return std::uint32_t(fData[o]) | std::uint32_t(fData[o + 1]) << 8 |
               std::uint32_t(fData[o + 2]) << 16 | std::uint32_t(fData[o + 3]) << 24;
    }
    std::uint32_t Be32(std::size_t o) const
    {
        return std::uint32_t(fData[o]) << 24 | std::uint32_t(fData[o + 1]) << 16 |
               std::uint32_t(fData[o + 2]) << 8 | std::uint32_t(fData[o + 3]);
    }
    unsigned Be16(std::size_t o) const { return unsigned(fData[o]) << 8 | fData[o + 1]; }
    std::string Slice(std::size_t offset, std::size_t count) const
    {
        // A profile over the limit is dropped whole, since a shortened one would no longer match
        // the length in its own header.
        if (count > kMaxIccBytes)
            return {};
        return std::string(reinterpret_cast<const char*>(fData + offset), count);
    }

private:
    const unsigned char* fData;
    std::size_t fSize;
};

// RIFF chunks after "RIFF", the size and "WEBP": a four-character code, a
// little-endian size and the payload, padded to an even length.
std::string WebpProfile(const TBytes& d)
{
    if (!d.Matches(0, "RIFF", 4) || !d.Matches(8, "WEBP", 4))
        return {};
    std::size_t pos = 12;
    while (d.Has(pos, 8)) {
        const std::size_t length = d.Le32(pos + 4);
        // A payload that runs past the end of the file stops the search, even when the chunk is
        // the profile itself.
        if (!d.Has(pos + 8, length))
            return {};
        if (d.Matches(pos, "ICCP", 4))
            return d.Slice(pos + 8, length);
        if (d.Matches(pos, "VP8 ", 4) || d.Matches(pos, "VP8L", 4))
            return {};  // the picture itself: the profile comes before it
        // The size field leaves out the padding byte: a 5-byte payload at 12 puts the next chunk
        // at 12 + 8 + 5 + 1 = 26. If the last pad byte is absent, pos lands one past the end,
        // which Has refuses.
        pos += 8 + length + (length & 1);
    }
    return {};
}

// After the 26-byte header, the colour-mode data and the image resources,
// each section behind a big-endian length; a resource is "8BIM", its
// number, a Pascal name padded to an even length, and its data's length and
// data, padded too.
std::string PsdProfile(const TBytes& d)
{
    constexpr std::size_t kHeader = 26;
    constexpr unsigned kIccResource = 1039;
    if (!d.Matches(0, "8BPS", 4) || !d.Has(kHeader, 4))
        return {};
    const std::size_t modeData = d.Be32(kHeader);
    std::size_t pos = kHeader + 4;
    // Both ranges are checked together: the colour-mode data to be skipped and the four length
    // bytes behind it that Be32 reads next.
    if (!d.Has(pos, modeData) || !d.Has(pos + modeData, 4))
        return {};
    pos += modeData;
    const std::size_t resourcesLength = d.Be32(pos);
    pos += 4;
    if (!d.Has(pos, resourcesLength))
        return {};
    const std::size_t end = pos + resourcesLength;
    // Seven bytes are the fixed start of a resource: signature, number and the name's length byte.
    // Anything but "8BIM" at this place ends the walk.
    while (pos + 7 <= end && d.Matches(pos, "8BIM", 4)) {
        const unsigned id = d.Be16(pos + 4);
        const std::size_t nameLength = *d.At(pos + 6);
        // The name's field, its length byte included, is rounded up to an even size: an empty name
        // takes 2 bytes, one of 3 letters takes 4, one of 4 letters takes 6.
        std::size_t at = pos + 6 + ((nameLength + 2) & ~std::size_t(1));
        if (at + 4 > end)
            return {};
        const std::size_t length = d.Be32(at);
        at += 4;
        // The check above keeps at no greater than end, so this subtraction cannot wrap.
        if (length > end - at)
            return {};
        if (id == kIccResource)
            return d.Slice(at, length);
        pos = at + length + (length & 1);
    }
    return {};
}

// The libraries hand some fields of the file over as enums that hold the
// file's numbers as they are (nclx's are any 16-bit value): read as numbers,
// from the bytes, since an enum object outside its enumerators' range is
// undefined.
template <typename Enum>
std::uint32_t NumberOf(const Enum& field)
{
    static_assert(std::is_enum_v<Enum>);
    std::underlying_type_t<Enum> number{};
    static_assert(sizeof number == sizeof field && sizeof number <= sizeof(std::uint32_t));
    std::memcpy(&number, &field, sizeof number);
    return std::uint32_t(number);
}

struct THeifContextDeleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct THeifHandleDeleter {
    void operator()(const heif_image_handle* p) const { heif_image_handle_release(p); }
};
// An lcms2 profile handle is a plain void*, hence the unique_ptr<void> that uses this.
struct TProfileDeleter {
    void operator()(void* p) const { cmsCloseProfile(p); }
};

// The transfer curves of nclx that lcms2 can be told; the BT.709 family is
// shown as sRGB, as the browsers show it. Null for curves left alone (the
// HDR ones).
cmsToneCurve* NclxCurve(std::uint32_t transfer)
{
    switch (transfer) {
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_unspecified:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: {
        const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        return cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        return cmsBuildGamma(nullptr, 2.2);
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        return cmsBuildGamma(nullptr, 2.8);
    case heif_transfer_characteristic_linear:
        return cmsBuildGamma(nullptr, 1.0);
    default:
        return nullptr;
    }
}

bool SrgbLikeCurve(std::uint32_t transfer)
{
    return transfer == heif_transfer_characteristic_ITU_R_BT_709_5 ||
           transfer == heif_transfer_characteristic_unspecified ||
           transfer == heif_transfer_characteristic_ITU_R_BT_601_6 ||
           transfer == heif_transfer_characteristic_IEC_61966_2_1 ||
           transfer == heif_transfer_characteristic_ITU_R_BT_2020_2_10bit ||
           transfer == heif_transfer_characteristic_ITU_R_BT_2020_2_12bit;
}

std::string NclxProfile(const heif_color_profile_nclx& nclx)
{
    const std::uint32_t primaries = NumberOf(nclx.color_primaries);
    const std::uint32_t transfer = NumberOf(nclx.transfer_characteristics);
    const bool srgbPrimaries = primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               primaries == heif_color_primaries_unspecified;
    if (srgbPrimaries && SrgbLikeCurve(transfer))
        return {};
    cmsToneCurve* curve = NclxCurve(transfer);
    if (!curve)
        return {};
    const cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE colorants{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                    {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                    {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const std::unique_ptr<void, TProfileDeleter> profile(
        cmsCreateRGBProfile(&white, &colorants, curves));
    cmsFreeToneCurve(curve);
    cmsUInt32Number bytes = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &bytes) || bytes == 0 ||
        bytes > kMaxIccBytes)
        return {};
    std::string icc(bytes, '\0');
    if (!cmsSaveProfileToMem(profile.get(), icc.data(), &bytes))
        return {};
    icc.resize(bytes);
    return icc;
}

std::string HeifProfile(const void* data, std::size_t size)
{
    const std::unique_ptr<heif_context, THeifContextDeleter> context(heif_context_alloc());
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code !=
            heif_error_Ok)
        return {};
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok)
        return {};
    const std::unique_ptr<const heif_image_handle, THeifHandleDeleter> handle(raw);
    switch (std::uint32_t(heif_image_handle_get_color_profile_type(handle.get()))) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        const std::size_t bytes = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (bytes == 0 || bytes > kMaxIccBytes)
            return {};
        std::string icc(bytes, '\0');
        if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code != heif_error_Ok)
            return {};
        return icc;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code != heif_error_Ok ||
            !nclx)
            return {};
        std::string icc = NclxProfile(*nclx);
        heif_nclx_color_profile_free(nclx);
        return icc;
    }
    default:
        return {};
    }
}

struct TJxlDeleter {
    void operator()(JxlDecoder* p) const { JxlDecoderDestroy(p); }
};

// The profile of the pixels libjxl puts out (for a picture stored as XYB,
// the colour space it converts them to), from the headers alone.
std::string JxlProfile(const void* data, std::size_t size)
{
    const std::unique_ptr<JxlDecoder, TJxlDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_COLOR_ENCODING) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), static_cast<const std::uint8_t*>(data), size) !=
            JXL_DEC_SUCCESS)
        return {};
    JxlDecoderCloseInput(decoder.get());
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_COLOR_ENCODING)
            break;
        if (status != JXL_DEC_SUCCESS && status != JXL_DEC_BASIC_INFO)
            return {};
    }
    // A picture that says sRGB is taken as sRGB, not through libjxl's own
    // rendering of it as a profile; so is one that says gamma 1/2.2 with
    // sRGB's primaries, what a PNG's gAMA and cHRM chunks become, which
    // writers put beside sRGB pixels (the PNG reader passes over them too).
    JxlColorEncoding encoding{};
    if (JxlDecoderGetColorAsEncodedProfile(
            decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS &&
        NumberOf(encoding.color_space) == JXL_COLOR_SPACE_RGB &&
        NumberOf(encoding.white_point) == JXL_WHITE_POINT_D65 &&
        NumberOf(encoding.primaries) == JXL_PRIMARIES_SRGB &&
        (NumberOf(encoding.transfer_function) == JXL_TRANSFER_FUNCTION_SRGB ||
         (NumberOf(encoding.transfer_function) == JXL_TRANSFER_FUNCTION_GAMMA &&
          std::abs(encoding.gamma - 1 / 2.2) < 0.001)))
        return {};
    std::size_t bytes = 0;
    if (JxlDecoderGetICCProfileSize(
            decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &bytes) != JXL_DEC_SUCCESS ||
        bytes == 0 || bytes > kMaxIccBytes)
        return {};
    std::string icc(bytes, '\0');
    if (JxlDecoderGetColorAsICCProfile(decoder.get(),
                                       nullptr,
                                       JXL_COLOR_PROFILE_TARGET_DATA,
                                       reinterpret_cast<std::uint8_t*>(icc.data()),
                                       bytes) != JXL_DEC_SUCCESS)
        return {};
    return icc;
}

}  // namespace

// Type names are compared exactly, in lower case. A type without a branch here gets an empty
// answer and so counts as sRGB.
std::string EmbeddedIccProfile(std::string_view type, const void* data, std::size_t size)
{
    const TBytes bytes(data, size);
    if (type == "webp")
        return WebpProfile(bytes);
    if (type == "psd")
        return PsdProfile(bytes);
    if (type == "heic" || type == "heif" || type == "avif")
        return HeifProfile(data, size);
    if (type == "jxl")
        return JxlProfile(data, size);
    return {};
}

}  // namespace moravel::decode
