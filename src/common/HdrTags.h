#pragma once
// Where files say their pixels are HDR, read from untrusted bytes: never
// outside [data, data + size), and a length that claims more than is there
// ends the walk.
#include "common/ToneMapping.h"

#include <cstddef>

namespace moravel::hdr {

// The coding-independent code points (ITU-T H.273) of a cICP chunk or an ICC
// cicp tag: primaries, transfer, matrix, full range.
struct TCicp {
    int primaries = 2;  // unspecified
    int transfer = 2;
    int matrix = 2;
    bool fullRange = true;
};

// The signal of `cicp` (the transfer decides whether it is HDR at all).
THdrSignal SignalOfCicp(const TCicp& cicp);

// A PNG's chunks before its image data: cICP (primaries, transfer, matrix,
// which must be 0 for RGB, full-range flag), cLLi (MaxCLL and MaxFALL in
// 0.0001 cd/m²) and mDCv (the mastering display's primaries and white in
// 0.00002, its peak and black in 0.0001 cd/m²). SDR when there is no cICP,
// or one of another length or with a matrix.
THdrSignal PngHdrSignal(const unsigned char* data, std::size_t size);

// An ICC profile's cicp tag (ICC.1 v4.4: type 'cicp', four reserved bytes,
// then the four code points); SDR when it has none.
THdrSignal IccHdrSignal(const unsigned char* data, std::size_t size);

}  // namespace moravel::hdr
