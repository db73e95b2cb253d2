#pragma once
// Colour management through lcms2: pictures that carry an ICC profile (and
// CMYK JPEGs) are converted to the display's profile; untagged pictures are
// sRGB, left alone on an sRGB display.
//
// The display's profile is the X root window's _ICC_PROFILE property (what
// colord and the desktops set), read once; sRGB when there is none or it does
// not parse. A transform is built once per picture profile and kept (a few
// of them, keyed by the profile's bytes), with lcms2 precomputing its table,
// so converting costs a table look-up per pixel.
//
// Profiles come from files: the parser is held to bounded reads, and a
// profile lcms2 refuses, or whose colour space does not match the pixels,
// leaves the pixels as they are.
#include "common/ToneMapping.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <memory>

namespace moravel {

struct TDecodedPicture;

class TColorManager {
public:
    // Converts to `displayProfile` (sRGB when empty or unusable).
    explicit TColorManager(const QByteArray& displayProfile = {});
    ~TColorManager();
    TColorManager(const TColorManager&) = delete;
    TColorManager& operator=(const TColorManager&) = delete;

    // The program's, whose display profile is read from the X server at its
    // first use (sRGB on other platforms and without a GUI application).
    static TColorManager& Instance();

    // True when the display is taken as sRGB, which untagged pictures are.
    bool DisplayIsSrgb() const;
    // The display's profile; empty for sRGB. Pixels said to be in it are
    // left alone by Convert.
    QByteArray DisplayProfile() const;

    // Converts an RGB32 or ARGB32(_Premultiplied) picture whose colours are
    // in `iccProfile` (sRGB when empty) to the display's colours, in place.
    // Returns false, leaving the pixels alone, when there was nothing to do
    // (the profile says what the display is) or the profile is unusable.
    // Grey profiles map the picture's grey levels. Safe from any thread.
    bool Convert(QImage& image, const QByteArray& iccProfile) const;

    // The pixels of an RGB32 picture hold CMYK as Adobe writes it (inverted,
    // 0 = full ink, bytes C M Y K in memory); converts them in place through
    // the CMYK profile `iccProfile` to the display's colours. False,
    // leaving the bytes alone, when the profile is not a usable CMYK one.
    bool ConvertInvertedCmyk(QImage& image, const QByteArray& iccProfile) const;

    // Converts `picture` from the profile it carries and clears that. A
    // profile whose cicp tag says PQ or HLG has its pixels tone-mapped
    // (ToneMapToSrgb) instead of taken through the profile.
    void ToDisplay(TDecodedPicture& picture) const;

private:
    struct TState;
    std::unique_ptr<TState> fState;
};

// An HDR picture (common/ToneMapping.h) of any format tone-mapped to sRGB,
// at the depth the picture has (16 bits a channel for Qt's 64-bit formats
// and 16-bit grey, else 8): Format_RGB32, or Format_ARGB32_Premultiplied when it has alpha.
// Throws std::bad_alloc when the memory is not there.
QImage ToneMapToSrgb(const QImage& image, const hdr::THdrSignal& signal);

// The ICC profile carried in the APP2 "ICC_PROFILE" chunks of JPEG data,
// joined in their sequence order; empty when there is none or the chunks do
// not make up a whole profile. Never reads outside `data`.
QByteArray JpegIccProfile(const unsigned char* data, std::size_t size);

// True when PNG data holds an iCCP chunk before its image data. Qt also
// makes a colour space of gAMA and cHRM chunks, which most writers put
// beside sRGB pixels; only an embedded profile is taken. Never reads outside
// `data`.
bool PngHasIccProfile(const unsigned char* data, std::size_t size);

// The _ICC_PROFILE property of the X root window of the program's screen;
// empty when not on X or when none is set. Needs the QGuiApplication.
QByteArray ReadX11DisplayProfile();

}  // namespace moravel
