#pragma once
// Handing a decoded picture to an IPixelSink, shared by every decoder: the
// outcomes, and the rows passed on a band at a time.
#include "decode/Decoders.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace moravel::decode {

// Rows handed over at a time: small enough to stay in the cache, large enough
// that the calls cost nothing.
inline constexpr std::uint32_t kBandRows = 32;

TDecodeOutcome Failure(std::string text);
TDecodeOutcome Success(std::uint32_t width, std::uint32_t height, EPixelFormat format,
                       int orientation = 1);

// After Begin: the picture's bands, `fill(band, firstRow, rows)` writing
// `rows` rows of the picture's width from row `firstRow` on. Why the sink
// stopped it, or nullptr when every band is passed on.
template <typename Fill>
const char* FillBands(IPixelSink& sink, std::size_t height, Fill fill)
{
    for (std::size_t y = 0; y < height; y += kBandRows) {
        const std::size_t rows = std::min<std::size_t>(kBandRows, height - y);
        std::uint32_t* band = sink.Band(std::uint32_t(y), std::uint32_t(rows));
        if (!band)
            return "no memory for the pixels";
        fill(band, y, rows);
        if (!sink.EndBand())
            return "the pixels cannot be passed on";
    }
    return nullptr;
}

// The whole hand-over of a picture within the pixel limit: Begin, the bands
// as FillBands fills them, and the outcome.
template <typename Fill>
TDecodeOutcome PassBands(IPixelSink& sink, std::size_t width, std::size_t height,
                         EPixelFormat format, Fill fill, int orientation = 1)
{
    if (!sink.Begin(std::uint32_t(width), std::uint32_t(height), format))
        return Failure("the pixels cannot be passed on");
    if (const char* stopped = FillBands(sink, height, fill))
        return Failure(stopped);
    return Success(std::uint32_t(width), std::uint32_t(height), format, orientation);
}

// The same with the rows filled one at a time, `row(y, out)`.
template <typename Row>
TDecodeOutcome PassRows(IPixelSink& sink, std::size_t width, std::size_t height,
                        EPixelFormat format, Row row, int orientation = 1)
{
    return PassBands(
        sink,
        width,
        height,
        format,
        [&](std::uint32_t* band, std::size_t y, std::size_t rows) {
            for (std::size_t r = 0; r < rows; ++r)
                row(y + r, band + r * width);
        },
        orientation);
}

// A picture already in the sink's words, rows packed one after the other.
inline TDecodeOutcome PassWords(IPixelSink& sink, const std::uint32_t* words, std::size_t width,
                                std::size_t height, EPixelFormat format, int orientation = 1)
{
    return PassBands(
        sink,
        width,
        height,
        format,
        [&](std::uint32_t* band, std::size_t y, std::size_t rows) {
            std::memcpy(band, words + y * width, rows * width * 4);
        },
        orientation);
}

// For a decoder that writes the whole picture in place: Begin, and the
// whole picture as one band; nullptr when the sink refuses either. The
// decoder ends the band.
inline std::uint32_t* BeginWhole(IPixelSink& sink, std::uint32_t width, std::uint32_t height,
                                 EPixelFormat format)
{
    return sink.Begin(width, height, format) ? sink.Band(0, height) : nullptr;
}

// Where output pixel (x, y) comes from in the cropped picture of `width` x
// `height`, after it is turned `quarters` quarters anticlockwise (irot) and
// then mirrored (imir: mode 0 exchanges top and bottom, 1 left and right).
struct TTurn {
    std::uint32_t width;  // of the cropped picture
    std::uint32_t height;
    unsigned quarters;
    int mirror;  // -1 for none

    std::uint32_t OutWidth() const { return quarters % 2 ? height : width; }
    std::uint32_t OutHeight() const { return quarters % 2 ? width : height; }
    std::size_t Source(std::uint32_t x, std::uint32_t y) const
    {
        if (mirror == 0)
            y = OutHeight() - 1 - y;
        else if (mirror == 1)
            x = OutWidth() - 1 - x;
        std::uint32_t sx = x, sy = y;
        switch (quarters) {
        case 1:
            sx = width - 1 - y;
            sy = x;
            break;
        case 2:
            sx = width - 1 - x;
            sy = height - 1 - y;
            break;
        case 3:
            sx = y;
            sy = height - 1 - x;
            break;
        default:
            break;
        }
        return std::size_t(sy) * width + sx;
    }
};

}  // namespace moravel::decode
