/*
 * Keeps one background preview decode together with the stamp its file had beforehand, so a caller
 * can check that the two still match before taking the result or its future.
 */
#include "core/StartPreview.h"

#include <chrono>
#include <utility>

namespace moravel {

void TStartPreview::Begin(const QString& path, QSize view)
{
    if (fDecode.valid())
        fDecode.wait();
    fDecode = {};
    fFile.reset();
    if (!IsJpegName(path))
        return;
    // Stamped before the decode starts, so a file rewritten during it no longer matches in
    // BegunFor.
    fFile = StampOf(path);
    if (!fFile)
        return;
    try {
        fDecode = std::async(std::launch::async, [path, view] {
            return DecodeJpegPreview(path, view, true, TPreviewColours::Later);
        });
    } catch (...) {
        // No thread to be had: the loader decodes its preview itself.
        fFile.reset();
    }
}

bool TStartPreview::BegunFor(const QString& path) const
{
    return fDecode.valid() && fFile && fFile == StampOf(path);
}

bool TStartPreview::Done() const
{
    return fDecode.valid() &&
           fDecode.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<TJpegPreview> TStartPreview::Take()
{
    fFile.reset();
    if (!fDecode.valid())
        return std::nullopt;
    // Rethrows what the decode threw, and leaves fDecode invalid, so a second Take gives nullopt.
    return fDecode.get();
}

std::future<std::optional<TJpegPreview>> TStartPreview::TakeDecode()
{
    fFile.reset();
    return std::move(fDecode);
}

TStartPreview& StartPreview()
{
    static TStartPreview preview;
    return preview;
}

}  // namespace moravel
