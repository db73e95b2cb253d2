#pragma once
// Owners of the system's handles: a file descriptor and an open folder,
// closed when their owner ends however it ends. Every descriptor and folder
// the program opens is held by one of these, so an exception between the
// open and the close leaks nothing.
#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace moravel {

// A file descriptor; -1 holds nothing.
class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : fFd(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(TUniqueFd&& other) noexcept : fFd(other.Release()) {}
    TUniqueFd& operator=(TUniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return fFd; }
    bool Valid() const { return fFd >= 0; }

    // Closes what it holds (a close error is lost: the descriptor is gone
    // either way) and takes `fd`.
    void Reset(int fd = -1)
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fFd, -1); }
    // Closes now and returns close's result (0, or -1 with errno set): for a
    // file just written, where a failed close can mean lost data. On Linux
    // the descriptor is gone even when close fails, so it is never retried.
    int Close() { return fFd >= 0 ? ::close(Release()) : 0; }

private:
    int fFd = -1;
};

// A folder opened with opendir; null holds nothing.
class TUniqueDir {
public:
    TUniqueDir() = default;
    explicit TUniqueDir(DIR* dir) : fDir(dir) {}
    ~TUniqueDir() { Reset(); }
    TUniqueDir(TUniqueDir&& other) noexcept : fDir(other.Release()) {}
    TUniqueDir& operator=(TUniqueDir&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    TUniqueDir(const TUniqueDir&) = delete;
    TUniqueDir& operator=(const TUniqueDir&) = delete;

    DIR* Get() const { return fDir; }
    bool Valid() const { return fDir != nullptr; }
    // The folder's descriptor, which closes with the folder.
    int Fd() const { return fDir ? ::dirfd(fDir) : -1; }

    void Reset(DIR* dir = nullptr)
    {
        if (fDir)
            ::closedir(fDir);
        fDir = dir;
    }
    DIR* Release() { return std::exchange(fDir, nullptr); }

private:
    DIR* fDir = nullptr;
};

}  // namespace moravel
