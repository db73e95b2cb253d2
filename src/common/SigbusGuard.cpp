#include "common/SigbusGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace moravel {
namespace {

// The mappings being read, as [begin, end) address ranges. A fixed table of
// atomics, because the signal handler may take no lock. More decodes at once
// than slots run unguarded.
struct TGuardSlot {
    std::atomic<bool> claimed{false};
    std::atomic<std::uintptr_t> begin{0};  // 0 while the slot holds no range
    std::atomic<std::uintptr_t> end{0};
};
constexpr int kGuardSlots = 16;
TGuardSlot gGuards[kGuardSlots];
std::uintptr_t gPageSize = 4096;
struct sigaction gPreviousBus {};

// Hands the fault to the handler that was installed before ours.
void ForwardBus(int signal, siginfo_t* info, void* context)
{
    if (gPreviousBus.sa_flags & SA_SIGINFO) {
        if (gPreviousBus.sa_sigaction) {
            gPreviousBus.sa_sigaction(signal, info, context);
            return;
        }
    } else if (gPreviousBus.sa_handler != SIG_DFL && gPreviousBus.sa_handler != SIG_IGN) {
        gPreviousBus.sa_handler(signal);
        return;
    }
    // No handler before ours: the fault repeats on return and ends the
    // program as it would have without us.
    ::signal(SIGBUS, SIG_DFL);
}

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (const TGuardSlot& slot : gGuards) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin != 0 && address >= begin && address < end) {
            // A private page of zeros in place of the lost one; the read
            // that faulted runs again on return and finds it.
            void* page = reinterpret_cast<void*>(address & ~(gPageSize - 1));
            if (::mmap(
                    page, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
                MAP_FAILED)
                return;
            break;
        }
    }
    ForwardBus(signal, info, context);
}

void InstallSigbusGuard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0)
            gPageSize = static_cast<std::uintptr_t>(page);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gPreviousBus);
    });
}

int ClaimGuard(const char* data, std::size_t size)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    for (int i = 0; i < kGuardSlots; ++i) {
        bool expected = false;
        if (gGuards[i].claimed.compare_exchange_strong(expected, true)) {
            // The end first: the handler reads a range only once its begin is set.
            gGuards[i].end.store(begin + size, std::memory_order_release);
            gGuards[i].begin.store(begin, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void ReleaseGuard(int slot)
{
    if (slot < 0)
        return;
    gGuards[slot].begin.store(0, std::memory_order_release);
    gGuards[slot].end.store(0, std::memory_order_release);
    gGuards[slot].claimed.store(false, std::memory_order_release);
}

}  // namespace

void TSigbusGuard::Guard(const void* data, std::size_t size)
{
    Release();
    if (!data || size == 0)
        return;
    InstallSigbusGuard();
    fSlot = ClaimGuard(static_cast<const char*>(data), size);
}

void TSigbusGuard::Release()
{
    ReleaseGuard(fSlot);
    fSlot = -1;
}

}  // namespace moravel
