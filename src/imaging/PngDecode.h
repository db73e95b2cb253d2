#pragma once
// PNG decoded with libpng straight from the mapped file into a picture's
// memory (PictureMemory.h), rows written where they stay: no copy of the
// file's bytes, and no 16-bit picture in between for a 16-bit file. The
// kinds a viewer meets most come this way (every colour type at 8 bits a
// sample or fewer, 16-bit RGB and grey without an alpha channel, interlaced
// or not), with the very pixels Qt's reader followed by the cut to the
// view's format gives them (but for a 16-bit transparent RGB colour, which
// Qt misreads), and the embedded profile as Qt reads it.
#include "imaging/PictureCodecs.h"

#include <cstddef>
#include <optional>

namespace moravel {

// The PNG in `data` as the view keeps it (Format_RGB32, or premultiplied
// ARGB32 when it has alpha), its iCCP profile with it when Qt can read the
// profile. nullopt, leaving the file to Qt's reader, for what this does not
// take: 16-bit samples with an alpha channel, an HDR signal (a cICP chunk, or a
// profile's `cicp` tag: the tone mapping works on the 16-bit samples), a profile Qt cannot read,
// and any file libpng does not read through without an error. Never reads outside `data`.
std::optional<TDecodedPicture> DecodePngDirect(const unsigned char* data, std::size_t size);

}  // namespace moravel
