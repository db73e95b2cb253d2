#pragma once
// What the helper reads from a HEIF-family file's boxes itself, before any
// library sees it: which library is to decode it. Bounds-checked on any
// bytes, and fuzzed (fuzz/HeifBoxesFuzz.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>

namespace moravel::decode {

enum class EHeifLibrary { kLibheif, kLibavif };

// libavif for AVIF (the ftyp box names avif, avis or msf1 and no HEVC brand:
// heic, heix, heim, heis, hevc, hevx, hevm, hevs), libheif for the rest
// (HEIC, and plain mif1 files, which libheif tells apart itself). One AVIF
// kind goes to libheif all the same: a grid whose dimg references list its
// tiles out of the order of their item numbers, which libavif 0.11 lays out
// by item number where the references' order is the one that counts.
EHeifLibrary ChooseHeifLibrary(const void* data, std::size_t size);

// The crop, rotation and mirroring the primary item's properties ask for
// (clap, irot, imir associated with it in ipma), for pictures whose
// transformations libheif leaves to the helper.
struct THeifTransforms {
    bool crop = false;
    // clap: the width, height and the centre's offsets, as fractions.
    std::uint32_t widthN = 0, widthD = 1, heightN = 0, heightD = 1;
    std::int32_t offsetXN = 0;
    std::uint32_t offsetXD = 1;
    std::int32_t offsetYN = 0;
    std::uint32_t offsetYD = 1;
    unsigned quarters = 0;  // irot: quarter turns anticlockwise
    int mirror = -1;        // imir: 0 exchanges top and bottom, 1 left and right
};
THeifTransforms PrimaryTransforms(const void* data, std::size_t size);
// The same for the item numbered `id` (the primary item's when nullopt).
THeifTransforms ItemTransforms(const void* data, std::size_t size, std::optional<std::uint32_t> id);

// The clean aperture's rectangle in a picture of `width` x `height`; false
// when there is none or it does not lie inside the picture.
bool CleanApertureRect(const THeifTransforms& t, std::uint32_t width, std::uint32_t height,
                       std::uint32_t& left, std::uint32_t& top, std::uint32_t& cropWidth,
                       std::uint32_t& cropHeight);

}  // namespace moravel::decode
