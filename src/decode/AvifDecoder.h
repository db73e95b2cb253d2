#pragma once
// AVIF through libavif, for the files named .avif, .heic and .heif that
// ChooseHeifLibrary gives it.
//
// libheif 1.15 refuses a mirrored picture of more than 8 bits and AVIF
// sequences, and loses the alpha of rotated AVIF files; libavif reads all
// of them. libavif 0.11 hands over the crop (clap),
// rotation (irot) and mirroring (imir) without applying them: that is done
// here, in that order, as the boxes prescribe. A sequence gives its first
// frame.
#include "decode/Decoders.h"

#include <cstddef>

namespace moravel::decode {

TDecodeOutcome DecodeWithLibavif(const char* coder, const void* data, std::size_t size,
                                 IPixelSink& sink);

// libavif or libheif, as ChooseHeifLibrary (decode/HeifBoxes.h) says.
TDecodeOutcome DecodeHeifFamily(const char* coder, const void* data, std::size_t size,
                                IPixelSink& sink);

}  // namespace moravel::decode
