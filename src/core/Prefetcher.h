#pragma once
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace moravel {

// The worker that prepares pictures ahead of time (TPictureCache).
class IPrefetcher {
public:
    virtual ~IPrefetcher() = default;
    // The pictures to prepare, most needed first, and those to keep only if
    // held already; `awaited`: the first is about to be waited for.
    virtual void Prefetch(const QStringList& paths, const QStringList& keep, bool awaited) = 0;
    virtual void SetViewSize(QSize size) = 0;
    virtual void SetAutoRotate(bool on) = 0;
    // The overlay text prepared for `path`, if any.
    virtual std::optional<QString> OverlayText(const QString& path) = 0;
};

}  // namespace moravel
