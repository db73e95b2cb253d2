/*
 * Steps through a JPEG's marker segments and, for the decoders, gathers the orientation and
 * whether data follows the first scan header. Next has Step read one segment; when that runs into
 * the end of the bytes held, Grow asks for the whole file and Next repeats the step from the same
 * position. The reason for stopping stays in fEnd, while WalkJpegMarkers passes no source of more
 * bytes and works on what it is given.
 */
#include "exif/JpegWalk.h"

#include "exif/TiffEntry.h"

namespace moravel {

TJpegWalk::TJpegWalk(TByteView jpeg, TJpegRules rules, IMoreBytes* more) noexcept
    : fJpeg(jpeg), fRules(rules), fMore(more)
{
    unsigned soi = 0;
    if (!jpeg.WithByteOrder(true).U16(0, soi) || soi != 0xFFD8)
        fEnd = TJpegWalkEnd::NotJpeg;
}

bool TJpegWalk::Next(TJpegSegment& segment) noexcept
{
    for (;;) {
        const std::size_t start = fPos;
        const bool got = Step(segment);
        // Holding only the start of the file: a segment, a marker or a length
        // cut off by its end is read again from the whole file.
        if (got ? segment.Complete() : fEnd != TJpegWalkEnd::FileEnded)
            return got;
        if (!Grow())
            return got;
        // Step may already have moved fPos and set fEnd, so both go back; otherwise the retry
        // would start past the cut segment.
        fPos = start;
        fEnd = TJpegWalkEnd::Walking;
    }
}

bool TJpegWalk::Grow() noexcept
{
    if (!fMore)
        return false;
    IMoreBytes* more = fMore;
    // Cleared before the call, so the source is asked at most once, even when it has nothing
    // longer to give.
    fMore = nullptr;
    const TByteView whole = more->More();
    if (whole.Size() <= fJpeg.Size())
        return false;
    fJpeg = whole;
    return true;
}

bool TJpegWalk::Step(TJpegSegment& segment) noexcept
{
    const TByteView& jpeg = fJpeg;
    unsigned byte = 0, marker = 0;
    while (fEnd == TJpegWalkEnd::Walking) {
        if (fRules == TJpegRules::Decoder)
            while (jpeg.U8(fPos, byte) && byte != 0xFF)
                ++fPos;
        while (jpeg.U8(fPos, byte) && byte == 0xFF)
            ++fPos;
        if (!jpeg.U8(fPos, marker)) {
            fEnd = TJpegWalkEnd::FileEnded;
            break;
        }
        ++fPos;
        if (fRules == TJpegRules::Decoder) {
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
                continue;
            if (marker == 0xD9) {
                fEnd = TJpegWalkEnd::EndOfImage;
                break;
            }
        }
        unsigned length = 0;
        if (!jpeg.WithByteOrder(true).U16(fPos, length)) {
            fEnd = TJpegWalkEnd::FileEnded;
            break;
        }
        if (length < 2) {
            fEnd = TJpegWalkEnd::BadLength;
            break;
        }
        segment.Marker = marker;
        segment.Length = length;
        segment.Start = fPos;
        segment.Body = jpeg.Slice(fPos + 2, length - 2);
        // Moves by the bytes held, not the declared length: after a cut segment the next Step
        // finds nothing and reports FileEnded. A length of 16 means a 14-byte body.
        fPos += 2 + segment.Body.Size();
        return true;
    }
    return false;
}

TJpegMarkers WalkJpegMarkers(TByteView jpeg) noexcept
{
    TJpegMarkers found;
    bool exifSeen = false;
    TJpegWalk walk(jpeg, TJpegRules::Decoder);
    TJpegSegment s;
    while (walk.Next(s)) {
        if (!s.Complete())
            break;  // the segment is cut off
        if (s.Marker == 0xE1 && !exifSeen && s.Body.Matches(0, "Exif\0\0", 6)) {
            exifSeen = true;
            // Offsets in the TIFF data count from behind the six-byte Exif header, so that is cut
            // off first.
            found.orientation = TiffOrientation(s.Body.Sub(6));
        }
        if (s.Marker == 0xDA) {
            found.hasScanData = s.End() < jpeg.Size();
            break;
        }
    }
    return found;
}

}  // namespace moravel
