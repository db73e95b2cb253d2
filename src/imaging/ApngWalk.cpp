/*
 * Reads the chunk structure of a PNG and, for an animated one, records where each frame's data
 * lies, without decoding any pixels. PngHasAnimationControl is the quick test that stops at the
 * first telling chunk; WalkApng goes through the whole file, checks each control chunk and
 * collects offsets, sizes and blend rules in a TApngLayout. Since the layout holds offsets only,
 * its user needs the same bytes at hand to fetch the data.
 */
#include "imaging/ApngWalk.h"

#include <cmath>
#include <string_view>

namespace moravel {

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1A\n";
// Stated apart because sizeof kSignature would also count the terminating zero.
constexpr std::size_t kSignatureBytes = 8;
// Length, type and CRC around a chunk's data.
constexpr std::size_t kChunkOverhead = 12;

// The chunks before the picture data that describe the pixels of every
// frame; the rest (text, time, EXIF, unknown ones) a frame's picture does
// without.
constexpr std::string_view kSharedChunks[] = {
    "PLTE", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "cICP"};

// Bounds what is copied into each frame's PNG; shared chunks beyond this number are passed over,
// not treated as damage.
constexpr std::size_t kMaxSharedChunks = 16;

bool IsShared(std::string_view type)
{
    for (const std::string_view shared : kSharedChunks)
        if (type == shared)
            return true;
    return false;
}

// The frame control chunk's 26 bytes after its sequence number's 4.
bool ReadControl(TByteView body, const TApngLayout& layout, TApngFrame& frame)
{
    unsigned delayNum = 0;
    unsigned delayDen = 0;
    unsigned dispose = 0;
    unsigned blend = 0;
    if (!body.U32(4, frame.width) || !body.U32(8, frame.height) || !body.U32(12, frame.x) ||
        !body.U32(16, frame.y) || !body.U16(20, delayNum) || !body.U16(22, delayDen) ||
        !body.U8(24, dispose) || !body.U8(25, blend))
        return false;
    // The offset is tested before it is subtracted, so the unsigned difference cannot wrap. On a
    // canvas 100 wide, a frame at x 60 may be at most 40 wide. The enum casts below rely on the
    // last two tests.
    if (frame.width == 0 || frame.height == 0 || frame.x > layout.width ||
        frame.width > layout.width - frame.x || frame.y > layout.height ||
        frame.height > layout.height - frame.y || dispose > 2 || blend > 1)
        return false;
    frame.delayNum = std::uint16_t(delayNum);
    frame.delayDen = std::uint16_t(delayDen);
    frame.dispose = EApngDispose(dispose);
    frame.blend = EApngBlend(blend);
    return true;
}

}  // namespace

int TApngFrame::DelayMs() const
{
    // A denominator of 0 counts as 100, so 1/0 is a hundredth of a second, 10 ms; 1/30 gives 33
    // ms.
    const unsigned den = delayDen == 0 ? 100 : delayDen;
    return int(std::lround(double(delayNum) * 1000.0 / den));
}

bool PngHasAnimationControl(TByteView png)
{
    if (!png.Matches(0, kSignature, kSignatureBytes))
        return false;
    std::size_t pos = kSignatureBytes;
    // The first chunks only: acTL must come before the picture data.
    for (int i = 0; i < 1024 && png.Holds(pos, kChunkOverhead); ++i) {
        std::uint32_t length = 0;
        png.U32(pos, length);
        const std::string_view type = png.Slice(pos + 4, 4).Chars();
        // Tested before the length, so the name alone is enough here; WalkApng checks the content.
        if (type == "acTL")
            return true;
        if (type == "IDAT" || type == "IEND" || length > png.Size() - pos - kChunkOverhead)
            return false;
        pos += kChunkOverhead + length;
    }
    return false;
}

std::optional<TApngLayout> WalkApng(TByteView png)
{
    if (!png.Matches(0, kSignature, kSignatureBytes))
        return std::nullopt;
    TApngLayout layout;
    bool haveHeader = false;
    bool haveControl = false;
    bool seenData = false;
    std::uint32_t frameCount = 0;
    std::uint32_t sequence = 0;
    std::size_t pieces = 0;
    std::size_t pos = kSignatureBytes;
    // Whatever breaks the rules ends the walk; the frames before it stay.
    while (png.Holds(pos, kChunkOverhead)) {
        std::uint32_t length = 0;
        png.U32(pos, length);
        // The loop condition assures the 12 bytes around the data, so the subtraction cannot wrap.
        if (length > 0x7FFFFFFFu || std::size_t(length) > png.Size() - pos - kChunkOverhead)
            break;
        const std::string_view type = png.Slice(pos + 4, 4).Chars();
        const std::size_t at = pos + 8;
        const TByteView body = png.Slice(at, length);
        const std::size_t next = at + length + 4;
        if (!haveHeader) {
            // IHDR has to come first, and its exact length lets the decoder copy 13 bytes from the
            // recorded offset.
            if (type != "IHDR" || length != 13 || !body.U32(0, layout.width) ||
                !body.U32(4, layout.height) || layout.width == 0 || layout.height == 0)
                return std::nullopt;
            layout.ihdr = {at, length};
            haveHeader = true;
        } else if (type == "acTL") {
            // After the picture data it is no animation's (the rules say so).
            if (seenData || haveControl || length != 8 || !body.U32(0, frameCount) ||
                !body.U32(4, layout.plays) || frameCount == 0)
                return std::nullopt;
            haveControl = true;
        } else if (type == "fcTL") {
            std::uint32_t number = 0;
            TApngFrame frame;
            // fcTL and fdAT share one running number: fcTL 0, IDAT, fcTL 1, fdAT 2, fdAT 3. A gap
            // or a repeat ends the walk.
            if (!haveControl || length != 26 || !body.U32(0, number) || number != sequence ||
                !ReadControl(body, layout, frame))
                break;
            ++sequence;
            // The frame before never got any data; the check after the loop removes it.
            if (!layout.frames.empty() && layout.frames.back().data.empty())
                break;
            if (layout.frames.size() >= frameCount || layout.frames.size() >= kMaxApngFrames)
                break;
            if (!seenData) {
                // Before the picture data: the default picture is this frame,
                // and covers the canvas.
                if (!layout.frames.empty() || frame.x != 0 || frame.y != 0 ||
                    frame.width != layout.width || frame.height != layout.height)
                    break;
                layout.defaultIsFrame = true;
            }
            // The first frame's "previous" is the empty canvas.
            if (layout.frames.empty() && frame.dispose == EApngDispose::Previous)
                frame.dispose = EApngDispose::Background;
            // Stored without data; the IDAT or fdAT chunks that follow fill it in.
            layout.frames.push_back(std::move(frame));
        } else if (type == "IDAT") {
            seenData = true;
            // When no fcTL came before the picture data, the default picture is not part of the
            // animation and its IDATs are not collected.
            if (layout.defaultIsFrame && layout.frames.size() == 1) {
                if (++pieces > kMaxApngPieces)
                    break;
                layout.frames.back().data.push_back({at, length});
            }
        } else if (type == "fdAT") {
            std::uint32_t number = 0;
            if (!seenData || length < 4 || !body.U32(0, number) || number != sequence)
                break;
            ++sequence;
            // Never for the default picture, which has its IDAT.
            if (layout.frames.empty() || (layout.defaultIsFrame && layout.frames.size() == 1))
                break;
            // Counts over all frames together, not per frame.
            if (++pieces > kMaxApngPieces)
                break;
            // Leaves out the four bytes of the sequence number, so the piece joins up like IDAT
            // data.
            layout.frames.back().data.push_back({at + 4, length - 4u});
        } else if (type == "IEND") {
            break;
        } else if (!seenData && IsShared(type) && layout.shared.size() < kMaxSharedChunks) {
            // Starts at the length field and takes in the CRC: a chunk with 6 data bytes is kept
            // as 18.
            layout.shared.push_back({pos, length + kChunkOverhead});
        }
        pos = next;
    }
    // The walk may have stopped between a frame's fcTL and its first data.
    if (!layout.frames.empty() && layout.frames.back().data.empty())
        layout.frames.pop_back();
    // A single frame is no animation. Fewer frames than acTL declares are accepted as long as two
    // remain.
    if (!haveControl || layout.frames.size() < 2)
        return std::nullopt;
    return layout;
}

}  // namespace moravel
