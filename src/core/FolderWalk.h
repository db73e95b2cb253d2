#pragma once
// Reading folders for the picture list: one folder's pictures, and those of
// every folder below it on a worker thread. Names starting with "." are
// hidden (and left out), only regular files or symbolic links to them are
// pictures, and each folder's names come in the sorter's order.
#include "core/PackedNames.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace moravel {

class TNamePatterns;
class TNameSorter;

// `name` in `folder`; a name that starts with "/" (a path given besides the
// folder) is its own.
QString JoinPath(const QString& folder, const QString& name);

// [[noreturn]] EOSError for `path` with the system's message for `error`.
[[noreturn]] void ThrowOSError(const QString& path, int error);

// The pictures of `folder` that match `patterns`, sorted. Makes `folder` the
// working directory when `enter`. Throws EOSError when it cannot be read.
TPackedNames ReadFolderPictures(const QString& folder, const TNamePatterns& patterns,
                                TNameSorter& sorter, bool enter);

// The folders below `root`, read on a thread of its own from the moment it
// is made: depth first, each folder's pictures (as paths relative to the
// root) before the folders below it, both in the locale's order. Hidden
// folders are left out, a folder reached twice through links is read once,
// and one that cannot be read is skipped. `notify` runs on that thread when
// the reading ends, unless the walk was cancelled. Gone, it cancels the
// reading and waits for its thread.
class TFolderWalk {
public:
    TFolderWalk(const QString& root, const QStringList& patterns, const QLocale& locale,
                std::function<void()> notify);
    ~TFolderWalk();
    TFolderWalk(const TFolderWalk&) = delete;
    TFolderWalk& operator=(const TFolderWalk&) = delete;

    bool Done() const { return fDone; }
    // Waits for the reading to end; Pictures() and Folders() are then whole.
    void Wait();
    // Relative to the root, in list order.
    const TPackedNames& Pictures() const { return fPictures; }
    // Every folder read below the root, absolute.
    const QStringList& Folders() const { return fFolders; }

private:
    void Run(const QString& root, const QStringList& patterns, const QLocale& locale);

    std::atomic<bool> fCancel{false};
    std::atomic<bool> fDone{false};
    TPackedNames fPictures;
    QStringList fFolders;
    std::thread fThread;
};

}  // namespace moravel
