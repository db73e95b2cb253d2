/*
 * Opens a regular file read-only and maps its whole content on request. The constructor checks the
 * type and records the size, and Map creates the mapping and hands its range to fGuard. The
 * destructor releases the guard while that range is still mapped, then unmaps it.
 */
#include "sys/MappedFile.h"

#include "sys/Errors.h"
#include "sys/FileNames.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace moravel {

TMappedFile::TMappedFile(const QString& path) : fName(DisplayFileNameUtf8(path))
{
    const QByteArray native = FileNameBytes(path);
    // O_NONBLOCK keeps a FIFO with a picture's name from blocking the open.
    fFd.Reset(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fFd.Valid())
        throw MakeOSError(fName, errno);
    // Asking the descriptor, not the path, describes the very file that was opened.
    struct stat info {};
    if (::fstat(fFd.Get(), &info) != 0)
        throw MakeOSError(fName, errno);
    if (!S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode))
            throw MakeOSError(fName, EISDIR);
        throw EOSError(fName + ": not a regular file", EINVAL);
    }
    fFileSize = info.st_size;
}

TMappedFile::~TMappedFile()
{
    fGuard.Release();
    if (fData)
        ::munmap(const_cast<char*>(fData), fSize);
}

void TMappedFile::Map()
{
    // A repeated call keeps the first mapping; an empty file gets none, since mmap rejects a zero
    // length.
    if (fData || fFileSize <= 0)
        return;
    const auto size = static_cast<std::size_t>(fFileSize);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fFd.Get(), 0);
    if (data == MAP_FAILED)
        throw MakeOSError(fName, errno);
    // Decoders read from the start to the end; the kernel reads ahead.
    ::madvise(data, size, MADV_SEQUENTIAL);
    fData = static_cast<const char*>(data);
    fSize = size;
    fGuard.Guard(fData, fSize);
}

}  // namespace moravel
