#include "decode/PixelSink.h"

#include <utility>

namespace moravel::decode {

TDecodeOutcome Failure(std::string text)
{
    TDecodeOutcome outcome;
    outcome.error = std::move(text);
    return outcome;
}

TDecodeOutcome Success(std::uint32_t width, std::uint32_t height, EPixelFormat format,
                       int orientation)
{
    TDecodeOutcome outcome;
    outcome.ok = true;
    outcome.width = width;
    outcome.height = height;
    outcome.format = format;
    outcome.orientation = orientation;
    return outcome;
}

}  // namespace moravel::decode
