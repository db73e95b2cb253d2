#pragma once
// Decoding in a separate process. The libraries that read PCX, DCX, JPEG
// 2000, Photoshop, Windows metafiles, the Targa kinds Qt refuses and the
// TIFF layout it mixes up (ImageMagick, beside the helper's own code for
// one-bit PCX and two-byte Targa pixels), HEIF, HEIC and AVIF (libheif and libavif,
// chosen by the file's brands), JPEG XL (libjxl), WebP (libwebp) and camera
// raw files, Canon CRW among them (LibRaw), have a long record of
// memory-safety faults on crafted files, so they run in moravel-decode, started once per picture
// with limits on its memory, CPU time and wall time. The file itself (or a memfd holding its bytes)
// goes to it and the pixels come back in a memfd, whose header the viewer checks against the pixel
// limit, and whose size against the header, before it maps the pixels as the picture. The helper
// sandboxes itself before it reads the file (decode/Sandbox.h). A helper
// that crashes, is stopped by a limit or by its sandbox's filter, runs out
// of time or answers with malformed data gives EInvalidGraphic; the viewer
// carries on.
#include "imaging/PictureCodecs.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace moravel {

struct TIsolatedDecoderSetup {
    // The helper program; empty means moravel-decode beside the running
    // executable, then the one in the build tree.
    QString helperPath;
    // The helper is killed after this long.
    int wallTimeMs = 15'000;
    // The size the picture will be shown at; empty for the whole picture
    // (Actual Size), as is a size outside the request's limit. A camera raw
    // file's embedded preview serves when it covers this size.
    QSize wanted{};
};

// Decodes `data` as the picture type `type` (a lower-case extension) in
// moravel-decode. Throws EInvalidGraphic when the data does not decode, the
// helper fails in any way or cannot be started, and std::bad_alloc when the
// viewer has no memory for the pixels.
TDecodedPicture DecodeIsolated(const QByteArray& data, const char* type);
TDecodedPicture DecodeIsolatedWith(const QByteArray& data, const char* type,
                                   const TIsolatedDecoderSetup& setup);

// Decodes the open regular file `fd` (from its start, whatever its offset)
// like DecodeIsolated, handing the helper the file itself instead of a copy
// of its bytes.
TDecodedPicture DecodeIsolatedFile(int fd, const char* type);
TDecodedPicture DecodeIsolatedFile(int fd, const char* type, const TIsolatedDecoderSetup& setup);

// The first frame of the open regular file `fd` for a view of `view` device
// pixels (decode/DecodeProtocol.h's first-frame request), with the whole
// picture's size in its fullSize; nullopt when the helper says the file has
// none, and at once, without a helper, for a type that never has one or a
// view outside the request's limit. Throws as DecodeIsolatedFile does.
std::optional<TDecodedPicture> DecodeIsolatedFirstFrame(int fd, const char* type, QSize view,
                                                        const TIsolatedDecoderSetup& setup = {});

// The helper DecodeIsolated starts: moravel-decode beside the running
// executable when it is there, else the build tree's.
QString IsolatedDecoderPath();

}  // namespace moravel
