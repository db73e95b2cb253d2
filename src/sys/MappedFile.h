#pragma once
// A picture file mapped read-only into memory, so a decoder touches only the
// pages it reads: a small picture padded out to gigabytes costs what the
// picture needs, not the file's size.
//
// A mapped page that vanishes while it is read (another program cut the file
// short, or the disk failed) would end the program with SIGBUS. While a
// TMappedFile is mapped, such a fault inside it puts a page of zeros in place
// of the missing one, so the decoder reads the lost part as zeros and fails
// or shows what is there, like a file that is cut short. Faults elsewhere go
// to the handler that was there before.
#include "common/SigbusGuard.h"
#include "sys/UniqueFd.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace moravel {

class TMappedFile {
public:
    // Opens `path` for reading. Throws EOSError with the system's message when
    // it cannot be opened, and when it is not a regular file (a folder, a
    // FIFO, a device) without waiting on it.
    explicit TMappedFile(const QString& path);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    // The file's size when it was opened.
    std::int64_t FileSize() const { return fFileSize; }

    // Maps the whole file (an empty file maps to no bytes). Throws EOSError
    // when the system refuses the mapping.
    void Map();

    const char* Data() const { return fData; }
    // The open file, for handing to a helper process without copying it.
    int Descriptor() const { return fFd.Get(); }
    std::size_t Size() const { return fSize; }

private:
    std::string fName;
    TUniqueFd fFd;
    std::int64_t fFileSize = 0;
    const char* fData = nullptr;
    std::size_t fSize = 0;
    TSigbusGuard fGuard;
};

}  // namespace moravel
