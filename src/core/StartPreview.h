#pragma once
// The command line's picture decoded small from the program's first moment,
// on a thread of its own: the first frame then waits neither for the
// application object nor for the window to be made. main() begins it before
// anything else; the picture loader takes it for the first picture shown.
#include "core/PictureCache.h"
#include "imaging/JpegPreview.h"

#include <QSize>
#include <QString>

#include <future>
#include <optional>

namespace moravel {

class TStartPreview {
public:
    // Begins decoding the JPEG at `path` (nothing for another type) for a view
    // of `view` device pixels, turned upright, its colours left for
    // PreviewToDisplay. Replaces what was begun before.
    void Begin(const QString& path, QSize view);
    // Whether the decode begun is of the file at `path` as it is now (by the
    // file itself: the list may spell its path otherwise) and not taken yet.
    bool BegunFor(const QString& path) const;
    // Whether the decode begun has ended.
    bool Done() const;
    // The decode's result, waiting for it; nullopt when the file gave none.
    // Hands it over once.
    std::optional<TJpegPreview> Take();
    // The decode itself, handed over once without waiting for it, for a
    // thread that waits; not valid when none was begun.
    std::future<std::optional<TJpegPreview>> TakeDecode();

private:
    std::optional<TFileStamp> fFile;
    std::future<std::optional<TJpegPreview>> fDecode;
};

// The program's one.
TStartPreview& StartPreview();

}  // namespace moravel
