#pragma once
// Follows a collection's folders: when files come, go or are renamed in one
// of them, the list is read again a moment later. Changes come in bursts (a
// copy of many files), so the reading waits until they have paused for
// kRefreshQuiet, but never longer than kRefreshMaxDelay after the first
// change not read yet, so a folder that never stops changing is still
// followed.
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QFileSystemWatcher;
class QObject;
class QTimer;

namespace moravel {

inline constexpr std::chrono::milliseconds kRefreshQuiet{250};
inline constexpr std::chrono::milliseconds kRefreshMaxDelay{1000};

// How long to wait before reading, for a change at `now` when the first
// change not read yet came at `firstUnread`.
std::chrono::milliseconds RefreshDelay(std::chrono::steady_clock::time_point firstUnread,
                                       std::chrono::steady_clock::time_point now);

class TCollectionWatcher {
public:
    // `refresh` runs on the thread the watcher was made on.
    explicit TCollectionWatcher(std::function<void()> refresh);
    ~TCollectionWatcher();
    TCollectionWatcher(const TCollectionWatcher&) = delete;
    TCollectionWatcher& operator=(const TCollectionWatcher&) = delete;

    // Watches exactly `folders` from now on.
    void Watch(const QStringList& folders);
    // Watches nothing (and keeps no watcher of the system's).
    void Stop();
    QStringList Watched() const;

    // A change seen in a watched folder.
    void Changed();
    // A reading is due.
    bool RefreshPending() const;

private:
    const std::function<void()> fRefresh;
    std::unique_ptr<QObject> fContext;  // owns the timer
    QTimer* fTimer = nullptr;
    std::unique_ptr<QFileSystemWatcher> fWatcher;
    std::chrono::steady_clock::time_point fFirstUnread;
};

}  // namespace moravel
