/*
 * Turns bursts of folder notices into single calls of fRefresh through one restartable timer.
 * Watch() brings the system's watcher in line with a folder list, each notice reaches Changed(),
 * and Changed() restarts the timer for as long as RefreshDelay() says. The timer's running state
 * and fFirstUnread carry a burst from one notice to the next.
 */
#include "core/CollectionWatcher.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace moravel {

std::chrono::milliseconds RefreshDelay(std::chrono::steady_clock::time_point firstUnread,
                                       std::chrono::steady_clock::time_point now)
{
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(firstUnread + kRefreshMaxDelay - now);
    // With the first change at 0 ms, one at 100 ms waits the full 250 ms, one at 900 ms the
    // remaining 100 ms, and one at 1200 ms waits 0 rather than a negative time.
    return std::clamp(left, milliseconds(0), kRefreshQuiet);
}

TCollectionWatcher::TCollectionWatcher(std::function<void()> refresh)
    : fRefresh(std::move(refresh)), fContext(std::make_unique<QObject>())
{
    fTimer = new QTimer(fContext.get());
    fTimer->setSingleShot(true);
    QObject::connect(fTimer, &QTimer::timeout, fContext.get(), [this] { fRefresh(); });
}

TCollectionWatcher::~TCollectionWatcher() = default;

void TCollectionWatcher::Watch(const QStringList& folders)
{
    if (!fWatcher) {
        fWatcher = std::make_unique<QFileSystemWatcher>();
        QObject::connect(fWatcher.get(),
                         &QFileSystemWatcher::directoryChanged,
                         fContext.get(),
                         [this] { Changed(); });
    }
    const QStringList watched = fWatcher->directories();
    for (const QString& folder : watched)
        if (!folders.contains(folder))
            fWatcher->removePath(folder);
    QStringList added;
    for (const QString& folder : folders)
        if (!watched.contains(folder))
            added << folder;
    if (!added.isEmpty())
        fWatcher->addPaths(added);
}

void TCollectionWatcher::Stop()
{
    fWatcher.reset();
}

QStringList TCollectionWatcher::Watched() const
{
    return fWatcher ? fWatcher->directories() : QStringList();
}

void TCollectionWatcher::Changed()
{
    const auto now = std::chrono::steady_clock::now();
    // An idle timer means nothing is unread, so this change opens a burst; later ones must leave
    // fFirstUnread alone or the maximum delay would keep moving away.
    if (!fTimer->isActive())
        fFirstUnread = now;
    fTimer->start(RefreshDelay(fFirstUnread, now));
}

bool TCollectionWatcher::RefreshPending() const
{
    return fTimer->isActive();
}

}  // namespace moravel
