#include "imaging/PictureBuffers.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace moravel {

namespace {

using Clock = std::chrono::steady_clock;

// Transparent huge pages come in 2 MB on x86-64 and arm64 (4 KB base pages).
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t RoundedToHugePages(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

TPictureBuffer MapBuffer(std::size_t bytes, bool populate)
{
    const std::size_t capacity = RoundedToHugePages(bytes);
    if (capacity < bytes)  // rounding wrapped around
        throw std::bad_alloc();
    // Over-mapped by a huge page, then cut to a 2 MB boundary at both ends:
    // a buffer can serve either kind of picture later.
    const std::size_t span = capacity + kHugePage;
    void* mapping = ::mmap(nullptr,
                           span,
                           populate ? PROT_NONE : PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS,
                           -1,
                           0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    void* address = reinterpret_cast<void*>(aligned);
    if (populate) {
        // Huge pages can make a fault wait while the kernel compacts memory
        // to find them; pages mapped all at once never wait like that.
        if (::mmap(address,
                   capacity,
                   PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_POPULATE,
                   -1,
                   0) == MAP_FAILED) {
            ::munmap(mapping, span);
            throw std::bad_alloc();
        }
    } else {
        ::madvise(address, capacity, MADV_HUGEPAGE);
    }
    if (aligned > start)
        ::munmap(mapping, aligned - start);
    if (const std::uintptr_t end = start + span; end > aligned + capacity)
        ::munmap(reinterpret_cast<void*>(aligned + capacity), end - (aligned + capacity));
    return {address, capacity};
}

class TPool {
public:
    TPictureBuffer Acquire(std::size_t bytes, bool populate)
    {
        TPictureBuffer pooled;
        {
            const std::lock_guard lock(fMutex);
            fLastUse = Clock::now();
            // A buffer much larger than asked would hold memory the picture
            // does not use for as long as the picture lives.
            const std::size_t most = bytes + bytes / 8 + kHugePage;
            auto best = fPooled.end();
            for (auto it = fPooled.begin(); it != fPooled.end(); ++it)
                if (it->capacity >= bytes && it->capacity <= most &&
                    (best == fPooled.end() || it->capacity < best->capacity))
                    best = it;
            if (best != fPooled.end()) {
                pooled = *best;
                fPooled.erase(best);
                fStats.pooled = fPooled.size();
                fStats.pooledBytes -= pooled.capacity;
                ++fStats.reused;
            }
        }
        if (pooled.address) {
            if (populate)  // pages a picture never touched are not there yet
                ::madvise(pooled.address, pooled.capacity, MADV_POPULATE_WRITE);
            return pooled;
        }
        const TPictureBuffer buffer = MapBuffer(bytes, populate);
        const std::lock_guard lock(fMutex);
        ++fStats.mapped;
        return buffer;
    }

    void Release(TPictureBuffer buffer) noexcept
    {
        if (!buffer.address)
            return;
        const std::lock_guard lock(fMutex);
        fLastUse = Clock::now();
        if (buffer.capacity > fLimits.bytes || fLimits.buffers == 0) {
            DoomLocked(buffer);
        } else {
            fPooled.push_back(buffer);
            fStats.pooledBytes += buffer.capacity;
            // The oldest go first: the newest fit the pictures of now.
            while (fPooled.size() > fLimits.buffers || fStats.pooledBytes > fLimits.bytes) {
                fStats.pooledBytes -= fPooled.front().capacity;
                DoomLocked(fPooled.front());
                fPooled.pop_front();
            }
            fStats.pooled = fPooled.size();
        }
        WakeLocked();
    }

    void SetLimits(const TPictureBufferLimits& limits)
    {
        const std::lock_guard lock(fMutex);
        fLimits = limits;
        while (!fPooled.empty() &&
               (fPooled.size() > fLimits.buffers || fStats.pooledBytes > fLimits.bytes)) {
            fStats.pooledBytes -= fPooled.front().capacity;
            DoomLocked(fPooled.front());
            fPooled.pop_front();
        }
        fStats.pooled = fPooled.size();
        WakeLocked();
    }

    TPictureBufferLimits Limits()
    {
        const std::lock_guard lock(fMutex);
        return fLimits;
    }

    TPictureBufferStats Stats()
    {
        const std::lock_guard lock(fMutex);
        return fStats;
    }

    void Flush()
    {
        std::unique_lock lock(fMutex);
        fFlushed.wait(lock, [&] { return fDoomed.empty() && !fUnmapping; });
    }

private:
    void DoomLocked(TPictureBuffer buffer) noexcept
    {
        try {
            fDoomed.push_back(buffer);
        } catch (...) {
            // No memory for the list: unmapped here, once, rather than kept.
            ::munmap(buffer.address, buffer.capacity);
            ++fStats.unmapped;
        }
    }

    void WakeLocked() noexcept
    {
        if (!fStarted) {
            try {
                std::thread([this] { Run(); }).detach();
                fStarted = true;
            } catch (...) {
                // Without a thread, what was let go is unmapped here.
                for (const TPictureBuffer& b : fDoomed)
                    ::munmap(b.address, b.capacity);
                fStats.unmapped += fDoomed.size();
                fDoomed.clear();
                fFlushed.notify_all();
                return;
            }
        }
        fWake.notify_all();
    }

    void Run()
    {
        // Unmapping is never urgent; the window's frames are.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        std::unique_lock lock(fMutex);
        for (;;) {
            if (!fDoomed.empty()) {
                std::vector<TPictureBuffer> doomed;
                doomed.swap(fDoomed);
                fUnmapping = true;
                lock.unlock();
                for (const TPictureBuffer& b : doomed)
                    ::munmap(b.address, b.capacity);
                lock.lock();
                fUnmapping = false;
                fStats.unmapped += doomed.size();
                fFlushed.notify_all();
                continue;
            }
            if (fPooled.empty()) {
                fWake.wait(lock);
                continue;
            }
            // Held unused since the last picture came or went: let it all go.
            const Clock::time_point due = fLastUse + fLimits.idle;
            if (Clock::now() < due) {
                fWake.wait_until(lock, due);
                continue;
            }
            for (const TPictureBuffer& b : fPooled)
                DoomLocked(b);
            fPooled.clear();
            fStats.pooled = 0;
            fStats.pooledBytes = 0;
        }
    }

    std::mutex fMutex;
    std::condition_variable fWake;
    std::condition_variable fFlushed;
    std::deque<TPictureBuffer> fPooled;  // the most recently released last
    std::vector<TPictureBuffer> fDoomed;
    TPictureBufferLimits fLimits;
    TPictureBufferStats fStats;
    Clock::time_point fLastUse = Clock::now();
    bool fUnmapping = false;
    bool fStarted = false;
};

// Never destroyed: pictures let go during the program's exit still come back
// to it, and its thread may still be unmapping.
TPool& Pool()
{
    static TPool* const pool = new TPool;
    return *pool;
}

}  // namespace

TPictureBuffer AcquirePictureBuffer(std::size_t bytes, bool populate)
{
    return Pool().Acquire(bytes, populate);
}

void ReleasePictureBuffer(TPictureBuffer buffer) noexcept
{
    Pool().Release(buffer);
}

void SetPictureBufferLimits(const TPictureBufferLimits& limits)
{
    Pool().SetLimits(limits);
}

TPictureBufferLimits PictureBufferLimits()
{
    return Pool().Limits();
}

TPictureBufferStats PictureBufferStats()
{
    return Pool().Stats();
}

void FlushPictureBuffers()
{
    Pool().Flush();
}

}  // namespace moravel
