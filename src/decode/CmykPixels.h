#pragma once
// CMYK pixels as TIFF stores them (0 is no ink) to 0xFFRRGGBB words, for the
// helper's decoders that get CMYK from their library.
#include <cstddef>
#include <cstdint>

namespace moravel::decode {

class TCmykToRgb {
public:
    // Through the picture's CMYK ICC profile [profile, profile + size) to
    // sRGB (perceptual) when it is a usable one; otherwise, and without one,
    // by the plain formula libtiff's RGBA reading and the viewer's CMYK JPEG
    // path use: each colour (255 - ink) * (255 - black) / 255.
    TCmykToRgb(const void* profile, std::size_t size);
    ~TCmykToRgb();
    TCmykToRgb(const TCmykToRgb&) = delete;
    TCmykToRgb& operator=(const TCmykToRgb&) = delete;

    // `count` pixels of four bytes C, M, Y, K at `cmyk` into `out`.
    void Convert(const unsigned char* cmyk, std::uint32_t* out, std::size_t count) const;
    bool ThroughProfile() const { return fTransform != nullptr; }

private:
    void* fTransform = nullptr;
};

}  // namespace moravel::decode
