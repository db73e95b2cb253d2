#pragma once
// The full JPEG decode, and what it and the scaled preview share of
// libjpeg-turbo.
#include "imaging/PictureCodecs.h"

#include <QImage>
#include <QSysInfo>

#include <turbojpeg.h>

namespace moravel {

// Byte order of Format_RGB32 in memory: 0xffRRGGBB as a native 32-bit word.
inline constexpr int kTurboRgb32 =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRA : TJPF_ARGB;

// Adobe writes CMYK JPEGs inverted (0 = full ink), which is what libjpeg
// hands back; turns them into RGB32 in place by the plain formula.
void InvertedCmykToRgb32(QImage& image);

// Decodes JPEG data straight into a picture's memory (PictureMemory.h), as
// DecodeJpegData does but with the pixels left in the file's colours: the
// file's ICC profile comes with them (a CMYK picture's already converted,
// to the display's when its profile serves).
TDecodedPicture DecodeJpegPixels(const QByteArray& data);

}  // namespace moravel
