// moravel-sandbox-probe CALL: sets moravel-decode's sandbox, with standard
// input and descriptor 3 in the places the helper has them, and then tries
// one thing a decoder taken over by a crafted file would. For the tests only.
//   exit 0    CALL is "none" or "thread", and it worked
//   exit 20   CALL was refused (the call returned an error)
//   exit 21   CALL was done: a hole in the sandbox
//   exit 2    the sandbox could not be set, or CALL is unknown
//   SIGSYS    the filter ended the process
// Before the attempt it writes what was set to standard output:
// "netns N nnp N landlock N seccomp N".
#include "decode/Sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

constexpr int kRefused = 20;
constexpr int kDone = 21;

int Outcome(long result)
{
    return result < 0 ? kRefused : kDone;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace moravel::decode;
    const bool networkNamespace = EnterEmptyNetworkNamespace();
    if (argc != 2)
        return 2;
    const std::string_view call = argv[1];
    // A socket made before the sandbox, kept in the place of standard
    // output, for the attempt to connect it.
    if (call == "connect") {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (s < 0 || ::dup2(s, STDOUT_FILENO) != STDOUT_FILENO)
            return 2;
        ::close(s);
    }
    const TSandboxState state = LockDown(TSandboxDescriptors{}, networkNamespace);
    if (!state.Enough())
        return 2;
    if (call != "connect") {
        std::printf("netns %d nnp %d landlock %d seccomp %d\n",
                    state.networkNamespace,
                    state.noNewPrivs,
                    state.landlock,
                    state.seccomp);
        std::fflush(stdout);
    }

    if (call == "none")
        return 0;
    if (call == "thread") {
        // Threads are allowed: the decoders need them.
        int value = 0;
        std::thread([&value] { value = 1; }).join();
        return value == 1 ? 0 : 2;
    }
    if (call == "open")
        return Outcome(::open("/etc/passwd", O_RDONLY));
    if (call == "openat")
        return Outcome(::openat(AT_FDCWD, "/etc/passwd", O_RDONLY));
    if (call == "create")
        return Outcome(::open("/tmp/moravel-sandbox-probe", O_WRONLY | O_CREAT, 0600));
    if (call == "socket")
        return Outcome(::socket(AF_INET, SOCK_STREAM, 0));
    if (call == "connect") {
        // The abstract socket the test listens on: "moravel-sandbox-probe-"
        // and the test's process id.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int length = std::snprintf(address.sun_path + 1,
                                         sizeof address.sun_path - 1,
                                         "moravel-sandbox-probe-%d",
                                         int(::getppid()));
        return Outcome(::connect(STDOUT_FILENO,
                                 reinterpret_cast<sockaddr*>(&address),
                                 socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length)));
    }
    if (call == "execve") {
        char program[] = "/bin/true";
        char* args[] = {program, nullptr};
        char* env[] = {nullptr};
        return Outcome(::execve(program, args, env));
    }
    if (call == "fork") {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        return Outcome(pid);
    }
    if (call == "kill")
        return Outcome(::kill(::getppid(), 0));
    if (call == "ptrace")
        return Outcome(::ptrace(PTRACE_ATTACH, ::getppid(), nullptr, nullptr));
    if (call == "exec-memory") {
        // Fresh executable memory, for code of the attacker's own.
        void* p = ::mmap(
            nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return Outcome(p == MAP_FAILED ? -1 : 0);
    }
    return 2;
}
