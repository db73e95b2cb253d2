#pragma once
// The picture containers beside JPEG and TIFF that carry an EXIF block, and
// the small walkers that find it: ISOBMFF boxes (HEIF, AVIF, CR3), RIFF
// chunks (WebP), PNG chunks, JPEG XL boxes and the RAF header. Each walker
// only locates bytes; the EXIF reader decodes them as it decodes a JPEG's.
//
// A crafted file costs little: the boxes and chunks walked per file, the
// items and extents looked at and the bytes gathered or decompressed are
// all bounded, and every read goes through TByteView's checks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "exif/ByteView.h"

namespace moravel {

// The most bytes taken for one EXIF block, gathered or decompressed: far
// above any camera's (a JPEG's is below 64 KiB), and small enough that the
// reader's copy of it stays cheap.
inline constexpr std::size_t kMaxExifBlock = std::size_t{1} << 20;
// A block cut short by the file's end reads as zeros up to its declared
// size, as a JPEG segment does, but for no more zeros than a JPEG segment
// can hold: a lying size costs no more than a real one.
inline constexpr std::size_t kMaxExifPadding = 65535;
// Boxes or chunks looked at per file, over all levels.
inline constexpr int kMaxContainerParts = 1 << 16;
// Items of a HEIF `iinf` or `iloc` looked at, and extents gathered per item.
inline constexpr int kMaxHeifItems = 4096;
inline constexpr int kMaxHeifExtents = 64;

// The kinds of container, by the file's extension (TMetadataFile::KindOf).
enum class TExifContainer { Heif, Webp, Png, Jxl, Raf, Cr3 };

// What a container holds for the EXIF reader: TIFF structures, copied out of
// the file (they may come in pieces or compressed). Most containers have one
// (Tiff[0]); CR3 keeps IFD0, the EXIF directory, the maker note and the GPS
// directory in four (CMT1 to CMT4), empty when missing.
struct TExifBlocks {
    std::array<std::string, 4> Tiff;
    // A RAF's embedded JPEG, which holds the EXIF segment (a view of the file).
    TByteView Jpeg;
};

// Finds the EXIF of a file of the given kind; false when there is none.
bool FindExifBlocks(TByteView file, TExifContainer kind, TExifBlocks& out);

// The TIFF structure of a WebP's EXIF chunk (without a leading "Exif\0\0"),
// or an empty view: what the decoder needs for the picture's orientation.
TByteView WebpExifTiff(TByteView file) noexcept;

// The EXIF orientation of a PNG (IFD0's tag 274 of the block FindExifBlocks
// finds), 1 without one or outside 1 to 8: what the decoder needs, as Qt's
// reader passes a PNG's EXIF over.
int PngExifOrientation(TByteView file);

// Decompression with a bound on the output: false when the stream is
// damaged before the bound (out then holds what came out so far, at most
// cap bytes). A stream that would give more stops at cap and counts as read.
bool InflateZlib(TByteView in, std::size_t cap, std::string& out);
// Brotli (JPEG XL's `brob` boxes); false when built without the decoder.
bool DecodeBrotli(TByteView in, std::size_t cap, std::string& out);

}  // namespace moravel
