#pragma once
// A guard for a file mapped into memory. A mapped page that vanishes while it
// is read (another program cut the file short, or the disk failed) would end
// the program with SIGBUS. While a range is guarded, such a fault inside it
// puts a page of zeros in place of the missing one, so the reader sees the
// lost part as zeros, like a file that is cut short. Faults elsewhere go to
// the handler that was there before. Guard a range before reading it and
// release it before unmapping it.
#include <cstddef>

namespace moravel {

class TSigbusGuard {
public:
    TSigbusGuard() = default;
    ~TSigbusGuard() { Release(); }
    TSigbusGuard(const TSigbusGuard&) = delete;
    TSigbusGuard& operator=(const TSigbusGuard&) = delete;

    // Guards [data, data + size) in place of any range guarded before. A
    // fixed number of ranges can be guarded at once; beyond it a range runs
    // unguarded.
    void Guard(const void* data, std::size_t size);
    void Release();

private:
    int fSlot = -1;
};

}  // namespace moravel
