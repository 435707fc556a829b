/*
 * Checks that a CloseOnExecForNewPipesAndSockets scope leaves close-on-exec set on the pipes and
 * sockets opened while it lived, and on nothing else. Each case opens descriptors inside or before
 * a scope and reads FD_CLOEXEC after the scope block has closed. Descriptors closed within the
 * scope, and numbers a pipe takes over from a closed file, are covered too. setCloseOnExec is
 * tested on its own.
 */
#include "localnet/CloseOnExecForNewPipesAndSockets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using jucey::CloseOnExecForNewPipesAndSockets;

namespace
{
bool closeOnExec (int fd) { return (::fcntl (fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Returns both ends, or an empty vector if pipe2 fails; the tests catch that with their emptiness
// check.
std::vector<int> openPipe (int flags)
{
    int ends[2] = { -1, -1 };
    if (::pipe2 (ends, flags) != 0)
        return {};
    return { ends[0], ends[1] };
}

std::vector<int> openSocketPair()
{
    int ends[2] = { -1, -1 };
    if (::socketpair (AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return {};
    return { ends[0], ends[1] };
}
} // namespace

TEST (CloseOnExecForNewPipesAndSockets, MarksOnlyNewInheritablePipesAndSockets)
{
    // closeOnExecAfter is the flag expected once the scope is gone: a regular file, /dev/null and
    // an eventfd stay inheritable even when opened inside it.
    const struct
    {
        const char* what;
        std::function<std::vector<int>()> open;
        bool openedBeforeTheScope;
        bool closeOnExecAfter;
    } cases[] = {
        { "pipe", [] { return openPipe (0); }, false, true },
        { "non-blocking pipe", [] { return openPipe (O_NONBLOCK); }, false, true },
        { "socket pair", openSocketPair, false, true },
        { "pipe already close-on-exec", [] { return openPipe (O_CLOEXEC); }, false, true },
        { "pipe that was open before", [] { return openPipe (0); }, true, false },
        { "regular file", [] { return std::vector<int> { ::open ("/proc/self/status", O_RDONLY) }; }, false, false },
        { "character device", [] { return std::vector<int> { ::open ("/dev/null", O_RDONLY) }; }, false, false },
        { "event counter", [] { return std::vector<int> { ::eventfd (0, 0) }; }, false, false },
    };

    for (const auto& c : cases)
    {
        std::vector<int> fds;
        // A pipe opened before the scope must be left as it was.
        if (c.openedBeforeTheScope)
            fds = c.open();
        {
            CloseOnExecForNewPipesAndSockets scope;
            if (! c.openedBeforeTheScope)
                fds = c.open();
        }

        // Read only after the scope block above has closed.
        ASSERT_FALSE (fds.empty()) << c.what;
        for (const int fd : fds)
        {
            ASSERT_GE (fd, 0) << c.what;
            EXPECT_EQ (closeOnExec (fd), c.closeOnExecAfter) << c.what;
            ::close (fd);
        }
    }
}

TEST (CloseOnExecForNewPipesAndSockets, ADescriptorClosedWithinTheScopeIsNoTrouble)
{
    // A number freed inside the scope and taken by a non-pipe must not be marked as though it
    // still were the pipe.
    int reused = -1;
    {
        CloseOnExecForNewPipesAndSockets scope;
        auto ends = openPipe (0);
        ASSERT_EQ (ends.size(), 2u);
        ::close (ends[0]);
        ::close (ends[1]);
        reused = ::open ("/dev/null", O_RDONLY); // may take a number the pipe had
    }
    ASSERT_GE (reused, 0);
    EXPECT_FALSE (closeOnExec (reused));
    ::close (reused);
}

TEST (CloseOnExecForNewPipesAndSockets, APipeGivenTheNumberOfAFileClosedMeanwhileIsMarked)
{
    // As when another thread closes its file while the library opens its pipe.
    const int file = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (file, 0);
    std::vector<int> ends;
    {
        CloseOnExecForNewPipesAndSockets scope;
        ::close (file);
        // A new descriptor takes the lowest free number, so the pipe gets file's number, and it
        // must still be treated as new.
        ends = openPipe (0);
    }
    ASSERT_EQ (ends.size(), 2u);
    EXPECT_TRUE (ends[0] == file || ends[1] == file) << "the pipe did not take the freed number";
    for (const int fd : ends)
    {
        EXPECT_TRUE (closeOnExec (fd)) << fd;
        ::close (fd);
    }
}

TEST (CloseOnExecForNewPipesAndSockets, SetCloseOnExecKeepsItOn)
{
    auto ends = openPipe (0);
    ASSERT_EQ (ends.size(), 2u);
    // Called twice to show that a second call leaves the flag set; the other end stays unmarked.
    CloseOnExecForNewPipesAndSockets::setCloseOnExec (ends[0]);
    CloseOnExecForNewPipesAndSockets::setCloseOnExec (ends[0]);
    EXPECT_TRUE (closeOnExec (ends[0]));
    EXPECT_FALSE (closeOnExec (ends[1]));
    for (const int fd : ends)
        ::close (fd);
}
