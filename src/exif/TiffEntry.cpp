#include "exif/TiffEntry.h"

namespace moravel {

int TiffOrientation(TByteView tiff) noexcept
{
    constexpr unsigned kOrientationTag = 274;
    constexpr unsigned kTiffShort = 3;
    if (tiff.Matches(0, "MM", 2))
        tiff = tiff.WithByteOrder(true);
    else if (tiff.Matches(0, "II", 2))
        tiff = tiff.WithByteOrder(false);
    else
        return 1;
    unsigned magic = 0;
    std::uint32_t ifd = 0;
    unsigned count = 0;
    if (!tiff.U16(2, magic) || magic != 42 || !tiff.U32(4, ifd) || !tiff.U16(ifd, count))
        return 1;
    const TByteView entries = tiff.Sub(std::size_t(ifd) + 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * 12;
        // Tag, type and count must be there; the value only for the tag sought.
        if (!entries.Holds(at, 8))
            return 1;
        const TIfdEntry e = DecodeIfdEntry(entries, at);
        if (e.Tag != kOrientationTag)
            continue;
        unsigned value = 0;
        if (e.Type != kTiffShort || e.Count < 1 || !entries.U16(at + 8, value))
            return 1;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

}  // namespace moravel
