// The helper's own reading of a HEIF-family file's boxes (which library
// decodes it, the primary item's or another item's crop, rotation and
// mirroring) on arbitrary bytes.
#include "decode/HeifBoxes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto library = moravel::decode::ChooseHeifLibrary(data, size);
    // Only a file that opens with an ftyp box can name AVIF brands.
    const bool ftyp = size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0;
    if (library == moravel::decode::EHeifLibrary::kLibavif && !ftyp)
        __builtin_trap();
    const auto t = moravel::decode::PrimaryTransforms(data, size);
    if (t.quarters > 3 || t.mirror < -1 || t.mirror > 1)
        __builtin_trap();
    // Another item's (a thumbnail's), numbered from the data.
    const auto item = moravel::decode::ItemTransforms(data, size, size > 2 ? data[2] % 8 : 1);
    if (item.quarters > 3 || item.mirror < -1 || item.mirror > 1)
        __builtin_trap();
    // The aperture, for a picture of a size taken from the data, lies inside it.
    const std::uint32_t width = size > 1 ? data[0] * 257u + 1 : 1;
    const std::uint32_t height = size > 1 ? data[1] * 257u + 1 : 1;
    std::uint32_t left = 0, top = 0, w = 0, h = 0;
    if (moravel::decode::CleanApertureRect(t, width, height, left, top, w, h) &&
        (w == 0 || h == 0 || left > width - w || top > height - h))
        __builtin_trap();
    return 0;
}
