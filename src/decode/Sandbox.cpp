#include "decode/Sandbox.h"

#include <fcntl.h>
#include <linux/prctl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

// Landlock's interface, declared here because the headers of older systems
// lack it (the numbers are the same on every architecture).
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif

namespace moravel::decode {
namespace {

struct TLandlockRulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;  // ABI 4 on
    std::uint64_t scoped;            // ABI 6 on
};
constexpr unsigned kLandlockCreateRulesetVersion = 1u << 0;

// Every file right each ABI knows: execute to make symbolic links (13
// rights), refer (2), truncate (3), ioctl on devices (5).
constexpr std::uint64_t LandlockFileRights(long abi)
{
    std::uint64_t rights = (std::uint64_t(1) << 13) - 1;
    if (abi >= 2)
        rights |= std::uint64_t(1) << 13;
    if (abi >= 3)
        rights |= std::uint64_t(1) << 14;
    if (abi >= 5)
        rights |= std::uint64_t(1) << 15;
    return rights;
}
static_assert(LandlockFileRights(1) == 0x1FFF && LandlockFileRights(5) == 0xFFFF);
// Binding and connecting TCP ports (ABI 4); abstract Unix sockets and
// signals to processes outside the domain (ABI 6).
constexpr std::uint64_t kLandlockNetRights = 0x3;
constexpr std::uint64_t kLandlockScopes = 0x3;

// A ruleset that handles every right the kernel knows and grants none.
bool RestrictWithLandlock()
{
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockCreateRulesetVersion);
    if (abi < 1)
        return false;
    TLandlockRulesetAttr attr{};
    attr.handledAccessFs = LandlockFileRights(abi);
    if (abi >= 4)
        attr.handledAccessNet = kLandlockNetRights;
    if (abi >= 6)
        attr.scoped = kLandlockScopes;
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
    if (ruleset < 0)
        return false;
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(int(ruleset));
    return restricted;
}

void CloseAllBut(std::vector<int> keep)
{
    std::sort(keep.begin(), keep.end());
    unsigned from = 0;
    for (const int fd : keep) {
        if (fd < 0 || unsigned(fd) < from)
            continue;
        if (unsigned(fd) > from)
            ::close_range(from, unsigned(fd) - 1, 0);
        from = unsigned(fd) + 1;
    }
    ::close_range(from, ~0u, 0);
}

// The seccomp filter. The helper is built without the sanitizers even in
// sanitized builds (src/decode/CMakeLists.txt), so one list serves both.
class TFilter {
public:
    TFilter() : fContext(::seccomp_init(SCMP_ACT_KILL_PROCESS)) {}
    ~TFilter()
    {
        if (fContext)
            ::seccomp_release(fContext);
    }
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    bool Valid() const { return fContext != nullptr && fOk; }
    void Attribute(scmp_filter_attr attribute, std::uint32_t value)
    {
        Check(::seccomp_attr_set(fContext, attribute, value));
    }
    void Allow(int syscall) { Check(::seccomp_rule_add(fContext, SCMP_ACT_ALLOW, syscall, 0)); }
    template <typename... Conditions>
    void AllowIf(int syscall, Conditions... conditions)
    {
        Check(::seccomp_rule_add(
            fContext, SCMP_ACT_ALLOW, syscall, unsigned(sizeof...(conditions)), conditions...));
    }
    void Refuse(int syscall, int error)
    {
        Check(::seccomp_rule_add(fContext, SCMP_ACT_ERRNO(std::uint32_t(error)), syscall, 0));
    }
    // The descriptor argument `arg` is `fd`, whether the caller passed it as
    // an int or sign-extended.
    static scmp_arg_cmp Fd(unsigned arg, int fd)
    {
        return SCMP_CMP64(arg, SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, std::uint32_t(fd));
    }
    bool Load() { return Valid() && ::seccomp_load(fContext) == 0; }

private:
    void Check(int result)
    {
        if (result != 0)
            fOk = false;
    }
    scmp_filter_ctx fContext;
    bool fOk = true;
};

bool LoadFilter(const TSandboxDescriptors& fds)
{
    TFilter f;
    if (!f.Valid())
        return false;
    // Another architecture's calls (x32 on x86-64) end the process too; the
    // filter covers threads that already run.
    f.Attribute(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    f.Attribute(SCMP_FLTATR_CTL_TSYNC, 1);
    f.Attribute(SCMP_FLTATR_CTL_NNP, 1);

    // The picture.
    for (const int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv)})
        f.AllowIf(call, TFilter::Fd(0, fds.input));
    for (const int fd : {fds.input, fds.answer})
        f.AllowIf(SCMP_SYS(lseek), TFilter::Fd(0, fd));
    // The answer, and messages to the diagnostics.
    f.AllowIf(SCMP_SYS(write), TFilter::Fd(0, fds.answer));
    f.AllowIf(SCMP_SYS(pwrite64), TFilter::Fd(0, fds.answer));
    f.AllowIf(SCMP_SYS(ftruncate), TFilter::Fd(0, fds.answer));
    for (const int fd : fds.diagnostics)
        for (const int call : {SCMP_SYS(write), SCMP_SYS(writev)})
            f.AllowIf(call, TFilter::Fd(0, fd));
    // The frames request's requests and answers.
    if (fds.channel >= 0)
        for (const int call : {SCMP_SYS(read), SCMP_SYS(write)})
            f.AllowIf(call, TFilter::Fd(0, fds.channel));
    // Memory: anonymous mappings and the two descriptors, never executable
    // (every library is loaded by now).
    const scmp_arg_cmp noExec = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    f.AllowIf(SCMP_SYS(mmap), noExec, SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, MAP_ANONYMOUS));
    for (const int fd : {fds.input, fds.answer})
        f.AllowIf(SCMP_SYS(mmap),
                  noExec,
                  SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, 0),
                  TFilter::Fd(4, fd));
    f.AllowIf(SCMP_SYS(mprotect), noExec);
    f.AllowIf(SCMP_SYS(pkey_mprotect), noExec);
    for (const int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(brk)})
        f.Allow(call);
    // Threads (a clone that makes a process is killed). clone3 passes its
    // flags in memory the filter cannot see: refused, so the C library falls
    // back to clone.
    f.AllowIf(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    f.Refuse(SCMP_SYS(clone3), ENOSYS);
    for (const int call : {SCMP_SYS(futex),
                           SCMP_SYS(futex_waitv),
                           SCMP_SYS(set_robust_list),
                           SCMP_SYS(get_robust_list),
                           SCMP_SYS(rseq),
                           SCMP_SYS(membarrier),
                           SCMP_SYS(sched_yield),
                           SCMP_SYS(sched_getaffinity),
                           SCMP_SYS(getrandom),
                           SCMP_SYS(gettid),
                           SCMP_SYS(getpid),
                           SCMP_SYS(exit),
                           SCMP_SYS(exit_group),
                           SCMP_SYS(restart_syscall)})
        f.Allow(call);
    // Signals to itself (abort), handlers and masks.
    f.AllowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, std::uint64_t(::getpid())));
    for (const int call : {SCMP_SYS(rt_sigreturn),
                           SCMP_SYS(rt_sigaction),
                           SCMP_SYS(rt_sigprocmask),
                           SCMP_SYS(sigaltstack)})
        f.Allow(call);
    // Clocks and the process's own use of time and memory.
    for (const int call : {SCMP_SYS(clock_gettime),
                           SCMP_SYS(clock_getres),
                           SCMP_SYS(clock_nanosleep),
                           SCMP_SYS(nanosleep),
                           SCMP_SYS(gettimeofday),
                           SCMP_SYS(time),
                           SCMP_SYS(times),
                           SCMP_SYS(getrusage),
                           SCMP_SYS(sysinfo),
                           SCMP_SYS(getrlimit)})
        f.Allow(call);
    // Its limits read, never changed.
    f.AllowIf(SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0));
    f.AllowIf(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME));
    f.AllowIf(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME));
    f.Allow(SCMP_SYS(close));

    // Calls the libraries make now and then and get by without: refused
    // rather than fatal. The C library reads a few system files lazily (the
    // processor count, the overcommit setting when a thread's heap shrinks)
    // and falls back when it cannot; ImageMagick looks whether a coder's
    // name is a file, and sometimes for the working folder; a terminal check
    // gets "not a terminal".
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(creat)})
        f.Refuse(call, EACCES);
    for (const int call : {SCMP_SYS(stat),
                           SCMP_SYS(lstat),
                           SCMP_SYS(newfstatat),
                           SCMP_SYS(statx),
                           SCMP_SYS(access),
                           SCMP_SYS(faccessat),
                           SCMP_SYS(faccessat2),
                           SCMP_SYS(readlink),
                           SCMP_SYS(readlinkat)})
        f.Refuse(call, ENOENT);
    f.Refuse(SCMP_SYS(getcwd), EACCES);
    f.Refuse(SCMP_SYS(uname), EPERM);
    for (const int call : {SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3)})
        f.Refuse(call, EMFILE);
    f.Refuse(SCMP_SYS(ioctl), ENOTTY);
    // Descriptor flags read and the close-on-exec flag set; nothing else.
    for (const int command : {F_GETFD, F_SETFD, F_GETFL})
        f.AllowIf(SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, std::uint64_t(command)));
    for (const int call :
         {SCMP_SYS(msync), SCMP_SYS(mincore), SCMP_SYS(fsync), SCMP_SYS(fdatasync)})
        f.Allow(call);
    // fstat on the helper's own descriptors.
    f.Allow(SCMP_SYS(fstat));
    return f.Load();
}

}  // namespace

bool EnterEmptyNetworkNamespace()
{
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
}

TSandboxState LockDown(const TSandboxDescriptors& fds, bool inNetworkNamespace)
{
    std::vector<int> keep{fds.input, fds.answer};
    keep.insert(keep.end(), fds.diagnostics.begin(), fds.diagnostics.end());
    if (fds.channel >= 0)
        keep.push_back(fds.channel);
    CloseAllBut(keep);
    TSandboxState state;
    state.networkNamespace = inNetworkNamespace;
    state.noNewPrivs = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    // Landlock needs no_new_privs (or privileges the helper does not need).
    state.landlock = state.noNewPrivs && RestrictWithLandlock();
    state.seccomp = LoadFilter(fds);
    return state;
}

}  // namespace moravel::decode
