#pragma once
// What the full JPEG decode and the scaled preview share of libjpeg-turbo.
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

}  // namespace moravel
