#pragma once
// The walls moravel-decode puts around itself before it parses a byte of a
// file, so that a decoder taken over by a crafted file can read no file, open
// no socket and start no program: an empty network namespace, no new
// privileges, a Landlock ruleset that grants no file access and a seccomp
// allow-list. Each is set where the kernel has it; the helper decodes only
// when at least no_new_privs or the seccomp filter holds.
#include <array>

namespace moravel::decode {

// Where the helper's few descriptors are, for the filter's argument checks.
struct TSandboxDescriptors {
    int input = 0;   // the picture: read, pread, lseek, mmap
    int answer = 3;  // the pixels: write, pwrite, ftruncate, mmap
    // Written to, never read: standard output and error (/dev/null when
    // the viewer starts the helper) for the libraries' messages.
    std::array<int, 2> diagnostics = {1, 2};
    // The frames request's socket to the viewer (decode/FramesProtocol.h):
    // read and written; -1 for none.
    int channel = -1;
};

// What LockDown managed to set.
struct TSandboxState {
    bool networkNamespace = false;
    bool noNewPrivs = false;
    bool landlock = false;
    bool seccomp = false;
    // The decode may go on: at least one of the two that matter most holds.
    bool Enough() const { return noNewPrivs || seccomp; }
};

// Moves the process into a new user namespace with an empty network
// namespace, where the kernel allows unprivileged user namespaces. Only
// possible while the process has a single thread: call it first in main().
// False when the kernel or its settings refuse; the rest still applies.
bool EnterEmptyNetworkNamespace();

// Once the libraries are initialised and the descriptors are in place:
// closes every descriptor but those named, sets no_new_privs, a Landlock
// ruleset without any file access and the seccomp filter, in that order.
// `inNetworkNamespace` is what EnterEmptyNetworkNamespace returned, for the
// state.
TSandboxState LockDown(const TSandboxDescriptors& fds, bool inNetworkNamespace);

}  // namespace moravel::decode
