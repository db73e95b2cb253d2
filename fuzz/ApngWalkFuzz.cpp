// The APNG chunk walk on arbitrary bytes: every frame it keeps lies on the
// canvas, every piece of data inside the input, and the counts within their
// bounds.
#include "imaging/ApngWalk.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool holds)
{
    // A trap, unlike assert, still fires when NDEBUG is defined, so the fuzzer sees a broken rule
    // as a crash.
    if (!holds)
        __builtin_trap();
}

bool Inside(const moravel::TApngSpan& span, std::size_t size)
{
    // Subtracting after the offset test can't wrap, while offset + size could. With 10 bytes,
    // offset 8 and size 3 fail, since 3 > 10 - 8.
    return span.offset <= size && span.size <= size - span.offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const moravel::TByteView view(data, size);
    (void)moravel::PngHasAnimationControl(view);
    const std::optional<moravel::TApngLayout> layout = moravel::WalkApng(view);
    // Refusing the input is a valid result; the checks below bind only a layout that was returned.
    if (!layout)
        return 0;
    Check(layout->frames.size() >= 2 && layout->frames.size() <= moravel::kMaxApngFrames);
    Check(Inside(layout->ihdr, size) && layout->ihdr.size == 13);
    std::size_t pieces = 0;
    for (const moravel::TApngSpan& chunk : layout->shared)
        Check(Inside(chunk, size));
    for (std::size_t i = 0; i < layout->frames.size(); ++i) {
        const moravel::TApngFrame& frame = layout->frames[i];
        Check(frame.width > 0 && frame.height > 0);
        // The x test comes first so that the unsigned subtraction can't wrap.
        Check(frame.x <= layout->width && frame.width <= layout->width - frame.x);
        Check(frame.y <= layout->height && frame.height <= layout->height - frame.y);
        Check(frame.dispose <= moravel::EApngDispose::Previous);
        // The first frame has no earlier canvas to go back to.
        Check(i > 0 || frame.dispose != moravel::EApngDispose::Previous);
        Check(!frame.data.empty());
        for (const moravel::TApngSpan& piece : frame.data)
            Check(Inside(piece, size));
        // Summed over all frames, because the limit holds for the whole layout.
        pieces += frame.data.size();
        Check(frame.DelayMs() >= 0);
    }
    Check(pieces <= moravel::kMaxApngPieces);
    return 0;
}
