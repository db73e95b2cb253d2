#pragma once
// The one decoder of a TIFF directory entry, shared by the EXIF directory
// walks and the decoders' orientation read.
#include <cstddef>
#include <cstdint>

#include "exif/ByteView.h"

namespace moravel {

// Counts and offsets are unsigned 32-bit values on the page.
struct TIfdEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::uint32_t Field = 0;  // the value itself (up to 4 bytes) or its offset
};

// The 12-byte entry at offset, in the view's byte order; bytes past the
// view's end read as zero.
inline TIfdEntry DecodeIfdEntry(TByteView view, std::size_t offset) noexcept
{
    TIfdEntry e;
    e.Tag = view.Word16Or0(offset);
    e.Type = view.Word16Or0(offset + 2);
    e.Count = view.Long32Or0(offset + 4);
    e.Field = view.Long32Or0(offset + 8);
    return e;
}

// IFD0's Orientation (tag 274, the first SHORT value) of a TIFF structure
// such as the body of an APP1 "Exif" segment after its six-byte header;
// 1 when missing, damaged or outside the eight defined values.
int TiffOrientation(TByteView tiff) noexcept;

}  // namespace moravel
