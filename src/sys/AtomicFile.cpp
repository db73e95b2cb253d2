#include "AtomicFile.h"

#include "Errors.h"
#include "FileNames.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moravel {

namespace {

// Hex digits of the random part of a temporary name.
constexpr qsizetype kRandomDigits = 16;

// Names stay under the file system's 255 bytes however long the target's is.
constexpr qsizetype kNameKept = 120;

// ".<name>.tmp-": the start of every temporary name for a target `name`.
QByteArray TempPrefix(const QByteArray& name)
{
    return "." + name.left(kNameKept) + ".tmp-";
}

// "<prefix><pid>-<random>": the writer's process is in the name, so a later
// writer can tell a leftover of a dead one from a file still being written.
QByteArray NewTempName(const QByteArray& name)
{
    unsigned char random[kRandomDigits / 2] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Without the pool, time and address still differ between tries.
        const auto mix =
            static_cast<unsigned long long>(::clock()) ^ reinterpret_cast<std::uintptr_t>(&random);
        std::memcpy(random, &mix, sizeof random);
    }
    return TempPrefix(name) + QByteArray::number(::getpid()) + "-" +
           QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
}

// The umask, which a new file's mode honours; read, not set, since setting
// it to read it would race with other threads creating files.
mode_t CurrentUmask()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return 022;
    mode_t mask = 022;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Umask:", 6) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8) & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// The process named in `name` when it is a temporary name of this class
// (".<target>.tmp-<pid>-<16 hex digits>"), for any target; 0 otherwise.
long TempNameWriter(const QByteArray& name)
{
    static const QByteArray kTmp = ".tmp-";
    const qsizetype dash = name.size() - kRandomDigits - 1;
    if (!name.startsWith('.') || dash < 0 || name[dash] != '-')
        return 0;
    for (qsizetype i = dash + 1; i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return 0;
    const qsizetype tmp = name.lastIndexOf(kTmp, dash);
    const qsizetype first = tmp + kTmp.size();
    // A target's name of one byte or more, a process number of ten digits at most.
    if (tmp < 2 || dash - first < 1 || dash - first > 10)
        return 0;
    for (qsizetype i = first; i < dash; ++i)
        if (name[i] < '0' || name[i] > '9')
            return 0;
    bool ok = false;
    const long pid = name.mid(first, dash - first).toLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// Removes from the folder open at `dirFd` the temporary names of writers that
// died between naming their file and renaming it, whatever their target: the
// process named in the name is gone.
void RemoveLeftoversIn(int dirFd)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = TempNameWriter(QByteArray(entry->d_name));
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

bool UnnamedFilesRefused(int error)
{
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

TAtomicFile::TAtomicFile(QString target, bool unnamed)
    : fTarget(std::move(target)), fUnnamed(unnamed)
{
    const std::string display = DisplayFileNameUtf8(fTarget);
    QByteArray path = FileNameBytes(fTarget);
    if (path.isEmpty())
        throw MakeOSError(display, ENOENT);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(path.constData(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    const qsizetype slash = path.lastIndexOf('/');
    fFolder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    fName = path.mid(slash + 1);
    if (fName.isEmpty() || fName == "." || fName == "..")
        throw MakeOSError(display, EISDIR);
    fReplaced = FileNameFromBytes(
        std::string_view(path.constData(), static_cast<std::size_t>(path.size())));

    fDirFd = ::open(fFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fDirFd < 0)
        throw MakeOSError(display, errno);
    if (fUnnamed) {
        fFd = ::openat(fDirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fFd < 0 && !UnnamedFilesRefused(errno)) {
            const int error = errno;
            Discard();
            throw MakeOSError(display, error);
        }
        fUnnamed = fFd >= 0;
    }
    for (int attempt = 0; fFd < 0 && attempt < 16; ++attempt) {
        fTempName = NewTempName(fName);
        fFd = ::openat(fDirFd,
                       fTempName.constData(),
                       O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW,
                       0600);
        if (fFd < 0 && errno != EEXIST) {
            const int error = errno;
            fTempName.clear();
            Discard();
            throw MakeOSError(display, error);
        }
    }
    if (fFd < 0) {
        fTempName.clear();
        Discard();
        throw MakeOSError(display, EEXIST);
    }
}

TAtomicFile::~TAtomicFile()
{
    Discard();
}

void TAtomicFile::Discard()
{
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
    if (!fCommitted && !fTempName.isEmpty() && fDirFd >= 0)
        ::unlinkat(fDirFd, fTempName.constData(), 0);
    fTempName.clear();
    if (fDirFd >= 0)
        ::close(fDirFd);
    fDirFd = -1;
}

QString TAtomicFile::WritePath() const
{
    if (fFd < 0)
        return {};
    if (!fUnnamed) {
        const QByteArray path = fFolder + "/" + fTempName;
        return FileNameFromBytes(
            std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
    }
    return QStringLiteral("/proc/self/fd/") + QString::number(fFd);
}

void TAtomicFile::Write(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fFd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw MakeOSError(DisplayFileNameUtf8(fTarget), n < 0 ? errno : EIO);
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void TAtomicFile::Commit()
{
    const std::string display = DisplayFileNameUtf8(fTarget);
    if (fFd < 0 || fCommitted)
        throw MakeOSError(display, EBADF);
    if (::fsync(fFd) != 0)
        throw MakeOSError(display, errno);

    // The replaced file's mode and owner carry over, so a file kept private
    // stays private; a new file is made as any other would be.
    struct stat old {};
    const bool exists = ::fstatat(fDirFd, fName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    mode_t mode = 0666 & ~CurrentUmask();
    if (exists && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            if (::fchown(fFd, old.st_uid, old.st_gid) != 0) {
                // Only root may give a file away: the writer keeps it.
            }
    }
    if (::fchmod(fFd, mode) != 0)
        throw MakeOSError(display, errno);

    RemoveLeftoversIn(fDirFd);

    if (fUnnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fFd);
        const auto link = [&](const QByteArray& name) {
            if (::linkat(AT_FDCWD, self.constData(), fDirFd, name.constData(), AT_SYMLINK_FOLLOW) ==
                0)
                return 0;
            if (errno != ENOENT)
                return errno;
            // Without /proc, the descriptor itself (needs CAP_DAC_READ_SEARCH).
            return ::linkat(fFd, "", fDirFd, name.constData(), AT_EMPTY_PATH) == 0 ? 0 : errno;
        };
        // A new target is named directly: no rename, no moment with a
        // temporary name. EEXIST: someone made it meanwhile; replace it.
        int error = exists ? EEXIST : link(fName);
        if (error == 0) {
            fCommitted = true;
        } else if (error != EEXIST) {
            throw MakeOSError(display, error);
        } else {
            for (int attempt = 0; attempt < 16; ++attempt) {
                fTempName = NewTempName(fName);
                error = link(fTempName);
                if (error != EEXIST)
                    break;
            }
            if (error != 0) {
                fTempName.clear();
                throw MakeOSError(display, error);
            }
        }
    }
    if (!fCommitted) {
        if (::renameat(fDirFd, fTempName.constData(), fDirFd, fName.constData()) != 0) {
            const int error = errno;
            ::unlinkat(fDirFd, fTempName.constData(), 0);
            fTempName.clear();
            throw MakeOSError(display, error);
        }
        fCommitted = true;
    }
    fTempName.clear();
    // The rename reaches the disk with the folder. The new content is in
    // place either way, so a failure here is not the write's.
    ::fsync(fDirFd);
    Discard();
}

void TAtomicFile::RemoveLeftovers(const QString& folder)
{
    const QByteArray path = FileNameBytes(folder);
    if (path.isEmpty())
        return;
    const int dirFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    RemoveLeftoversIn(dirFd);
    ::close(dirFd);
}

void TAtomicFile::WriteFile(const QString& target, const QByteArray& bytes)
{
    TAtomicFile file(target);
    file.Write(bytes);
    file.Commit();
}

}  // namespace moravel
