#include "imaging/FirstFrame.h"

#include "imaging/IsolatedDecoder.h"
#include "imaging/PictureCodecs.h"
#include "sys/MappedFile.h"

#include <algorithm>

namespace moravel {

std::optional<TFirstFrame> DecodeFirstFrame(const QString& path, QSize view, bool upright) noexcept
{
    if (IsJpegName(path))
        return DecodeJpegPreview(path, view, upright);
    try {
        const char* type = HelperTypeFor(path);
        if (!type || !decode::OffersFirstFrame(type) || view.isEmpty())
            return std::nullopt;
        // The helper covers the view in either orientation for the formats
        // the viewer turns; the others it gives as they stand.
        TMappedFile file(path);
        if (file.FileSize() <= 0 || file.FileSize() > kMaxPictureFileBytes)
            return std::nullopt;
        std::optional<TDecodedPicture> decoded =
            DecodeIsolatedFirstFrame(file.Descriptor(), type, view);
        if (!decoded || decoded->image.isNull() || decoded->fullSize.isEmpty())
            return std::nullopt;
        TFirstFrame frame;
        frame.fullSize = decoded->fullSize;
        frame.denominator =
            std::max(1, decoded->fullSize.width() / std::max(1, decoded->image.width()));
        frame.decoded = std::move(*decoded);
        frame.decoded.fullSize = QSize();
        PreviewToDisplay(frame);
        return frame;
    } catch (...) {
        // A file that does not decode, a helper that fails, no memory: no
        // first frame; the full decode meets the error as it always did.
        return std::nullopt;
    }
}

}  // namespace moravel
