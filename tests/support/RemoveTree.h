#pragma once
// Removes a folder and everything under it by the file system's bytes. Qt's
// own removal (QTemporaryDir, QDir::removeRecursively) cannot name entries
// whose names are not UTF-8 and leaves them behind.
#include <QByteArray>

#include <ftw.h>

#include <cstdio>

namespace moravel::testing_support {

inline void RemoveTree(const QByteArray& path)
{
    ::nftw(
        path.constData(),
        [](const char* entry, const struct stat*, int, FTW*) { return std::remove(entry); },
        16,
        FTW_DEPTH | FTW_PHYS);
}

}  // namespace moravel::testing_support
