#include "sys/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace moravel {
namespace {

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

int OpenNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Each descriptor is closed exactly once: a second close could hit a
// descriptor that another part of the program has opened meanwhile.
TEST(UniqueFd, EachDescriptorIsClosedOnceByItsLastOwner)
{
    const int first = OpenNull();
    ASSERT_GE(first, 0);
    {
        TUniqueFd a(first);
        TUniqueFd b(std::move(a));
        EXPECT_FALSE(a.Valid());
        EXPECT_EQ(b.Get(), first);
        TUniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(IsOpen(first));
    }
    EXPECT_FALSE(IsOpen(first));

    // Taking another descriptor closes the one held; a released one stays open.
    TUniqueFd held(OpenNull());
    const int replaced = held.Get();
    const int second = OpenNull();
    held.Reset(second);
    EXPECT_FALSE(IsOpen(replaced));
    const int released = held.Release();
    EXPECT_EQ(released, second);
    EXPECT_FALSE(held.Valid());
    EXPECT_TRUE(IsOpen(released));
    ::close(released);

    // Close reports and leaves nothing to close again.
    TUniqueFd closing(OpenNull());
    const int closed = closing.Get();
    EXPECT_EQ(closing.Close(), 0);
    EXPECT_FALSE(closing.Valid());
    EXPECT_FALSE(IsOpen(closed));
    EXPECT_EQ(closing.Close(), 0);
}

TEST(UniqueFd, FolderIsClosedByItsLastOwner)
{
    int fd = -1;
    {
        TUniqueDir dir(::opendir("/"));
        ASSERT_TRUE(dir.Valid());
        fd = dir.Fd();
        TUniqueDir moved(std::move(dir));
        EXPECT_FALSE(dir.Valid());
        EXPECT_EQ(moved.Fd(), fd);
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

}  // namespace
}  // namespace moravel
