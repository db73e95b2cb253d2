#pragma once
// The colour profile of the pixels moravel-decode hands back, found in the
// file beside the decode. The decoders leave the colours as the file holds
// them; the viewer, which knows the display, converts them.
#include "decode/DecodeProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace moravel::decode {

// The ICC profile the picture's pixels, as this process's decoder of `type`
// gives them, are in; empty when the file has none or says sRGB. WebP: the
// ICCP chunk; PSD: image resource 1039; HEIF, HEIC, AVIF: the colour box
// (an ICC profile as it stands, an nclx box as a profile made from its
// primaries and transfer curve); JPEG XL: the colour encoding of the pixels
// libjxl puts out. At most kMaxIccBytes. Never reads outside `data`.
std::string EmbeddedIccProfile(std::string_view type, const void* data, std::size_t size);

}  // namespace moravel::decode
