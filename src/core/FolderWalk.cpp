/*
 * Lists matching picture names, either of one folder on the caller's thread or of the folders
 * below a root on a worker. Both ways read entries through open folder descriptors, filter them by
 * pattern and file type, and let a TNameSorter order each folder. The worker fills fPictures and
 * fFolders without a lock, so they are settled only once Done() is true or Wait() has returned.
 */
#include "core/FolderWalk.h"

#include "core/NameMatch.h"
#include "core/NameOrder.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/UniqueFd.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moravel {

QString JoinPath(const QString& folder, const QString& name)
{
    if (name.startsWith(u'/'))
        return name;
    // Joining "/" and "a" gives "/a", not "//a".
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

void ThrowOSError(const QString& path, int error)
{
    throw MakeOSError(DisplayFileNameUtf8(path), error);
}

TPackedNames ReadFolderPictures(const QString& folder, const TNamePatterns& patterns,
                                TNameSorter& sorter, bool enter)
{
    const QByteArray encoded = FileNameBytes(folder);
    // Closed however the read ends: appending a name can throw.
    const TUniqueDir dir(::opendir(encoded.constData()));
    if (!dir.Valid())
        ThrowOSError(folder, errno);
    const int fd = dir.Fd();

    TPackedNames found;
    found.bytes.reserve(1 << 16);
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* e = ::readdir(dir.Get());
        if (!e) {
            error = errno;
            break;
        }
        const char* raw = e->d_name;
        if (raw[0] == '.')
            continue;  // hidden, and "." and ".."
        const std::string_view name(raw, std::strlen(raw));
        if (!patterns.Matches(name))
            continue;
        // A known type spares a stat. Links and entries of unknown type need one, and fstatat with
        // flags 0 follows a link to its target, so a dangling link is dropped here.
        if (e->d_type != DT_REG) {
            if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
                continue;
            struct stat st;
            if (::fstatat(fd, raw, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        // Keeps every offset into the name and key buffers within 32 bits.
        if (found.bytes.size() > kMaxNameBytes) {
            error = EOVERFLOW;
            break;
        }
        found.Add(name);
    }
    // Entering through the open descriptor makes the working directory the very folder just read,
    // even if its path was renamed meanwhile, and only after a complete read.
    if (error == 0 && enter && ::fchdir(fd) != 0)
        error = errno;
    if (error != 0)
        ThrowOSError(folder, error);
    return sorter.Sort(found);
}

TFolderWalk::TFolderWalk(const QString& root, const QStringList& patterns, const QLocale& locale,
                         std::function<void()> notify)
{
    // The lambda takes its own copies, since the constructor's arguments may be gone before the
    // thread ends. fDone is set before notify so that the callback finds Done() true.
    fThread = std::thread([this, root, patterns, locale, notify = std::move(notify)] {
        Run(root, patterns, locale);
        fDone = true;
        if (notify && !fCancel)
            notify();
    });
}

TFolderWalk::~TFolderWalk()
{
    // The join also waits for a notify already running, so that callback must not block on the
    // thread destroying the walk.
    fCancel = true;
    if (fThread.joinable())
        fThread.join();
}

void TFolderWalk::Wait()
{
    if (fThread.joinable())
        fThread.join();
}

void TFolderWalk::Run(const QString& root, const QStringList& patterns, const QLocale& locale)
{
    TNameSorter sorter(locale);
    const TNamePatterns compiled(patterns);
    const TUniqueFd rootFd(
        ::open(FileNameBytes(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.Valid())
        return;
    // Every folder once, however many links lead to it.
    std::unordered_set<std::string> seen;
    auto firstVisit = [&](int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return false;
        // Device and inode together identify a folder whatever path led to it; the colon keeps
        // device 1, inode 23 apart from device 12, inode 3.
        return seen.insert(std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino)).second;
    };
    // Marking the root as seen keeps a link below it that points back up from listing the root
    // again as a subfolder.
    firstVisit(rootFd.Get());
    std::vector<std::string> read;  // the folders read, relative to the root
    // Depth first, a folder's pictures before the folders below it; the
    // stack holds the folders still to read, relative to the root.
    std::vector<std::string> stack{std::string()};
    while (!stack.empty() && !fCancel) {
        const std::string rel = std::move(stack.back());
        stack.pop_back();
        TUniqueFd fd(rel.empty()
                         ? ::dup(rootFd.Get())
                         : ::openat(rootFd.Get(), rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.Valid() || (!rel.empty() && !firstVisit(fd.Get())))
            continue;  // unreadable, or read already
        const TUniqueDir dir(::fdopendir(fd.Get()));
        if (!dir.Valid())
            continue;
        fd.Release();  // the folder owns it now
        TPackedNames files, subfolders;
        while (const dirent* e = ::readdir(dir.Get())) {
            if (fCancel)
                return;
            const std::string_view name(e->d_name);
            if (name.empty() || name.front() == '.')
                continue;  // hidden, and "." and ".."
            bool isFolder = e->d_type == DT_DIR;
            bool isFile = e->d_type == DT_REG;
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(dir.Fd(), e->d_name, &st, 0) != 0)
                    continue;
                isFolder = S_ISDIR(st.st_mode);
                isFile = S_ISREG(st.st_mode);
            }
            // The root's own pictures are left out: while rel is empty, only subfolders are
            // collected.
            TPackedNames* into = nullptr;
            if (isFolder)
                into = &subfolders;
            else if (isFile && !rel.empty() && compiled.Matches(name))
                into = &files;
            if (!into)
                continue;
            into->Add(name);
        }
        if (!rel.empty())
            read.push_back(rel);
        const TPackedNames sortedFiles = sorter.Sort(files);
        for (int i = 0; i < sortedFiles.Count(); ++i) {
            if (fPictures.bytes.size() > kMaxNameBytes)
                return;
            const std::string full = rel + '/' + std::string(sortedFiles.At(i));
            fPictures.Add(full);
        }
        const TPackedNames sortedFolders = sorter.Sort(subfolders);
        // Pushed in reverse so that the first name is popped first: with a and b below the root, b
        // goes in before a, and a's own subfolder x then lands above b, giving a, a/x, b.
        for (int i = sortedFolders.Count(); i-- > 0;)
            stack.push_back(rel.empty() ? std::string(sortedFolders.At(i))
                                        : rel + '/' + std::string(sortedFolders.At(i)));
    }
    for (const std::string& rel : read)
        fFolders << JoinPath(root, FileNameFromBytes(rel));
}

}  // namespace moravel
