#pragma once
// The frames of WebP, AVIF and JPEG XL animations from moravel-decode
// (decode/FramesProtocol.h): one helper process per pass, kept alive while
// the pass plays and asked for one frame at a time, each handed over in
// the memfd the viewer maps (its size checked and sealed first). A helper
// that fails, answers out of turn or takes longer than kFrameWallTimeMs for
// a frame ends the animation there (EInvalidGraphic).
#include "imaging/AnimationFrames.h"
#include "sys/MappedFile.h"

#include <QString>

#include <memory>
#include <string>

namespace moravel {

// The frames of the file `file` (kept open with the source) of type `type`
// (webp, avif or jxl). Starts no helper yet: the first frame asked for
// does.
std::unique_ptr<IFrameSource> OpenIsolatedFrames(std::unique_ptr<TMappedFile> file,
                                                 const std::string& type,
                                                 const QString& helperPath = {});

}  // namespace moravel
