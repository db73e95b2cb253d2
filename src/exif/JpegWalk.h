#pragma once
// The one walk over a JPEG file's markers, shared by the metadata scan and
// the decoders' orientation read.
#include <cstddef>

#include "exif/ByteView.h"

namespace moravel {

// How the walk treats bytes between segments.
enum class TJpegRules {
    // The metadata scan: every byte after the fill bytes is a marker that
    // heads a segment with a two-byte length, even one a decoder would not
    // expect there (a stray byte, a restart or end-of-image marker).
    Metadata,
    // A decoder's view: stray bytes up to the next 0xFF are skipped, the
    // markers that carry no length (SOI, TEM, RST0-7) are passed over and
    // end of image ends the walk.
    Decoder,
};

struct TJpegSegment {
    unsigned Marker = 0;    // the byte after the 0xFF prefix
    unsigned Length = 0;    // declared, counting its own two bytes
    std::size_t Start = 0;  // offset of the two length bytes
    TByteView Body;         // the content the file holds: shorter when the file ends inside it
    bool Complete() const noexcept { return Body.Size() + 2 == Length; }
    std::size_t End() const noexcept { return Start + Length; }  // offset after the segment
};

enum class TJpegWalkEnd {
    Walking,     // Next may give more segments
    NotJpeg,     // no start-of-image marker
    FileEnded,   // no further marker, or the length bytes are missing
    BadLength,   // a length below its own two bytes
    EndOfImage,  // (decoder rules) an EOI marker
};

// The rest of a file whose start the walk was given: asked once, when the
// walk runs into the end of what it holds.
class IMoreBytes {
public:
    // The whole file (the same bytes at the same offsets, and more), or an
    // empty view when it cannot be had.
    virtual TByteView More() noexcept = 0;

protected:
    ~IMoreBytes() = default;
};

class TJpegWalk {
public:
    TJpegWalk(TByteView jpeg, TJpegRules rules, IMoreBytes* more = nullptr) noexcept;
    // The next segment; false once the walk has ended (see End).
    bool Next(TJpegSegment& segment) noexcept;
    TJpegWalkEnd End() const noexcept { return fEnd; }
    // The bytes the segments' offsets and bodies refer to.
    TByteView Bytes() const noexcept { return fJpeg; }

private:
    bool Step(TJpegSegment& segment) noexcept;
    bool Grow() noexcept;

    TByteView fJpeg;
    TJpegRules fRules;
    IMoreBytes* fMore;
    std::size_t fPos = 2;
    TJpegWalkEnd fEnd = TJpegWalkEnd::Walking;
};

// What the decoders learn from the markers before the first scan.
struct TJpegMarkers {
    int orientation = 1;       // IFD0's Orientation of the first APP1 "Exif" segment
    bool hasScanData = false;  // the data goes on past the first SOS header
};

TJpegMarkers WalkJpegMarkers(TByteView jpeg) noexcept;

}  // namespace moravel
