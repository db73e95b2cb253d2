#pragma once
// A decoder for the loader's worker that the test holds and lets go.
#include "core/PictureCache.h"
#include "sys/Errors.h"

#include <QColor>
#include <QFile>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace moravel::test {

inline QImage Filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The worker's decoder: full pictures of 80 x 64, red; files named in
// `broken` fail; each file named in `held` waits until released.
class TFakeDecoder {
public:
    std::set<QString> broken;

    void Hold(const QString& name)
    {
        const std::lock_guard lock(fMutex);
        fHeld.insert(name);
    }
    void Release()
    {
        {
            const std::lock_guard lock(fMutex);
            fHeld.clear();
        }
        fChanged.notify_all();
    }
    // Waits until the worker is held in the decode of `name`.
    bool WaitHeldIn(const QString& name)
    {
        std::unique_lock lock(fMutex);
        return fChanged.wait_for(
            lock, std::chrono::seconds(20), [&] { return fHolding.count(name) > 0; });
    }
    std::vector<QString> Decoded()
    {
        const std::lock_guard lock(fMutex);
        return fDecoded;
    }
    TPictureCache::TDecoder Decoder()
    {
        return [this](const QString& path) -> std::optional<TDecodedPicture> {
            const QString name = path.mid(path.lastIndexOf('/') + 1);
            if (!QFile::exists(path))
                throw EOSError(path.toStdString() + ": No such file or directory", 2);
            {
                std::unique_lock lock(fMutex);
                fDecoded.push_back(name);
                fHolding.insert(name);
                fChanged.notify_all();
                // Bounded, so a test that fails while holding still ends.
                fChanged.wait_for(
                    lock, std::chrono::seconds(20), [&] { return fHeld.count(name) == 0; });
                fHolding.erase(name);
            }
            if (broken.count(name))
                throw EInvalidGraphic(name.toStdString() + ": the data does not decode");
            TDecodedPicture decoded;
            decoded.image = Filled(QSize(80, 64), Qt::red);
            decoded.exifOrientation = 6;
            return decoded;
        };
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::set<QString> fHeld, fHolding;
    std::vector<QString> fDecoded;
};

}  // namespace moravel::test
