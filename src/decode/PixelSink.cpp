/*
 * Builds the outcomes that decoders return, and works out the smallest frame size that still
 * covers a view.
 */
#include "decode/PixelSink.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace moravel::decode {

TDecodeOutcome Failure(std::string text)
{
    TDecodeOutcome outcome;
    outcome.error = std::move(text);
    return outcome;
}

TDecodeOutcome NoFirstFrame(std::string why)
{
    TDecodeOutcome outcome = Failure(std::move(why));
    // The helper's main exits with a status of its own for this flag, not the general 1.
    outcome.noFirstFrame = true;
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

TRequestSize FrameCover(std::uint32_t width, std::uint32_t height, TRequestSize view,
                        bool eitherWay)
{
    // Both fits below divide by the picture's sides.
    if (width == 0 || height == 0 || view.width == 0 || view.height == 0)
        return {};
    const auto fit = [&](double w, double h) {
        return std::min(double(view.width) / w, double(view.height) / h);
    };
    double zoom = fit(width, height);
    // The larger zoom covers the view turned or not: 3000x4000 in 1000x500 gives 0.125 upright and
    // 0.1667 turned, so 500x667.
    if (eitherWay)
        zoom = std::max(zoom, fit(height, width));
    if (zoom >= 1.0)
        return {};
    // Rounded up, so whichever way the view rounds the fitted sides they
    // are covered.
    const auto side = [zoom](std::uint32_t s) {
        // Taking off 1e-9 stops a floating-point error just above a whole number from adding a
        // pixel.
        return std::uint32_t(std::max(1.0, std::ceil(double(s) * zoom - 1e-9)));
    };
    return {side(width), side(height)};
}

}  // namespace moravel::decode
