/*
 * Finds the Orientation value in the first directory of a TIFF structure and falls back to 1
 * whenever the byte-order mark, the header or the entry does not fit.
 */
#include "exif/TiffEntry.h"

namespace moravel {

int TiffOrientation(TByteView tiff) noexcept
{
    constexpr unsigned kOrientationTag = 274;
    if (tiff.Matches(0, "MM", 2))
        tiff = tiff.WithByteOrder(true);
    else if (tiff.Matches(0, "II", 2))
        tiff = tiff.WithByteOrder(false);
    else
        return 1;
    unsigned magic = 0;
    std::uint32_t ifd = 0;
    if (!tiff.U16(kTiffMagicOffset, magic) || magic != kTiffMagic ||
        !tiff.U32(kFirstIfdOffset, ifd))
        return 1;
    // Tag, type and count must be there; the value only for the tag sought.
    for (const TIfdSlot& slot : TIfdEntries(tiff, ifd, tiff.Size(), kEntryValueOffset)) {
        const TIfdEntry& e = slot.Entry;
        if (e.Tag != kOrientationTag)
            continue;
        unsigned value = 0;
        // The first Orientation entry decides: a wrong type, a zero count or an unreadable value
        // gives 1 at once, without trying a later duplicate.
        if (e.Type != TTiffType::Short || e.Count < 1 ||
            !tiff.U16(slot.Offset + kEntryValueOffset, value))
            return 1;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

}  // namespace moravel
