/*
 * Checks what UniqueFd closes and when, by asking the system about the raw descriptor numbers.
 * Each test takes both ends of a new pipe and follows them through moves, Reset and Release.
 */
#include "platform/fd/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using tw::platform::UniqueFd;

// F_GETFD changes nothing and fails on a closed descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Two fresh descriptors (the ends of a pipe); the test closes what the owners did not.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (IsOpen(fd)) ::close(fd);
    }
    int fds[2] = {-1, -1};
};

TEST(UniqueFdTest, ClosesWhatItOwnsExactlyOnce) {
    Pipe pipe;
    const int a = pipe.fds[0];
    const int b = pipe.fds[1];
    {
        UniqueFd first(a);
        UniqueFd second(b);
        second = std::move(first);  // closes b, takes a
        EXPECT_FALSE(IsOpen(b));
        EXPECT_EQ(second.get(), a);
        EXPECT_EQ(first.get(), -1);
        UniqueFd third(std::move(second));
        EXPECT_EQ(third.get(), a);
        EXPECT_EQ(second.get(), -1);
        EXPECT_TRUE(IsOpen(a));
    }
    EXPECT_FALSE(IsOpen(a));
}

TEST(UniqueFdTest, ResetClosesTheOldAndReleaseKeepsItOpen) {
    Pipe pipe;
    const int a = pipe.fds[0];
    const int b = pipe.fds[1];
    UniqueFd owner(a);
    owner.Reset(b);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_EQ(owner.Release(), b);
    EXPECT_EQ(owner.get(), -1);
    // The owner is empty after Release, so this must close nothing; b stays open until Pipe's
    // destructor.
    owner.Reset();
    EXPECT_TRUE(IsOpen(b));
}

}  // namespace
