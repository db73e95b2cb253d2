#pragma once
#include "core/LoadRequest.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace moravel {

// How far the worker is with one picture.
struct TPrefetchProgress {
    enum class TState {
        None,       // not asked for, not kept, or made from an older state of the file
        Queued,     // asked for, not begun
        Preparing,  // the worker is at it
        Prepared,   // held, ready to be taken
        Failed,     // its decode failed: taking it gives the error at once
    };
    TState state = TState::None;
    // While preparing: how long the worker has been at it.
    std::chrono::milliseconds busyFor{0};
};

// The worker that prepares pictures ahead of time (TPictureCache).
class IPrefetcher {
public:
    virtual ~IPrefetcher() = default;
    // The pictures to prepare, by urgency and within one urgency most needed
    // first, and those to keep only if held already.
    virtual void Prefetch(const std::vector<TLoadRequest>& requests, const QStringList& keep) = 0;
    // The overlay text prepared for `path`, if any.
    virtual std::optional<QString> OverlayText(const QString& path) = 0;
    // How far the worker is with the file at `path` as it is now.
    virtual TPrefetchProgress Progress(const QString& path) = 0;
};

}  // namespace moravel
