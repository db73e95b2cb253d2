#pragma once
// Decoders of today's photo formats, run by moravel-decode like the others:
// HEIF and HEIC through libheif (AVIF through libavif, decode/AvifDecoder.h,
// but for the files ChooseHeifLibrary leaves to libheif), JPEG XL through
// libjxl, WebP through libwebp, and camera raw files through LibRaw. Each gives the primary (or
// first) picture of a file that holds several.
//
// Orientation: HEIF and AVIF store their own rotation and mirroring, and
// JPEG XL its orientation, which these decoders apply; their outcome says 1
// whatever an EXIF block inside claims, so the viewer never turns them
// again. Camera raw pictures come out as the sensor saw them and their
// outcome carries the file's orientation, for the viewer to turn them as it
// turns a JPEG; so do WebP pictures, whose only orientation is the one in
// their EXIF chunk.
#include "decode/Decoders.h"

#include <cstddef>
#include <cstdint>

namespace moravel::decode {

TDecodeOutcome DecodeWithLibheif(const char* coder, const void* data, std::size_t size,
                                 IPixelSink& sink);
TDecodeOutcome DecodeWithLibjxl(const char* coder, const void* data, std::size_t size,
                                IPixelSink& sink);
TDecodeOutcome DecodeWithLibwebp(const char* coder, const void* data, std::size_t size,
                                 IPixelSink& sink);

// A camera raw file: the camera's embedded JPEG preview when it covers the
// wanted size (below), else the raw data developed in full by LibRaw.
TDecodeOutcome DecodeCameraRaw(const char* coder, const void* data, std::size_t size,
                               IPixelSink& sink);

// First frames (Decoders.h's DecodeFirstFrame) for a view of `view` pixels,
// each far cheaper than the full decode or none at all:
// - HEIF, HEIC and AVIF: the primary picture's thumbnail item, the smallest
//   that covers the view, else the largest; turned and mirrored as the
//   primary picture is, by the thumbnail's own properties or, when it has
//   none, by the primary's (so it stands as the full picture will);
// - camera raw: the embedded JPEG preview, decoded at 1/2, 1/4 or 1/8 of its
//   size when that still covers the view; none when it is the full picture
//   itself and covers the view only at full size;
// - WebP (not animated): libwebp's scaled decode, at the covering size;
// - JPEG XL: libjxl's 1:8 pass (the DC of a VarDCT picture), scaled down to
//   the covering size.
TDecodeOutcome FirstFrameWithLibheif(const void* data, std::size_t size, TRequestSize view,
                                     IPixelSink& sink);
TDecodeOutcome FirstFrameOfCameraRaw(const void* data, std::size_t size, TRequestSize view,
                                     IPixelSink& sink);
TDecodeOutcome FirstFrameWithLibwebp(const void* data, std::size_t size, TRequestSize view,
                                     IPixelSink& sink);
TDecodeOutcome FirstFrameWithLibjxl(const void* data, std::size_t size, TRequestSize view,
                                    IPixelSink& sink);

// The size the picture will be shown at, for this process's decodes, in
// either orientation; 0 x 0 (the default) wants the whole picture, as Actual
// Size shows it. A raw file's embedded preview serves when it is at least
// this large, or at most 3 % short of each side of the developed picture
// (what cameras crop from the sensor's edge for their full-size JPEG); in
// the first case but not the second the outcome names the developed size
// as the whole picture's.
void SetWantedSize(std::uint32_t width, std::uint32_t height);

}  // namespace moravel::decode
