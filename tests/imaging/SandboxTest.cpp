// The decoder helper's sandbox: what a decoder taken over by a crafted file
// tries is stopped (moravel-sandbox-probe sets the same sandbox and then
// tries it), the real helper decodes under it, and a helper the filter ends
// is a picture that does not decode.
#include "FixtureFiles.h"
#include "FixturePattern.h"
#include "decode/DecodeProtocol.h"
#include "imaging/IsolatedDecoder.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/UniqueFd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace moravel {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr int kRefused = 20;  // the probe's exit when the call returned an error

// A program started with `input` as standard input, a pipe as standard
// output and an empty memfd as descriptor 3, as the viewer starts the helper.
class TStarted {
public:
    TStarted(const std::string& program, const std::string& argument, int input,
             std::string environment = {})
        : fAnswer(::memfd_create("sandbox-test-answer", MFD_CLOEXEC))
    {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        fOutput = TUniqueFd(out[0]);
        const TUniqueFd writeEnd(out[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, 0);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
        posix_spawn_file_actions_adddup2(&actions, fAnswer.Get(), 3);
        std::string p = program;
        std::string a = argument;
        char* argv[] = {p.data(), a.data(), nullptr};
        char* envp[] = {environment.empty() ? nullptr : environment.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&fPid, p.c_str(), &actions, nullptr, argv, envp), 0) << program;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TStarted()
    {
        if (fPid > 0 && !fReaped) {
            ::kill(fPid, SIGKILL);
            Wait();
        }
    }
    pid_t Pid() const { return fPid; }
    int Answer() const { return fAnswer.Get(); }
    int Wait()
    {
        while (!fReaped && ::waitpid(fPid, &fStatus, 0) < 0 && errno == EINTR) {}
        fReaped = true;
        return fStatus;
    }
    // Everything the program wrote to standard output (after it ended).
    std::string Output()
    {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fOutput.Get(), buffer, sizeof buffer)) > 0)
            text.append(buffer, std::size_t(n));
        return text;
    }

private:
    TUniqueFd fAnswer;
    TUniqueFd fOutput;
    pid_t fPid = -1;
    int fStatus = 0;
    bool fReaped = false;
};

std::string Describe(int status)
{
    if (WIFSIGNALED(status))
        return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

std::string ProcFile(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadLink(const std::string& path)
{
    char target[256] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    EXPECT_GT(n, 0) << path;
    return std::string(target, n > 0 ? std::size_t(n) : 0);
}

// What the sandbox sets on this machine, as the probe reports it.
std::string ProbeState()
{
    const TUniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    TStarted probe(MORAVEL_SANDBOX_PROBE, "none", devNull.Get());
    probe.Wait();
    return probe.Output();
}

// An abstract Unix socket of the test's own, for the probe to connect to:
// a connection outside the sandbox would be accepted.
TUniqueFd ListenForTheProbe()
{
    TUniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1,
                                     sizeof address.sun_path - 1,
                                     "moravel-sandbox-probe-%d",
                                     int(::getpid()));
    EXPECT_EQ(::bind(listener.Get(),
                     reinterpret_cast<sockaddr*>(&address),
                     socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length)),
              0);
    EXPECT_EQ(::listen(listener.Get(), 4), 0);
    return listener;
}

TEST(Sandbox, WhatATakenOverDecoderTriesIsStopped)
{
    const TUniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const TUniqueFd listener = ListenForTheProbe();
    // Each call either ends the process on the filter or is refused; none
    // is done (exit 21) and the sandbox is always set (exit 2 otherwise).
    for (const char* call : {"open",
                             "openat",
                             "create",
                             "socket",
                             "connect",
                             "execve",
                             "fork",
                             "kill",
                             "ptrace",
                             "exec-memory"}) {
        TStarted probe(MORAVEL_SANDBOX_PROBE, call, devNull.Get());
        const int status = probe.Wait();
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
        const bool refused = WIFEXITED(status) && WEXITSTATUS(status) == kRefused;
        EXPECT_TRUE(killed || refused) << call << ": " << Describe(status);
    }
    // What the decoders need still works under the same filter: threads,
    // and the probe's own report on standard output.
    for (const char* call : {"none", "thread"}) {
        TStarted probe(MORAVEL_SANDBOX_PROBE, call, devNull.Get());
        const int status = probe.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << call << ": " << Describe(status);
        const std::string state = probe.Output();
        EXPECT_THAT(state, HasSubstr("nnp 1")) << call;
        EXPECT_THAT(state, HasSubstr("seccomp 1")) << call;
        if (std::string_view(call) == "none")
            std::printf("the sandbox on this machine: %s", state.c_str());
    }
}

// The real helper, given a pipe it must read to the end, sets its sandbox
// and then waits for the picture's bytes: the state it is in is read from
// /proc while it waits, and the picture it then decodes is the right one.
TEST(Sandbox, RealDecodeRunsUnderTheFilterWithOnlyItsDescriptors)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const TUniqueFd readEnd(pipeFds[0]);
    TUniqueFd writeEnd(pipeFds[1]);
    TStarted helper(FileNameBytes(IsolatedDecoderPath()).toStdString(), "pcx", readEnd.Get());

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string status;
    for (;;) {
        status = ProcFile(helper.Pid(), "status");
        if (status.find("NoNewPrivs:\t1") != std::string::npos &&
            status.find("Seccomp:\t2") != std::string::npos)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << status;
        std::this_thread::sleep_for(5ms);
    }
    // The limits set before still hold.
    EXPECT_THAT(ProcFile(helper.Pid(), "limits"),
                ::testing::ContainsRegex("Max address space +" +
                                         std::to_string(decode::kAddressSpaceLimit) + " +" +
                                         std::to_string(decode::kAddressSpaceLimit)));
    // Every other descriptor was closed before the filter went on.
    std::string fds;
    for (int fd = 0; fd < 64; ++fd)
        if (::access(
                ("/proc/" + std::to_string(helper.Pid()) + "/fd/" + std::to_string(fd)).c_str(),
                F_OK) == 0)
            fds += std::to_string(fd) + " ";
    EXPECT_EQ(fds, "0 1 2 3 ");
    // Where the machine allows user namespaces (the probe says so), the
    // helper has a network namespace of its own.
    if (ProbeState().find("netns 1") != std::string::npos) {
        EXPECT_NE(ReadLink("/proc/self/ns/net"),
                  ReadLink("/proc/" + std::to_string(helper.Pid()) + "/ns/net"));
    }

    const QByteArray pcx = fixtures::FixtureBytes("pattern.pcx");
    ASSERT_EQ(::write(writeEnd.Get(), pcx.constData(), std::size_t(pcx.size())),
              ssize_t(pcx.size()));
    writeEnd = TUniqueFd();
    const int exit = helper.Wait();
    ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << Describe(exit);
    decode::THeader header{};
    ASSERT_EQ(::pread(helper.Answer(), &header, sizeof header, 0), ssize_t(sizeof header));
    EXPECT_EQ(std::memcmp(header.magic, decode::kMagic, sizeof header.magic), 0);
    EXPECT_EQ(header.width, std::uint32_t(fixtures::kPatternWidth));
    EXPECT_EQ(header.height, std::uint32_t(fixtures::kPatternHeight));
    std::uint32_t first = 0;
    ASSERT_EQ(::pread(helper.Answer(), &first, sizeof first, off_t(decode::kPixelOffset)),
              ssize_t(sizeof first));
    EXPECT_EQ(first, fixtures::PatternPixel(0, 0, fixtures::PatternKind::Color));
}

// An opaque answer has alpha 0xFF everywhere and is the same from run to run,
// whatever the helper's fresh heap memory held: glibc fills it with a byte of
// our choosing (MALLOC_PERTURB_), which a decoder that passes on memory it
// never set shows in the answer.
TEST(Sandbox, OpaqueAnswerDoesNotDependOnFreshMemory)
{
    for (const char* name : {"pattern.tga",
                             "pattern-rle.tga",
                             "pattern-colormap.tga",
                             "pattern-colormap-rle.tga",
                             "variants/grey-raw-bottom.tga",
                             "variants/grey-rle-top.tga",
                             "variants/id-rgb-raw-bottom.tga",
                             "pattern.psd",
                             "pattern.pcx",
                             "pattern.tif"}) {
        SCOPED_TRACE(name);
        std::string answers[2];
        for (int i = 0; i < 2; ++i) {
            const TUniqueFd input(
                ::open(FileNameBytes(fixtures::Fixture(name)).constData(), O_RDONLY | O_CLOEXEC));
            ASSERT_GE(input.Get(), 0);
            const std::string extension =
                std::string(name).substr(std::string(name).rfind('.') + 1);
            TStarted helper(FileNameBytes(IsolatedDecoderPath()).toStdString(),
                            extension,
                            input.Get(),
                            i == 0 ? "MALLOC_PERTURB_=17" : "MALLOC_PERTURB_=238");
            const int exit = helper.Wait();
            ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << Describe(exit);
            decode::THeader header{};
            ASSERT_EQ(::pread(helper.Answer(), &header, sizeof header, 0), ssize_t(sizeof header));
            ASSERT_EQ(header.format, std::uint32_t(decode::EPixelFormat::kOpaque));
            const std::size_t bytes = std::size_t(header.width) * header.height * 4;
            std::string& pixels = answers[i];
            pixels.resize(bytes);
            ASSERT_EQ(::pread(helper.Answer(), pixels.data(), bytes, off_t(decode::kPixelOffset)),
                      ssize_t(bytes));
            std::size_t notOpaque = 0;
            for (std::size_t at = 0; at < bytes; at += 4) {
                std::uint32_t word = 0;
                std::memcpy(&word, pixels.data() + at, 4);
                notOpaque += (word >> 24) != 0xFF;
            }
            EXPECT_EQ(notOpaque, 0u);
        }
        EXPECT_TRUE(answers[0] == answers[1]);
    }
}

// Started by the viewer in the helper's place, the probe takes the type
// argument as the call to try: a helper the filter ends is a picture that
// does not decode, which the viewer reports and goes on from.
TEST(Sandbox, HelperEndedByItsFilterIsInvalidGraphic)
{
    TIsolatedDecoderSetup setup;
    setup.helperPath = QStringLiteral(MORAVEL_SANDBOX_PROBE);
    const QByteArray pcx = fixtures::FixtureBytes("pattern.pcx");
    for (const char* call : {"socket", "execve"}) {
        try {
            DecodeIsolatedWith(pcx, call, setup);
            ADD_FAILURE() << call << " decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_THAT(e.what(), HasSubstr(::strsignal(SIGSYS))) << call;
        }
    }
    EXPECT_EQ(DecodeIsolated(pcx, "pcx").image.size(),
              QSize(fixtures::kPatternWidth, fixtures::kPatternHeight));
}

}  // namespace
}  // namespace moravel
